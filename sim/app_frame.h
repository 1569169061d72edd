// Device command frames as the logger's application firmware sees them.
//
// Requests and answers share one layout, multi-byte fields little-endian:
//   01 | command | sub-code (request) or status (answer) | length N (2) | payload (N) | sum (2)
// sum = 16-bit sum of the N+5 bytes before it. Example, the mode-out request and its answer:
//   01 71 00 00 00 72 00   ->   01 71 06 00 00 78 00
//
// The assembler takes the bytes as the line delivers them (any fragments, wake-up 0x00 bytes and
// garbage in front) and yields whole requests, or the refusals that a broken frame earns. A half
// frame is dropped when the line stays quiet for kFrameGap.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/bytes.h"
#include "sim/sim.h"

namespace kelvra::sim::detail::app {

inline constexpr std::uint8_t kStart = 0x01;
inline constexpr std::uint8_t kAck = 0x06;
inline constexpr std::uint8_t kNak = 0x15;
inline constexpr std::uint8_t kBusy = 0x0F;
inline constexpr std::size_t kHeadSize = 5;
inline constexpr std::size_t kFrameOverhead = 7;
// The host builds requests in a 1024-byte buffer.
inline constexpr std::size_t kMaxRequestPayload = 1017;

inline constexpr std::chrono::milliseconds kFrameGap{100};

using Bytes = std::vector<std::uint8_t>;

// Little-endian fields appended to a payload being built.
inline void appendLe16(Bytes& out, std::uint16_t value) {
    out.resize(out.size() + 2);
    writeLe16(out.data() + out.size() - 2, value);
}
inline void appendLe32(Bytes& out, std::uint32_t value) {
    out.resize(out.size() + 4);
    writeLe32(out.data() + out.size() - 4, value);
}

std::uint16_t frameSum(std::span<const std::uint8_t> bytes);
Bytes encodeFrame(std::uint8_t command, std::uint8_t status, std::span<const std::uint8_t> payload);
// Recomputes the checksum (the last two bytes) over the bytes before it, after an edit.
void resealFrame(Bytes& frame);

struct Request {
    std::uint8_t command = 0;
    std::uint8_t subCode = 0;
    Bytes payload;
};

// What the assembler found in the byte stream.
struct Received {
    enum class Kind { Request, BadChecksum, Oversized };
    Kind kind = Kind::Request;
    Request request;  // for the broken kinds only `command` and `subCode` are meaningful
};

class FrameAssembler {
public:
    using Clock = std::chrono::steady_clock;

    // Appends bytes that arrived at `now`; whole frames are in the result, in order.
    std::vector<Received> feed(std::span<const std::uint8_t> bytes, Clock::time_point now);
    void reset();
    bool partial() const { return !buffer_.empty(); }

private:
    Bytes buffer_;  // starts with kStart when not empty
    Clock::time_point last_{};
};

// Rewrites an encoded answer as one fault says. Silence empties it.
void applyAnswerFault(Bytes& frame, const AnswerFault& fault);

// Faults that hit answers to `command`; spends one use of each fault that hits. The result is in
// the order of the list.
std::vector<AnswerFault> takeAnswerFaults(std::vector<AnswerFault>& faults, std::uint8_t command);

}  // namespace kelvra::sim::detail::app
