// libFuzzer target: the bootloader reply check on any bytes and any expected length. Only its
// specified codes come back, and a frame it accepts has the shape it promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "engine/bootloader_frames.h"

using namespace kelvra::engine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t expected = data[0] % 40;
    const std::span<const std::uint8_t> reply(data + 1, size - 1);
    const int r = CheckReplyFrame(reply, expected);
    if (r == kReplyOk) {
        if (expected < kFrameOverhead || reply[0] != 0x02 ||
            static_cast<std::size_t>(reply[1]) + kFrameOverhead != expected ||
            reply[expected - 1] != 0x03 ||
            FrameSum(reply.subspan(1, expected - 3)) != reply[expected - 2]) {
            std::abort();
        }
        StatusAccepted(reply.first(expected));
    } else if (r < kReplyBadTail || r > kReplyOk) {
        std::abort();
    }
    return 0;
}
