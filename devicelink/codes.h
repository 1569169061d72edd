// The transport's results, shared by VxKelvraCom and KelvraUpdate: the exchange codes -1 to -15
// with their words, and the command layer's code for a malformed guard word setting. The
// libraries' headers name the same numbers for their callers; their own code tables check that
// the values agree and give these words for them.
#pragma once

#include <array>
#include <span>

namespace kelvra::link {

inline constexpr int kOpenFailed = -1;  // the link library's open or line set-up failed
inline constexpr int kPortNotPresent = -2;
inline constexpr int kPortBusy = -3;
inline constexpr int kSendFailed = -4;
inline constexpr int kBadLength = -5;
inline constexpr int kBadStart = -6;
inline constexpr int kOtherCommand = -7;
inline constexpr int kNak = -8;
inline constexpr int kUnknownStatus = -10;
inline constexpr int kBadLengthField = -11;
inline constexpr int kBadChecksum = -12;
inline constexpr int kStatus13 = -13;
inline constexpr int kNoAnswer = -14;
inline constexpr int kBusyStatus = -15;

// Command-layer code used by every command that carries the guard word: the KELVRA_GUARD_WORD
// setting is malformed, so the command fails before it touches the port. Its words are the
// libraries' own.
inline constexpr int kGuardWordMalformed = -30;

struct ResultEntry {
    int code;
    const char* text;
};

inline constexpr std::array<ResultEntry, 14> kTransportResults{{
    {kOpenFailed, "the link library could not open or set up the port"},
    {kPortNotPresent, "the port is not present"},
    {kPortBusy, "the port is busy"},
    {kSendFailed, "sending to the logger failed"},
    {kBadLength, "the logger's answer has the wrong length"},
    {kBadStart, "the logger's answer does not start with 0x01"},
    {kOtherCommand, "the logger answered another command"},
    {kNak, "the logger refused the command (NAK)"},
    {kUnknownStatus, "the logger answered with an unknown status"},
    {kBadLengthField, "the length field of the logger's answer does not match its bytes"},
    {kBadChecksum, "the checksum of the logger's answer is wrong"},
    {kStatus13, "the logger answered with status 0x13"},
    {kNoAnswer, "the logger did not answer within the time limit"},
    {kBusyStatus, "the logger is busy (status 0x0F)"},
}};

inline constexpr std::array<int, kTransportResults.size()> kResultCodes = [] {
    std::array<int, kTransportResults.size()> codes{};
    for (std::size_t i = 0; i < kTransportResults.size(); ++i) {
        codes[i] = kTransportResults[i].code;
    }
    return codes;
}();

// What a transport result code means (for logs and tools); nullptr for codes not of this layer.
constexpr const char* ResultText(int code) {
    for (const auto& entry : kTransportResults) {
        if (entry.code == code) {
            return entry.text;
        }
    }
    return nullptr;
}

// Every code ResultText knows, in table order.
constexpr std::span<const int> ResultCodes() { return kResultCodes; }

}  // namespace kelvra::link
