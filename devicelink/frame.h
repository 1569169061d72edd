// The device command frame: building requests and judging answers, over plain bytes. No I/O here;
// exchange.h sends and reads frames over the link library.
//
//   offset 0   start byte 0x01
//          1   command code (an answer repeats the request's)
//          2   request: sub-code; answer: status (06 ACK, 15 NAK, 13, 0F busy)
//          3   payload length N, 16-bit little-endian
//          5   payload, N bytes
//        5+N   checksum: 16-bit sum of the N+5 bytes before it, little-endian
//
// Mode-out request, no payload: 01 71 00 00 00 72 00 (0x01 + 0x71 = 0x0072).
// Accepted answer to it:        01 71 06 00 00 78 00.
// The checks on an answer run in a fixed order (start, command, status, length field, checksum),
// so a refusal (status 15) is reported as such even when its checksum is wrong, and bytes that
// never arrived read as zero.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "devicelink/codes.h"

namespace kelvra::link {

inline constexpr std::size_t kFrameBuffer = 1024;
inline constexpr std::size_t kFrameOverhead = 7;  // start, command, status, length (2), sum (2)
inline constexpr std::size_t kFrameHead = 5;      // bytes before the payload
inline constexpr std::size_t kMaxPayload = kFrameBuffer - kFrameOverhead;

inline constexpr std::uint8_t kStartByte = 0x01;
inline constexpr std::uint8_t kAnswerAck = 0x06;
inline constexpr std::uint8_t kAnswerNak = 0x15;
inline constexpr std::uint8_t kAnswer13 = 0x13;
inline constexpr std::uint8_t kAnswerBusy = 0x0F;

// 16-bit sum of the bytes, modulo 65536.
std::uint16_t CalcCheckSum(std::span<const std::uint8_t> bytes);

// Builds a request frame into `frame` (zeroed first). Returns its length (payload + 7), or 0
// when the payload does not fit the 1024-byte buffer.
std::size_t BuildFrame(std::uint8_t command, std::uint8_t subCode,
                       std::span<const std::uint8_t> payload,
                       std::array<std::uint8_t, kFrameBuffer>& frame);

// Checks an answer of answer.size() bytes in the fixed order: start, command, status, length
// field, checksum. 0, or kBadStart, kOtherCommand, kNak, kStatus13, kBusyStatus, kUnknownStatus,
// kBadLengthField, kBadChecksum.
int CheckResponse(std::span<const std::uint8_t> answer, std::uint8_t command);

// How an exchange judges the number of bytes that came against the answer length it expects.
enum class CountCheck {
    AfterFrame,   // the frame checks first, then a count other than expected is -5
    BeforeFrame,  // the count first: nothing is -14, another count -5; then the frame checks
    FrameOnly,    // any count up to expected: the frame's own length field decides
};

// The verdict on what a read brought (`received`, the bytes that came): kNoAnswer when nothing
// came, else CheckResponse and the count check as `countCheck` orders them, else 0.
int CheckAnswer(std::span<const std::uint8_t> received, std::size_t expected, std::uint8_t command,
                CountCheck countCheck = CountCheck::AfterFrame);

}  // namespace kelvra::link
