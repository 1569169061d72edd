// Framed command transport to the logger's application firmware, shared by VxKelvraCom and
// KelvraUpdate (each library links its own copy, so each has its own open flag and trace switch).
//
// Frame (requests and answers), little-endian:
//   01 | command | sub-code (request) or status (answer) | length N (2) | payload (N) | sum (2)
// sum = 16-bit sum of the N+5 bytes before it. Example: 01 71 00 00 00 72 00.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kelvra::link {

// Transport result codes.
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

inline constexpr std::size_t kFrameBuffer = 1024;
inline constexpr std::size_t kMaxPayload = kFrameBuffer - 7;

std::uint16_t CalcCheckSum(const std::uint8_t* bytes, std::size_t count);

// Opens the port through the link library (pumping messages, one open at a time per library,
// three attempts while busy). 0 and handle set, -2, -3, or another negative open result.
int OpenCommPort(int port, std::uint32_t& handle);

// Builds and sends one request frame (optional wake-up byte, both flushes, trace line and dump).
// -4 on failure, else the link library's write result.
int SendCommand(std::uint32_t handle, std::uint8_t command, std::uint8_t subCode,
                const std::uint8_t* payload, std::uint16_t payloadLength, bool wakeUp);

// Checks an answer frame in the fixed order: start, command, status, length field, checksum.
int CheckResponse(const std::uint8_t* answer, std::size_t length, std::uint8_t command);

// One request/answer exchange on an open port or a port opened for it.
struct Exchange {
    std::uint8_t command = 0;
    std::uint8_t subCode = 0;
    std::span<const std::uint8_t> payload{};
    bool wakeUp = false;
    std::size_t answerLength = 7;  // bytes expected
    std::uint32_t limitMs = 300;
    std::uint32_t stepMs = 20;
    std::uint32_t pauseMs = 100;   // between sending and reading
};

// The standard exchange: open, send, pause, read, close, dump, check. `answer` must hold at least
// answerLength bytes; it is zeroed first. `received` is the byte count that came.
// 0 when a good answer of exactly answerLength bytes came, else the transport code.
int StandardExchange(int port, const Exchange& exchange, std::span<std::uint8_t> answer,
                     std::size_t& received);

// The same on a port that is already open (the caller closes it); the read result is in
// `received` and the checks are done. Used for several exchanges under one open.
int ExchangeOnOpenPort(std::uint32_t handle, const Exchange& exchange,
                       std::span<std::uint8_t> answer, std::size_t& received);

// Guard word carried by state-changing commands: A5 5A 0F F0 unless KELVRA_GUARD_WORD (8 hex
// digits, wire order) says otherwise. Returns false when that setting is malformed; `error` then
// names the variable and the value.
bool GuardWord(std::array<std::uint8_t, 4>& word, const char** error = nullptr);

}  // namespace kelvra::link
