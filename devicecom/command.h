// Command codes, time limits and the shared steps of the logger's command set.
//
// Every command is one request frame and its answer (the download: one request per batch of
// block frames). Frame, little-endian:
//   01 | command | sub-code (request) / status (answer, 06 = ACK) | N (2) | payload (N) | sum (2)
// sum = 16-bit sum of the N+5 bytes before it. Reading the device name (0x36):
//   request 01 36 00 00 00 37 00
//   answer  01 36 06 08 00 'T' 'E' 'S' 'S' 'I' 'V' '0' '1' <sum lo> <sum hi>
// A logger is addressed by its device id; the connected-device list gives its COM number.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/bytes.h"
#include "devicelink/exchange.h"

namespace kelvra::com {

// Command codes.
inline constexpr std::uint8_t kCmdRecStart = 0x31;
inline constexpr std::uint8_t kCmdRecStop = 0x32;
inline constexpr std::uint8_t kCmdCurrent = 0x33;
inline constexpr std::uint8_t kCmdIdentity = 0x35;
inline constexpr std::uint8_t kCmdName = 0x36;
inline constexpr std::uint8_t kCmdSetTableWrite = 0x54;
inline constexpr std::uint8_t kCmdSetTableRead = 0x55;
inline constexpr std::uint8_t kCmdHeader = 0x20;
inline constexpr std::uint8_t kCmdDownload = 0x21;
inline constexpr std::uint8_t kCmdDelete = 0x68;
inline constexpr std::uint8_t kCmdClock = 0x69;
inline constexpr std::uint8_t kCmdResetCpu = 0xC2;
inline constexpr std::uint8_t kCmdFactoryReset = 0xC4;
inline constexpr std::uint8_t kCmdWriteWindow = 0xD0;
inline constexpr std::uint8_t kCmdCallOver = 0xF1;
inline constexpr std::uint8_t kCmdSyncRecStart = 0xF2;
inline constexpr std::uint8_t kCmdSyncRecStop = 0xF3;
inline constexpr std::uint8_t kCmdAssignSlave = 0xF5;
inline constexpr std::uint8_t kCmdSlaveInfo = 0xF6;
inline constexpr std::uint8_t kCmdSlaveHeader = 0xF7;
inline constexpr std::uint8_t kCmdSlaveDownload = 0xF8;

// Time limits and pauses that differ from the standard exchange's (devicelink/exchange.h).
inline constexpr std::chrono::milliseconds kIdentifyStep{100};  // GetConctDevice only
inline constexpr std::chrono::milliseconds kSetTimeLimit{1500};
inline constexpr std::chrono::milliseconds kHeaderLimit{500};
inline constexpr std::chrono::milliseconds kBlockLimit{1000};     // per read of a download
inline constexpr std::chrono::milliseconds kSendRetryPause{100};  // after a failed batch request

// The standard exchange of `command` expecting `answerLength` bytes: 100 ms pause, then a read
// of up to `limitMs` polling every 20 ms. Commands set what they do differently.
inline link::Exchange MakeExchange(std::uint8_t command, std::size_t answerLength,
                                   std::uint32_t limitMs = ms(link::kAnswerLimit)) {
    link::Exchange exchange;
    exchange.command = command;
    exchange.answerLength = answerLength;
    exchange.limitMs = limitMs;
    return exchange;
}

inline constexpr std::size_t kAckLength = link::kFrameOverhead;  // an answer without payload
inline constexpr std::size_t kGuardLength = 4;

using GuardBytes = std::array<std::uint8_t, kGuardLength>;

// The guard word of state-changing commands; false when its setting is malformed (the command
// then gives VXKELVRACOM_BAD_ARGUMENT without touching a port).
bool LoadGuardWord(GuardBytes& word);

// The addressed command: the device id's entry (none: VXKELVRACOM_UNKNOWN_DEVICE, no port touched), then
// the standard exchange on its port. `answer` holds at least exchange.answerLength bytes;
// `received`, when given, takes the byte count that came.
int AddressedExchange(std::uint32_t deviceId, const link::Exchange& exchange,
                      std::span<std::uint8_t> answer, std::size_t* received = nullptr);

// Reads up to `count` bytes into `buffer` and dumps what came to the trace. Bytes received.
std::size_t ReadAnswer(std::uint32_t handle, std::uint32_t limitMs, std::uint8_t* buffer,
                       std::size_t count, std::uint32_t stepMs);
std::size_t ReadAnswerNoDump(std::uint32_t handle, std::uint32_t limitMs, std::uint8_t* buffer,
                             std::size_t count, std::uint32_t stepMs);

// The identity-answer fields at offsets 11, 13, 14, 16 and 17 (0x35 and the slave's 0xF6).
void CopyIdentityFields(const std::uint8_t* answer, std::uint16_t* value16, std::uint8_t* byte1,
                        std::uint8_t* byte2, std::uint8_t* byte3, std::uint32_t* value32);

void ClosePort(std::uint32_t handle);
void Pause(std::chrono::milliseconds pause);

}  // namespace kelvra::com
