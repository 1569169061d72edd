// Frame layer of the microcontroller's serial bootloader.
//
//   command frame:  01 | LEN | code, parameters (LEN bytes) | SUM | 03
//   data frame:     02 | LEN (00 = 256) | 256 data bytes | SUM | 17 (more of the block) or 03
//   status frame:   02 | LEN (1 or 2) | status byte(s), 06 = accepted | SUM | 03
// SUM is the two's complement of the 8-bit sum of LEN and the bytes between LEN and SUM.
// Example, programming block 1 (0x000800..0x000FFF, addresses 24-bit, high byte first):
//   01 07 40 00 08 00 00 0F FF A3 03
// Status answer "accepted" to a command: 02 01 06 F9 03 (01 + 06 + F9 = 0x100).
//
// Only bytes here, no I/O: the serial steps (bootloader.h) send what these build and judge what
// comes back with these checks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kelvra::engine {

inline constexpr std::uint8_t kSoh = 0x01;
inline constexpr std::uint8_t kStx = 0x02;
inline constexpr std::uint8_t kEtx = 0x03;
inline constexpr std::uint8_t kEtb = 0x17;
inline constexpr std::uint8_t kAck = 0x06;

inline constexpr std::uint8_t kCmdReset = 0x00;
inline constexpr std::uint8_t kCmdBaudRate = 0x9A;
inline constexpr std::uint8_t kCmdSignature = 0xC0;
inline constexpr std::uint8_t kCmdErase = 0x20;
inline constexpr std::uint8_t kCmdProgram = 0x40;
inline constexpr std::uint8_t kCmdVerify = 0x13;

// Baud-rate set parameters: fixed for 115200 Bd.
inline constexpr std::array<std::uint8_t, 5> kBaudRateBody{kCmdBaudRate, 0x00, 0x00, 0x0A, 0x01};

inline constexpr std::size_t kDataFrameBytes = 256;
inline constexpr std::size_t kFramesPerBlock = 8;
inline constexpr std::size_t kFrameOverhead = 4;  // head, LEN, SUM, tail
inline constexpr std::size_t kStatus1Length = 5;  // one status byte
inline constexpr std::size_t kStatus2Length = 6;  // two status bytes
inline constexpr std::size_t kSignatureFrameLength = 28;

// CheckReplyFrame results.
inline constexpr int kReplyOk = 0;
inline constexpr int kReplyBadHead = -1;
inline constexpr int kReplyBadLength = -2;
inline constexpr int kReplyBadSum = -3;
inline constexpr int kReplyBadTail = -4;

// Two's complement of the 8-bit sum of the bytes.
std::uint8_t FrameSum(std::span<const std::uint8_t> bytes);

// Appends head, LEN (low byte of body size), body, SUM, tail to `out` (cleared first).
void BuildFrame(std::uint8_t head, std::uint8_t tail, std::span<const std::uint8_t> body,
                std::vector<std::uint8_t>& out);

// Body of a programming or verify command: code, start and end address, 24-bit big-endian.
std::array<std::uint8_t, 7> AddressBody(std::uint8_t code, std::uint32_t start, std::uint32_t end);

// Judges the frame shape only (head, LEN against expectedLength, SUM, tail); the status bytes
// are the caller's. `reply` holds expectedLength bytes, zero-filled where nothing came.
int CheckReplyFrame(std::span<const std::uint8_t> reply, std::size_t expectedLength);

// True when a status frame of `reply.size()` bytes carries only ACK status bytes.
bool StatusAccepted(std::span<const std::uint8_t> reply);

}  // namespace kelvra::engine
