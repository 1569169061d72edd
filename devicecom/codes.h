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

// Texts of the command layer's own results, for programs that show them to a person (the
// command-line tool adds its advice to these). The exchange codes have their table in the
// transport (link::ResultText).
inline constexpr std::array<CodeText, 8> kResultTexts{{
    {kOk, "success"},
    {kCancelled, "the download was cancelled"},
    {kOutOfSequence, "a download block came out of sequence"},
    {kUnsupportedModel, "the logger's model is not supported"},
    {kBadArgument,
     "an argument is out of range or a buffer too small, or KELVRA_GUARD_WORD is malformed"},
    {kUnknownDevice, "the device id is not in the connected-device list"},
    {kNoMemory, "out of memory"},
    {kNoDownload, "no download is running"},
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
