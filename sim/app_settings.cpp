// Recording control, settings table and maintenance commands of the simulated logger.
// <guard> is the 4-byte guard word; offsets and lengths are little-endian 16-bit.
//
//   0x31 start      <guard> settings (0..608) -> ACK, settings copied to offset 0, recording on
//   0x32 stop       <guard>                   -> ACK, recording off
//   0xF2 sync start <guard> settings (0..608) -> 13 bytes, payload:
//        units started | 00 | start time stamp (4, seconds since 2000-01-01 on the logger clock)
//   0xF3 sync stop  <guard>                   -> ACK, recording off
//   0x55 read table offset (2) length (2)     -> length+7 bytes, the table bytes
//        01 55 00 04 00 10 00 04 00 <sum 6E 00> -> 01 55 06 04 00 A1 11 12 13 37 01
//   0xD0 window     sub-code 1 open / 0 close, <guard> -> ACK
//   0x54 write      offset (2) data           -> ACK when the window is open and it fits
//   0xC2 CPU reset  <guard>                   -> ACK, window closed, recording off
//   0xC4 factory    <guard> mode (0 or 1)     -> ACK, table back to its initial bytes; mode 1
//        also deletes the recorded data
//   0xF1 roll call                            -> 7 + 6k bytes, k slave entries of:
//        unit id (4) | kind | state (1 recording, 0 idle)
//   0xF5 assign     sub-code flag (0 or 1), value (1) -> ACK
#include <algorithm>

#include "sim/application.h"

namespace kelvra::sim::detail::app {

namespace {

constexpr std::uint8_t kWindowClose = 0;
constexpr std::uint8_t kWindowOpen = 1;
constexpr std::uint8_t kSlaveKind = 0x02;
constexpr std::int64_t kEpoch2000Days = 10957;  // 2000-01-01 counted from 1970-01-01

int rollCallCount(const LoggerConfig& config) {
    return std::clamp(config.slaveCount, 0, kMaxRollCall);
}

bool loadSettings(Model& m, std::span<const std::uint8_t> settings) {
    if (settings.size() > kSettingsSize) return false;
    std::copy(settings.begin(), settings.end(), m.settings.begin());
    return true;
}

}  // namespace

Reply handleRecStart(Model& m, std::uint8_t, std::span<const std::uint8_t> args) {
    if (!loadSettings(m, args)) return refuse(cmd::kRecStart);
    m.recording = true;
    return ack(cmd::kRecStart);
}

Reply handleRecStop(Model& m, std::uint8_t, std::span<const std::uint8_t>) {
    m.recording = false;
    return ack(cmd::kRecStop);
}

Reply handleSyncStart(Model& m, std::uint8_t, std::span<const std::uint8_t> args) {
    if (!loadSettings(m, args)) return refuse(cmd::kSyncStart);
    m.recording = true;
    const ClockRecord now = m.clock.read(LoggerClock::Steady::now());
    const std::int64_t seconds = toHundredths(now) / 100 - kEpoch2000Days * 24 * 60 * 60;
    Bytes out{static_cast<std::uint8_t>(1 + rollCallCount(m.config)), 0x00};
    appendLe32(out, static_cast<std::uint32_t>(std::max<std::int64_t>(seconds, 0)));
    return answer(cmd::kSyncStart, out);
}

Reply handleSyncStop(Model& m, std::uint8_t, std::span<const std::uint8_t>) {
    m.recording = false;
    return ack(cmd::kSyncStop);
}

Reply handleGetTable(Model& m, std::uint8_t, std::span<const std::uint8_t> args) {
    if (args.size() != 4) return refuse(cmd::kGetTable);
    const std::size_t offset = readLe16(args.data());
    const std::size_t length = readLe16(args.data() + 2);
    if (offset + length > kSettingsSize) return refuse(cmd::kGetTable);
    return answer(cmd::kGetTable, std::span(m.settings).subspan(offset, length));
}

Reply handleWindow(Model& m, std::uint8_t sub, std::span<const std::uint8_t>) {
    if (sub != kWindowOpen && sub != kWindowClose) return refuse(cmd::kWindow);
    m.windowOpen = sub == kWindowOpen;
    return ack(cmd::kWindow);
}

Reply handleSetTable(Model& m, std::uint8_t, std::span<const std::uint8_t> args) {
    if (!m.windowOpen || args.size() < 2) return refuse(cmd::kSetTable);
    const std::size_t offset = readLe16(args.data());
    const auto data = args.subspan(2);
    if (offset + data.size() > kSettingsSize) return refuse(cmd::kSetTable);
    std::copy(data.begin(), data.end(), m.settings.begin() + static_cast<std::ptrdiff_t>(offset));
    return ack(cmd::kSetTable);
}

Reply handleResetCpu(Model& m, std::uint8_t, std::span<const std::uint8_t>) {
    m.windowOpen = false;
    m.recording = false;
    return ack(cmd::kResetCpu);
}

Reply handleFactory(Model& m, std::uint8_t, std::span<const std::uint8_t> args) {
    if (args.size() != 1 || args[0] > 1) return refuse(cmd::kFactory);
    m.settings = initialSettings();
    if (args[0] == 1) m.main = Unit{};
    return ack(cmd::kFactory);
}

Reply handleRollCall(Model& m, std::uint8_t, std::span<const std::uint8_t>) {
    Bytes out;
    for (int i = 0; i < rollCallCount(m.config); ++i) {
        appendLe32(out, m.config.slaveDeviceId + static_cast<std::uint32_t>(i));
        out.push_back(kSlaveKind);
        out.push_back(m.recording ? 1 : 0);
    }
    return answer(cmd::kRollCall, out);
}

Reply handleAssign(Model& m, std::uint8_t sub, std::span<const std::uint8_t> args) {
    if (sub > 1 || args.size() != 1) return refuse(cmd::kAssign);
    m.slaveAssignFlag = sub;
    m.slaveAssignValue = args[0];
    return ack(cmd::kAssign);
}

}  // namespace kelvra::sim::detail::app
