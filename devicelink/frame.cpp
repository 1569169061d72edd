// Device command frames: building requests and checking answers.
//
//   offset 0   start byte 0x01
//          1   command code (an answer repeats the request's)
//          2   request: sub-code; answer: status (06 ACK, 15 NAK, 13, 0F busy)
//          3   payload length N, 16-bit little-endian
//          5   payload, N bytes
//        5+N   checksum: 16-bit sum of the N+5 bytes before it, little-endian
//
// Mode-out request, no payload: 01 71 00 00 00 72 00 (0x01 + 0x71 = 0x0072).
// The checks on an answer run in a fixed order, so a refusal (status 15) is reported as such even
// when its checksum is wrong, and bytes that never arrived read as zero.
#include <array>
#include <cstring>

#include "devicelink/transport.h"

namespace kelvra::link {

namespace {

struct ResultEntry {
    int code;
    const char* text;
};

constexpr std::array<ResultEntry, 14> kResults{{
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

constexpr std::array<int, kResults.size()> kResultCodes = [] {
    std::array<int, kResults.size()> codes{};
    for (std::size_t i = 0; i < kResults.size(); ++i) {
        codes[i] = kResults[i].code;
    }
    return codes;
}();

}  // namespace

const char* ResultText(int code) {
    for (const auto& entry : kResults) {
        if (entry.code == code) {
            return entry.text;
        }
    }
    return nullptr;
}

std::span<const int> ResultCodes() { return kResultCodes; }

std::uint16_t CalcCheckSum(const std::uint8_t* bytes, std::size_t count) {
    std::uint16_t sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        sum = static_cast<std::uint16_t>(sum + bytes[i]);
    }
    return sum;
}

std::size_t BuildFrame(std::uint8_t command, std::uint8_t subCode,
                       std::span<const std::uint8_t> payload,
                       std::array<std::uint8_t, kFrameBuffer>& frame) {
    frame.fill(0);
    if (payload.size() > kMaxPayload) {
        return 0;
    }
    const auto length = static_cast<std::uint16_t>(payload.size());
    frame[0] = kStartByte;
    frame[1] = command;
    frame[2] = subCode;
    writeLe16(frame.data() + 3, length);
    if (!payload.empty()) {
        std::memcpy(frame.data() + kFrameHead, payload.data(), payload.size());
    }
    const std::size_t summed = kFrameHead + payload.size();
    const std::uint16_t sum = CalcCheckSum(frame.data(), summed);
    writeLe16(frame.data() + summed, sum);
    return summed + 2;
}

int CheckResponse(const std::uint8_t* answer, std::size_t length, std::uint8_t command) {
    // Bytes that did not arrive read as zero, as they would in the caller's zeroed buffer.
    std::array<std::uint8_t, kFrameHead> head{};
    if (answer != nullptr) {
        std::memcpy(head.data(), answer, length < head.size() ? length : head.size());
    }
    if (head[0] != kStartByte) {
        return kBadStart;
    }
    if (head[1] != command) {
        return kOtherCommand;
    }
    switch (head[2]) {
        case kAnswerAck:
            break;
        case kAnswerNak:
            return kNak;
        case kAnswer13:
            return kStatus13;
        case kAnswerBusy:
            return kBusyStatus;
        default:
            return kUnknownStatus;
    }
    if (length < kFrameOverhead || readLe16(head.data() + 3) != length - kFrameOverhead) {
        return kBadLengthField;
    }
    if (CalcCheckSum(answer, length - 2) != readLe16(answer + length - 2)) {
        return kBadChecksum;
    }
    return 0;
}

int CheckAnswer(const std::uint8_t* answer, std::size_t received, std::size_t expected,
                std::uint8_t command, CountCheck countCheck) {
    if (received == 0) {
        return kNoAnswer;
    }
    if (countCheck == CountCheck::BeforeFrame && received != expected) {
        return kBadLength;
    }
    if (const int checked = CheckResponse(answer, received, command); checked != 0) {
        return checked;
    }
    if (countCheck == CountCheck::AfterFrame && received != expected) {
        return kBadLength;
    }
    return 0;
}

}  // namespace kelvra::link
