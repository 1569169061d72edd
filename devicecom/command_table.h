// The logger's command set as one table, one row per command a VxKelvraCom operation sends, and
// the steps every command shares: a row's addressed command (guard word included), answer reads
// with their trace dump, closing and pausing. The operations themselves are in operations.h.
//
// Every command is one request frame and its answer (the download: one request per batch of
// block frames). Frame, little-endian:
//   01 | command | sub-code (request) / status (answer, 06 = ACK) | N (2) | payload (N) | sum (2)
// sum = 16-bit sum of the N+5 bytes before it. Reading the device name (0x36):
//   request 01 36 00 00 00 37 00
//   answer  01 36 06 08 00 'T' 'E' 'S' 'S' 'I' 'V' '0' '1' <sum lo> <sum hi>
// Guarded commands carry the guard word (A5 5A 0F F0 by default) first in their payload; a
// recording logger answers the commands marked busy with its busy status (0x0F, -15).
// A logger is addressed by its device id; the connected-device list gives its COM number.
//
// A new command: its name in Cmd and its row here, its operation in operations.h and one of the
// command files (mostly a Run of its row), its shell in exports.cpp.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "VxKelvraCom.h"
#include "common/bytes.h"
#include "devicelink/exchange.h"

namespace kelvra::com {

// The rows of kCommands, in their order.
enum class Cmd : std::uint8_t {
    Identify,
    DeviceInfo,
    DeviceName,
    Current,
    SetClock,
    GetClock,
    RecStart,
    RecStop,
    SyncRecStart,
    SyncRecStop,
    TableRead,
    WriteWindow,
    TableWrite,
    ResetCpu,
    FactoryReset,
    RollCall,
    AssignSlave,
    Header,
    SlaveHeader,
    Download,
    SlaveDownload,
    Delete,
    SlaveInfo,
};

// Byte counts from..to of a payload or an answer.
struct Bytes {
    std::size_t min;
    std::size_t max;
};

inline constexpr std::uint8_t kSubFromCall = 0xFF;  // the operation's argument gives the sub-code
inline constexpr std::uint32_t kCallersLimit = 0;   // the operation's argument gives the limit
inline constexpr std::size_t kAckLength = link::kFrameOverhead;  // an answer without payload
inline constexpr std::size_t kGuardLength = 4;
inline constexpr std::size_t kSettingsTable = VXKELVRACOM_SETTINGS_TABLE_SIZE;
inline constexpr std::size_t kDataHeaderAnswer = VXKELVRACOM_DATA_HEADER_SIZE + kAckLength;
inline constexpr std::size_t kIdentityAnswer = 23;  // also the slave's device information
inline constexpr std::size_t kBlockFrame = 1024 + kAckLength;  // a download block, largest

struct Command {
    Cmd cmd;
    std::string_view handler;  // the export (VxKelvraCom_ and this) whose operation sends it
    std::uint8_t code;
    std::uint8_t subCode;   // or kSubFromCall
    bool guarded;           // the payload starts with the guard word
    bool busy;              // a recording logger may answer it with its busy status
    Bytes sends;            // request payload behind the guard word
    Bytes expects;          // answer frame
    std::uint32_t limitMs;  // read limit, or kCallersLimit
    std::uint32_t stepMs = ms(link::kPollStep);
    std::uint32_t pauseMs = ms(link::kAnswerPause);  // from the request to the read
    bool wakeUp = false;                             // a 0x00 byte before the request
    link::CountCheck countCheck = link::CountCheck::AfterFrame;
};

inline constexpr std::uint32_t kStandardLimit = ms(link::kAnswerLimit);
inline constexpr Bytes kNone{0, 0};
inline constexpr Bytes kAck{kAckLength, kAckLength};
constexpr Bytes Exactly(std::size_t n) { return {n, n}; }

// clang-format off
inline constexpr std::array<Command, 23> kCommands{{
//   cmd                 handler (export)      code  sub-code      guard  busy   sends                   expects                    limit ms        [step, pause, wake-up, count check]
    {Cmd::Identify,      "GetConctDevice",     0x35, 0,            false, false, kNone,                  Exactly(kIdentityAnswer),  kStandardLimit, 100, 100, true},
    {Cmd::DeviceInfo,    "GetDeviceInfo",      0x35, 0,            false, false, kNone,                  Exactly(kIdentityAnswer),  kStandardLimit, 20, 100, true},
    {Cmd::DeviceName,    "GetDeviceName",      0x36, 0,            false, false, kNone,                  Exactly(15),               kStandardLimit},
    {Cmd::Current,       "GetCurrent",         0x33, 0,            false, false, kNone,                  Exactly(31),               kStandardLimit},
    // the clock record out and back
    {Cmd::SetClock,      "SetTime",            0x69, 0,            false, false, Exactly(16),            kAck,                      1500},
    {Cmd::GetClock,      "GetTime",            0x69, 1,            false, false, kNone,                  Exactly(23),               kStandardLimit, 20, 0},
    // settings behind the guard word
    {Cmd::RecStart,      "RecStart",           0x31, 0,            true,  true,  {0, kSettingsTable},    kAck,                      kStandardLimit},
    {Cmd::RecStop,       "RecStop",            0x32, 0,            true,  false, kNone,                  kAck,                      kCallersLimit},
    {Cmd::SyncRecStart,  "SyncRecStart",       0xF2, 0,            true,  true,  {0, kSettingsTable},    Exactly(13),               kCallersLimit},
    {Cmd::SyncRecStop,   "SyncRecStop",        0xF3, 0,            true,  false, kNone,                  kAck,                      kCallersLimit},
    // offset LE16, length LE16; the answer carries length bytes
    {Cmd::TableRead,     "GetSetTable",        0x55, 0,            false, false, Exactly(4),             {kAckLength + 1, 1024},    kStandardLimit},
    // sub-code 1 opens, 0 closes the write window around the table write
    {Cmd::WriteWindow,   "SetSetTable",        0xD0, kSubFromCall, true,  true,  kNone,                  kAck,                      kStandardLimit, 20, 100, false, link::CountCheck::BeforeFrame},
    // offset LE16, then the data
    {Cmd::TableWrite,    "SetSetTable",        0x54, 0,            false, true,  {3, 2 + kSettingsTable}, kAck,                     kStandardLimit},
    {Cmd::ResetCpu,      "ResetCPU",           0xC2, 0,            true,  false, kNone,                  kAck,                      kStandardLimit},
    // the mode, 0 or 1
    {Cmd::FactoryReset,  "ResetFuctory",       0xC4, 0,            true,  true,  Exactly(1),             kAck,                      kStandardLimit},
    // the answer's length field decides: up to nine 6-byte entries
    {Cmd::RollCall,      "CallOver",           0xF1, 0,            false, false, kNone,                  {kAckLength, 61},          kCallersLimit, 20, 100, false, link::CountCheck::FrameOnly},
    // sub-code: the flag; payload: the value
    {Cmd::AssignSlave,   "AssignSlave",        0xF5, kSubFromCall, false, false, Exactly(1),             kAck,                      kCallersLimit},
    // payload: the header selector
    {Cmd::Header,        "GetDataHeader",      0x20, 0,            false, false, Exactly(1),             Exactly(kDataHeaderAnswer), 500},
    {Cmd::SlaveHeader,   "GetSlvDataHeader",   0xF7, 0,            false, false, Exactly(1),             Exactly(kDataHeaderAnswer), kCallersLimit},
    // sub-code 0 for the first batch, 6 later; payload: blocks per batch; answer: block frames
    {Cmd::Download,      "DownloadRecData",    0x21, kSubFromCall, false, true,  Exactly(2),             {kAckLength + 2, kBlockFrame}, 1000},
    {Cmd::SlaveDownload, "SlvDownloadRecData", 0xF8, kSubFromCall, false, true,  Exactly(2),             {kAckLength + 2, kBlockFrame}, kCallersLimit},
    // sub-code: the index
    {Cmd::Delete,        "DeleteRecData",      0x68, kSubFromCall, true,  true,  kNone,                  kAck,                      kStandardLimit},
    {Cmd::SlaveInfo,     "GetSlvDevInfo",      0xF6, 0,            false, false, kNone,                  Exactly(kIdentityAnswer),  kCallersLimit},
}};
// clang-format on

consteval bool RowsInOrder() {
    for (std::size_t i = 0; i < kCommands.size(); ++i) {
        if (static_cast<std::size_t>(kCommands[i].cmd) != i) return false;
    }
    return true;
}
static_assert(RowsInOrder(), "kCommands lists its rows in the order of Cmd");

constexpr const Command& Row(Cmd cmd) { return kCommands[static_cast<std::size_t>(cmd)]; }

// The standard exchange of a row with `payload`: its code, fixed sub-code, wake-up byte, answer
// length (the largest it allows), limit (the caller's where the row says so), step, pause and
// count check. The operation sets what else comes from its arguments.
constexpr link::Exchange ExchangeOf(Cmd cmd, std::span<const std::uint8_t> payload = {},
                                    std::uint32_t callersLimitMs = kCallersLimit) {
    const Command& row = Row(cmd);
    link::Exchange exchange;
    exchange.command = row.code;
    exchange.payload = payload;
    exchange.subCode = row.subCode == kSubFromCall ? 0 : row.subCode;
    exchange.wakeUp = row.wakeUp;
    exchange.answerLength = row.expects.max;
    exchange.limitMs = row.limitMs == kCallersLimit ? callersLimitMs : row.limitMs;
    exchange.stepMs = row.stepMs;
    exchange.pauseMs = row.pauseMs;
    exchange.countCheck = row.countCheck;
    return exchange;
}

// Time limits and pauses outside the rows.
inline constexpr std::chrono::milliseconds kSendRetryPause{100};  // after a failed batch request

using GuardBytes = std::array<std::uint8_t, kGuardLength>;

// The guard word of state-changing commands; false when its setting is malformed (the command
// then gives VXKELVRACOM_BAD_ARGUMENT without touching a port).
bool LoadGuardWord(GuardBytes& word);

// What an operation adds to its row.
struct Call {
    std::span<const std::uint8_t> args{};   // the payload behind the guard word
    std::uint8_t subCode = 0;               // for a row whose sub-code comes from the call
    std::uint32_t limitMs = kCallersLimit;  // for a row with the caller's limit
    std::size_t answerLength = 0;           // 0: the row's largest answer
};

// The addressed command of a row: the guard word first where the row is guarded (malformed:
// VXKELVRACOM_BAD_ARGUMENT, no port touched) and the call's bytes behind it; then the device id's
// entry (none: VXKELVRACOM_UNKNOWN_DEVICE, no port touched) and the standard exchange on its
// port. `answer` holds at least the answer length; `received`, when given, takes the byte count
// that came.
int Run(std::uint32_t deviceId, Cmd cmd, const Call& call, std::span<std::uint8_t> answer,
        std::size_t* received = nullptr);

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
