// Entering and leaving the logger's firmware-rewrite mode.
//
// Mode-in on the wire:  00, a 100 ms pause, both flushes, then
//                       01 70 01 04 00 A5 5A 0F F0 <sum of the nine bytes, LE>
//                       = 01 70 01 04 00 A5 5A 0F F0 74 02 with the default guard word.
// Mode-out on the wire: 01 71 00 00 00 72 00.
// Both expect the 7-byte ACK 01 <command> 06 00 00 <sum LE> within 300 ms.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace kelvra::modeswitch {

inline constexpr std::uint8_t kModeInCommand = 0x70;
inline constexpr std::uint8_t kModeInSubCode = 0x01;
inline constexpr std::uint8_t kModeOutCommand = 0x71;
inline constexpr std::uint8_t kModeOutSubCode = 0x00;
inline constexpr std::size_t kAnswerLength = 7;
inline constexpr std::size_t kAnswerBuffer = 32;
// Mode-in's pause after its wake-up byte, twice the transport's usual one.
inline constexpr std::chrono::milliseconds kModeInWakeUpPause{100};

// 0 or a transport code; -30 when the guard word setting is malformed (port untouched).
int CheckModeIn(int port);
int CheckModeOut(int port);

}  // namespace kelvra::modeswitch
