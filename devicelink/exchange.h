// The request/answer exchange with the logger's application firmware over the link library,
// shared by VxKelvraCom and KelvraUpdate (each library links its own copy, so each has its own
// open-in-progress flag and trace switch). Frames are built and judged in frame.h; the bytes go
// through the seam in link_ops.h.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/bytes.h"
#include "devicelink/codes.h"
#include "devicelink/frame.h"

namespace kelvra::link {

inline constexpr std::uint8_t kWakeUpByte = 0x00;  // sent before the flushes when asked for

// Arguments of every open through the link library.
inline constexpr unsigned int kRxQueue = 102400;
inline constexpr unsigned int kTxQueue = 16384;
inline constexpr unsigned int kLinkBaud = 500000;
inline constexpr int kOpenAttempts = 3;  // opens that may find the port busy

// Pauses and limits of the exchange.
inline constexpr std::chrono::milliseconds kOpenPassPause{1};  // each pass of the open loop
inline constexpr std::chrono::milliseconds kWakeUpPause{50};   // after the wake-up byte
inline constexpr std::chrono::milliseconds kAnswerPause{100};  // between request and read
inline constexpr std::chrono::milliseconds kAnswerLimit{300};  // read limit of most commands
inline constexpr std::chrono::milliseconds kPollStep{20};      // read polling step

// Opens the port through the link library (pumping messages, one open at a time per library,
// three attempts while busy). 0 and handle set, -2, -3, or another negative open result.
int OpenCommPort(int port, std::uint32_t& handle);

// Builds and sends one request frame: the optional wake-up byte and its pause, both flushes,
// trace line and dump, the frame. -4 on failure, else the link library's write result.
int SendCommand(std::uint32_t handle, std::uint8_t command, std::uint8_t subCode,
                const std::uint8_t* payload, std::uint16_t payloadLength, bool wakeUp,
                std::uint32_t wakeUpPauseMs = ms(kWakeUpPause));

// One request/answer exchange on an open port or a port opened for it.
struct Exchange {
    std::uint8_t command = 0;
    std::uint8_t subCode = 0;
    std::span<const std::uint8_t> payload{};
    bool wakeUp = false;                             // a 0x00 byte before the flushes
    std::uint32_t wakeUpPauseMs = ms(kWakeUpPause);  // after the wake-up byte
    std::size_t answerLength = 7;                    // bytes expected (read at most)
    std::uint32_t limitMs = ms(kAnswerLimit);
    std::uint32_t stepMs = ms(kPollStep);
    std::uint32_t pauseMs = ms(kAnswerPause);  // from the request to the read
    CountCheck countCheck = CountCheck::AfterFrame;
};

// The standard exchange: open, send, pause, read, close, dump, check. `answer` must hold at least
// answerLength bytes; it is zeroed first. `received` is the byte count that came.
// 0 when a good answer came (of exactly answerLength bytes unless countCheck says otherwise),
// else the transport code.
int StandardExchange(int port, const Exchange& exchange, std::span<std::uint8_t> answer,
                     std::size_t& received);

// The same on a port that is already open (the caller closes it); the read result is in
// `received` and the checks are done. Used for several exchanges under one open.
int ExchangeOnOpenPort(std::uint32_t handle, const Exchange& exchange,
                       std::span<std::uint8_t> answer, std::size_t& received);

}  // namespace kelvra::link
