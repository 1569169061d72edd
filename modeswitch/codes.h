// Results of the mode-switch library (KelvraUpdate.h) in words, for programs that show them to a
// person (the faces add their advice). The exchange codes -1 to -15 are the transport's and have
// their words in its table (link::ResultText); the guard word's code has its words here.
#pragma once

#include <array>
#include <string_view>

#include "KelvraUpdate.h"
#include "devicelink/codes.h"

namespace kelvra::modeswitch {

// The transport gives the exchange codes under its own names; they are this library's results.
static_assert(link::kOpenFailed == KELVRAUPDATE_OPEN_FAILED);
static_assert(link::kPortNotPresent == KELVRAUPDATE_PORT_NOT_PRESENT);
static_assert(link::kPortBusy == KELVRAUPDATE_PORT_BUSY);
static_assert(link::kSendFailed == KELVRAUPDATE_SEND_FAILED);
static_assert(link::kBadLength == KELVRAUPDATE_BAD_LENGTH);
static_assert(link::kBadStart == KELVRAUPDATE_BAD_START);
static_assert(link::kOtherCommand == KELVRAUPDATE_OTHER_COMMAND);
static_assert(link::kNak == KELVRAUPDATE_NAK);
static_assert(link::kUnknownStatus == KELVRAUPDATE_UNKNOWN_STATUS);
static_assert(link::kBadLengthField == KELVRAUPDATE_BAD_LENGTH_FIELD);
static_assert(link::kBadChecksum == KELVRAUPDATE_BAD_CHECKSUM);
static_assert(link::kStatus13 == KELVRAUPDATE_STATUS_13);
static_assert(link::kNoAnswer == KELVRAUPDATE_NO_ANSWER);
static_assert(link::kBusyStatus == KELVRAUPDATE_BUSY_STATUS);
static_assert(link::kGuardWordMalformed == KELVRAUPDATE_GUARD_WORD_MALFORMED);

struct CodeText {
    int code;
    std::string_view text;
};

inline constexpr std::array<CodeText, 2> kResultTexts{{
    {KELVRAUPDATE_OK, "success"},
    {KELVRAUPDATE_GUARD_WORD_MALFORMED, "the guard word setting KELVRA_GUARD_WORD is malformed"},
}};

// Text of any result an export gives; "unknown result" for a code of neither table.
inline std::string_view ResultText(int code) {
    for (const auto& entry : kResultTexts) {
        if (entry.code == code) return entry.text;
    }
    if (const char* exchange = link::ResultText(code)) return exchange;
    return "unknown result";
}

}  // namespace kelvra::modeswitch
