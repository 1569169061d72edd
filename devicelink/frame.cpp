// Building request frames and judging answer frames (layout in frame.h).
#include "devicelink/frame.h"

#include <algorithm>

#include "common/bytes.h"

namespace kelvra::link {

std::uint16_t CalcCheckSum(std::span<const std::uint8_t> bytes) {
    std::uint16_t sum = 0;
    for (const std::uint8_t b : bytes) {
        sum = static_cast<std::uint16_t>(sum + b);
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
    std::copy(payload.begin(), payload.end(), frame.begin() + kFrameHead);
    const std::size_t summed = kFrameHead + payload.size();
    const std::uint16_t sum = CalcCheckSum(std::span(frame).first(summed));
    writeLe16(frame.data() + summed, sum);
    return summed + 2;
}

int CheckResponse(std::span<const std::uint8_t> answer, std::uint8_t command) {
    // Bytes that did not arrive read as zero, as they would in the caller's zeroed buffer.
    std::array<std::uint8_t, kFrameHead> head{};
    std::copy_n(answer.begin(), std::min(answer.size(), head.size()), head.begin());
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
    const std::size_t length = answer.size();
    if (length < kFrameOverhead || readLe16(head.data() + 3) != length - kFrameOverhead) {
        return kBadLengthField;
    }
    if (CalcCheckSum(answer.first(length - 2)) != readLe16(answer.data() + length - 2)) {
        return kBadChecksum;
    }
    return 0;
}

int CheckAnswer(std::span<const std::uint8_t> received, std::size_t expected, std::uint8_t command,
                CountCheck countCheck) {
    if (received.empty()) {
        return kNoAnswer;
    }
    if (countCheck == CountCheck::BeforeFrame && received.size() != expected) {
        return kBadLength;
    }
    if (const int checked = CheckResponse(received, command); checked != 0) {
        return checked;
    }
    if (countCheck == CountCheck::AfterFrame && received.size() != expected) {
        return kBadLength;
    }
    return 0;
}

}  // namespace kelvra::link
