// Building and checking bootloader frames: command frames, 256-byte data frames, status answers.
#include "engine/bootloader_frames.h"

namespace kelvra::engine {

// The sum wraps modulo 256, and so does its negation, so adding SUM to the bytes it covers gives
// 0: for 01 C0 the sum is C1 and the result 3F.
std::uint8_t FrameSum(std::span<const std::uint8_t> bytes) {
    std::uint8_t sum = 0;
    for (std::uint8_t b : bytes) sum = static_cast<std::uint8_t>(sum + b);
    return static_cast<std::uint8_t>(-sum);
}

void BuildFrame(std::uint8_t head, std::uint8_t tail, std::span<const std::uint8_t> body,
                std::vector<std::uint8_t>& out) {
    out.clear();
    out.reserve(body.size() + kFrameOverhead);
    out.push_back(head);
    // A 256-byte body wraps to LEN 00, the data-frame form; a longer one would wrap to a
    // misleading length.
    out.push_back(static_cast<std::uint8_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    // Skips the head, so SUM covers LEN and body only; it must run before the tail is added.
    out.push_back(FrameSum(std::span(out).subspan(1)));
    out.push_back(tail);
}

// Address bits above 23 are dropped; end is the last byte included, so 0x000FFF gives 00 0F FF.
std::array<std::uint8_t, 7> AddressBody(std::uint8_t code, std::uint32_t start, std::uint32_t end) {
    return {code,
            static_cast<std::uint8_t>(start >> 16),
            static_cast<std::uint8_t>(start >> 8),
            static_cast<std::uint8_t>(start),
            static_cast<std::uint8_t>(end >> 16),
            static_cast<std::uint8_t>(end >> 8),
            static_cast<std::uint8_t>(end)};
}

int CheckReplyFrame(std::span<const std::uint8_t> reply, std::size_t expectedLength) {
    if (reply.size() < expectedLength || expectedLength < kFrameOverhead) return kReplyBadHead;
    if (reply[0] != kStx) return kReplyBadHead;
    const std::size_t len = reply[1];
    // Also bounds the indexes below: for a 5-byte reply LEN must be 1, putting SUM at 3 and the
    // tail at 4.
    if (len + kFrameOverhead != expectedLength) return kReplyBadLength;
    if (FrameSum(reply.subspan(1, len + 1)) != reply[2 + len]) return kReplyBadSum;
    if (reply[3 + len] != kEtx) return kReplyBadTail;
    return kReplyOk;
}

bool StatusAccepted(std::span<const std::uint8_t> reply) {
    // Without a status byte the loop would check nothing and report acceptance.
    if (reply.size() < kFrameOverhead + 1) return false;
    for (std::size_t i = 2; i < reply.size() - 2; ++i) {
        if (reply[i] != kAck) return false;
    }
    return true;
}

}  // namespace kelvra::engine
