// Inside the simulated application firmware: the logger's state, the command handlers (one file
// per concern: app_identity.cpp, app_settings.cpp, app_download.cpp) and the fixed contents that
// tests compare against (settings pattern, data headers, recorded data, identity fields).
//
// Every handler gets a request whose frame, guard word and recording state were already checked
// by the dispatcher in application.cpp, and returns the encoded answer frames in sending order
// (one frame for most commands, a batch of block frames for a download, none for silence).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "sim/app_clock.h"
#include "sim/app_frame.h"
#include "sim/sim.h"

namespace kelvra::sim::detail::app {

inline constexpr std::size_t kSettingsSize = 608;
inline constexpr std::size_t kHeaderSize = 768;
inline constexpr std::size_t kHeaderCount = 32;
inline constexpr std::size_t kGuardSize = 4;
inline constexpr std::size_t kIdentitySize = 16;
inline constexpr std::size_t kRollCallEntry = 6;
inline constexpr int kMaxRollCall = 9;             // the host reads at most 61 bytes
inline constexpr std::uint8_t kDownloadStart = 0;  // sub-codes of 0x21 / 0xF8
inline constexpr std::uint8_t kDownloadNext = 6;
inline constexpr int kDeleteIndexMax = 30;

namespace cmd {
inline constexpr std::uint8_t kCurrent = 0x33;
inline constexpr std::uint8_t kIdentity = 0x35;
inline constexpr std::uint8_t kName = 0x36;
inline constexpr std::uint8_t kRecStart = 0x31;
inline constexpr std::uint8_t kRecStop = 0x32;
inline constexpr std::uint8_t kHeader = 0x20;
inline constexpr std::uint8_t kDownload = 0x21;
inline constexpr std::uint8_t kSetTable = 0x54;
inline constexpr std::uint8_t kGetTable = 0x55;
inline constexpr std::uint8_t kDelete = 0x68;
inline constexpr std::uint8_t kClock = 0x69;
inline constexpr std::uint8_t kModeIn = 0x70;
inline constexpr std::uint8_t kModeOut = 0x71;
inline constexpr std::uint8_t kResetCpu = 0xC2;
inline constexpr std::uint8_t kFactory = 0xC4;
inline constexpr std::uint8_t kWindow = 0xD0;
inline constexpr std::uint8_t kRollCall = 0xF1;
inline constexpr std::uint8_t kSyncStart = 0xF2;
inline constexpr std::uint8_t kSyncStop = 0xF3;
inline constexpr std::uint8_t kAssign = 0xF5;
inline constexpr std::uint8_t kSlaveIdentity = 0xF6;
inline constexpr std::uint8_t kSlaveHeader = 0xF7;
inline constexpr std::uint8_t kSlaveDownload = 0xF8;
}  // namespace cmd

// The recorded data of one unit and where its download stands.
struct Unit {
    Bytes data;
    std::size_t nextBlock = 0;
};

struct Model {
    explicit Model(const LoggerConfig& c);

    LoggerConfig config;
    bool rewriteMode = false;
    bool recording = false;
    bool windowOpen = false;
    Bytes settings;
    Unit main;
    Unit slave;
    LoggerClock clock;
    LoggerClock::Steady::time_point started;
    std::uint8_t slaveAssignFlag = 0;
    std::uint8_t slaveAssignValue = 0;
    std::vector<AnswerFault> answerFaults;
    DownloadFaults downloadFaults;
};

using Reply = std::vector<Bytes>;

Reply ack(std::uint8_t command);
Reply refuse(std::uint8_t command);
Reply answer(std::uint8_t command, std::span<const std::uint8_t> payload);

// Fixed contents.
Bytes initialSettings();                                        // 608 bytes
Bytes recordedPattern(std::size_t size, bool slave);            // deterministic data of a unit
Bytes headerContent(std::uint8_t selector, bool slave);         // 768 bytes, starts selector, unit
Bytes identityPayload(const LoggerConfig& config, bool slave);  // 16 bytes

// Handlers. `args` is the payload behind the guard word for commands that carry one.
Reply handleModeIn(Model& m, std::uint8_t sub, std::span<const std::uint8_t> args);
Reply handleModeOut(Model& m, std::uint8_t sub, std::span<const std::uint8_t> args);
Reply handleIdentity(Model& m, std::uint8_t sub, std::span<const std::uint8_t> args);
Reply handleSlaveIdentity(Model& m, std::uint8_t sub, std::span<const std::uint8_t> args);
Reply handleName(Model& m, std::uint8_t sub, std::span<const std::uint8_t> args);
Reply handleCurrent(Model& m, std::uint8_t sub, std::span<const std::uint8_t> args);
Reply handleClock(Model& m, std::uint8_t sub, std::span<const std::uint8_t> args);

Reply handleRecStart(Model& m, std::uint8_t sub, std::span<const std::uint8_t> args);
Reply handleRecStop(Model& m, std::uint8_t sub, std::span<const std::uint8_t> args);
Reply handleSyncStart(Model& m, std::uint8_t sub, std::span<const std::uint8_t> args);
Reply handleSyncStop(Model& m, std::uint8_t sub, std::span<const std::uint8_t> args);
Reply handleGetTable(Model& m, std::uint8_t sub, std::span<const std::uint8_t> args);
Reply handleWindow(Model& m, std::uint8_t sub, std::span<const std::uint8_t> args);
Reply handleSetTable(Model& m, std::uint8_t sub, std::span<const std::uint8_t> args);
Reply handleResetCpu(Model& m, std::uint8_t sub, std::span<const std::uint8_t> args);
Reply handleFactory(Model& m, std::uint8_t sub, std::span<const std::uint8_t> args);
Reply handleRollCall(Model& m, std::uint8_t sub, std::span<const std::uint8_t> args);
Reply handleAssign(Model& m, std::uint8_t sub, std::span<const std::uint8_t> args);

Reply handleHeader(Model& m, std::uint8_t sub, std::span<const std::uint8_t> args);
Reply handleSlaveHeader(Model& m, std::uint8_t sub, std::span<const std::uint8_t> args);
Reply handleDownload(Model& m, std::uint8_t sub, std::span<const std::uint8_t> args);
Reply handleSlaveDownload(Model& m, std::uint8_t sub, std::span<const std::uint8_t> args);
Reply handleDelete(Model& m, std::uint8_t sub, std::span<const std::uint8_t> args);

// Frame check, guard word, recording state and dispatch of one request; the answer frames with
// the answer faults applied, in sending order.
Reply process(Model& m, const Received& received);

}  // namespace kelvra::sim::detail::app
