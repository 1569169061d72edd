// libFuzzer target: the device command frame's answer check on any bytes. It never reads past the
// bytes given, returns only its specified codes, and accepts only a frame whose length field and
// checksum agree with the bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "devicelink/frame.h"

using namespace kelvra::link;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint8_t command = data[0];
    const std::size_t expected = data[1];
    // A copy of exactly the answer's bytes, so any read past them is a sanitizer report.
    const std::vector<std::uint8_t> bytes(data + 2, data + size);
    const std::span<const std::uint8_t> answer(bytes);
    const std::size_t length = answer.size();
    const int r = CheckResponse(answer, command);
    switch (r) {
        case 0:
            if (length < kFrameOverhead || answer[0] != kStartByte || answer[1] != command ||
                answer[2] != kAnswerAck ||
                static_cast<std::size_t>(answer[3] | answer[4] << 8) != length - kFrameOverhead ||
                CalcCheckSum(answer.first(length - 2)) !=
                    (answer[length - 2] | answer[length - 1] << 8)) {
                std::abort();
            }
            break;
        case kBadStart:
        case kOtherCommand:
        case kNak:
        case kUnknownStatus:
        case kBadLengthField:
        case kBadChecksum:
        case kStatus13:
        case kBusyStatus:
            break;
        default:
            std::abort();
    }
    const int verdict = CheckAnswer(answer, expected, command);
    if (length == 0 && verdict != kNoAnswer) std::abort();
    if (verdict == 0 && (r != 0 || length != expected)) std::abort();
    return 0;
}
