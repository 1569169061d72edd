// Result codes of the device command layer. The exchange codes -2 to -15 come from the transport
// (devicelink/transport.h); the command layer adds its own below. Every export returns 0 or a
// count on success and one of these negative codes on failure.
#pragma once

#include <array>
#include <string_view>

#include "devicelink/transport.h"

namespace kelvra::com {

inline constexpr int kOk = 0;
inline constexpr int kCancelled = -16;         // download cancelled by VxKelvraCom_CancelDownload
inline constexpr int kOutOfSequence = -17;     // download block out of sequence
inline constexpr int kUnsupportedModel = -23;  // model code not one of the accepted ones
inline constexpr int kBadArgument = -30;       // argument out of range, buffer too small
inline constexpr int kUnknownDevice = -31;     // device id not in the connected-device list
inline constexpr int kNoMemory = -32;          // no device entry / download buffer
inline constexpr int kNoDownload = -33;        // no download running for that device id

struct CodeText {
    int code;
    std::string_view text;
};

// Every result an export can give, with a short text for programs that show it to a person.
inline constexpr std::array<CodeText, 21> kResultTexts{{
    {kOk, "success"},
    {link::kPortNotPresent, "port not present"},
    {link::kPortBusy, "port busy"},
    {link::kSendFailed, "sending failed"},
    {link::kBadLength, "answer length not the expected one"},
    {link::kBadStart, "answer start byte wrong"},
    {link::kOtherCommand, "answer for another command"},
    {link::kNak, "command refused (NAK)"},
    {link::kUnknownStatus, "unknown answer status"},
    {link::kBadLengthField, "answer length field wrong"},
    {link::kBadChecksum, "answer checksum wrong"},
    {link::kStatus13, "answer status 0x13"},
    {link::kNoAnswer, "no answer"},
    {link::kBusyStatus, "logger busy (status 0x0F)"},
    {kCancelled, "download cancelled"},
    {kOutOfSequence, "download block out of sequence"},
    {kUnsupportedModel, "unsupported logger model"},
    {kBadArgument, "argument out of range or buffer too small"},
    {kUnknownDevice, "device id unknown"},
    {kNoMemory, "out of memory"},
    {kNoDownload, "no download running"},
}};

// Text of a result code; "unknown result" for a code not in the table.
constexpr std::string_view ResultText(int code) {
    for (const auto& entry : kResultTexts) {
        if (entry.code == code) return entry.text;
    }
    return "unknown result";
}

}  // namespace kelvra::com
