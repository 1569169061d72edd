// Results of the device command library (VxKelvraCom.h) in words, for programs that show them to
// a person (the command-line tool adds its advice to these). The exchange codes -1 to -15 come
// from the transport and have their words in its table (link::ResultText); the command layer's
// own codes have theirs here.
#pragma once

#include <array>
#include <string_view>

#include "VxKelvraCom.h"
#include "devicelink/codes.h"

namespace kelvra::com {

// The transport gives the exchange codes under its own names; they are this library's results.
static_assert(link::kOpenFailed == VXKELVRACOM_OPEN_FAILED);
static_assert(link::kPortNotPresent == VXKELVRACOM_PORT_NOT_PRESENT);
static_assert(link::kPortBusy == VXKELVRACOM_PORT_BUSY);
static_assert(link::kSendFailed == VXKELVRACOM_SEND_FAILED);
static_assert(link::kBadLength == VXKELVRACOM_BAD_LENGTH);
static_assert(link::kBadStart == VXKELVRACOM_BAD_START);
static_assert(link::kOtherCommand == VXKELVRACOM_OTHER_COMMAND);
static_assert(link::kNak == VXKELVRACOM_NAK);
static_assert(link::kUnknownStatus == VXKELVRACOM_UNKNOWN_STATUS);
static_assert(link::kBadLengthField == VXKELVRACOM_BAD_LENGTH_FIELD);
static_assert(link::kBadChecksum == VXKELVRACOM_BAD_CHECKSUM);
static_assert(link::kStatus13 == VXKELVRACOM_STATUS_13);
static_assert(link::kNoAnswer == VXKELVRACOM_NO_ANSWER);
static_assert(link::kBusyStatus == VXKELVRACOM_BUSY_STATUS);
static_assert(link::kGuardWordMalformed == VXKELVRACOM_BAD_ARGUMENT);

struct CodeText {
    int code;
    std::string_view text;
};

inline constexpr std::array<CodeText, 8> kResultTexts{{
    {VXKELVRACOM_OK, "success"},
    {VXKELVRACOM_CANCELLED, "the download was cancelled"},
    {VXKELVRACOM_OUT_OF_SEQUENCE, "a download block came out of sequence"},
    {VXKELVRACOM_UNSUPPORTED_MODEL, "the logger's model is not supported"},
    {VXKELVRACOM_BAD_ARGUMENT,
     "an argument is out of range or a buffer too small, or KELVRA_GUARD_WORD is malformed"},
    {VXKELVRACOM_UNKNOWN_DEVICE, "the device id is not in the connected-device list"},
    {VXKELVRACOM_NO_MEMORY, "out of memory"},
    {VXKELVRACOM_NO_DOWNLOAD, "no download is running"},
}};

// Text of any result an export gives; "unknown result" for a code of neither table.
inline std::string_view ResultText(int code) {
    for (const auto& entry : kResultTexts) {
        if (entry.code == code) return entry.text;
    }
    if (const char* exchange = link::ResultText(code)) return exchange;
    return "unknown result";
}

}  // namespace kelvra::com
