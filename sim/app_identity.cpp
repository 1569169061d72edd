// Identity, present state, clock and firmware-mode commands of the simulated logger.
//
//   0x70 mode-in   01 70 01 04 00 <guard 4> <sum>   -> 01 70 06 00 00 77 00, rewrite mode on
//   0x71 mode-out  01 71 00 00 00 72 00             -> 01 71 06 00 00 78 00, rewrite mode off
//   0x35 identity  01 35 00 00 00 36 00             -> 23 bytes, payload (16):
//        model code (2) | device id (4) | word (2) | byte | byte | byte | byte | value (4)
//   0xF6 slave identity: the same layout with the slave unit's device id
//   0x36 name      -> 15 bytes, payload the 8 name bytes
//   0x33 present state -> 31 bytes, payload four records of: channel | kind | value (4)
//   0x69 clock, sub-code 0 + clock record (16) -> ACK; sub-code 1 -> 23 bytes, the clock record
#include <chrono>

#include "sim/application.h"

namespace kelvra::sim::detail::app {

namespace {

constexpr std::uint8_t kClockSet = 0;
constexpr std::uint8_t kClockGet = 1;
constexpr std::uint8_t kModeInSubCode = 1;

// Present-state channels: kind code and resting value (hundredths of the unit).
struct Channel {
    std::uint8_t kind;
    std::uint32_t base;
};
constexpr Channel kChannels[4] = {{0x01, 2150}, {0x02, 4530}, {0x03, 101325}, {0x04, 0}};
// The measurements move every kSampleStep; the fourth channel counts samples.
constexpr std::chrono::milliseconds kSampleStep{100};
constexpr std::uint32_t kWaveSteps = 37;

}  // namespace

Bytes identityPayload(const LoggerConfig& config, bool slave) {
    Bytes out;
    appendLe16(out, config.modelCode);
    appendLe32(out, slave ? config.slaveDeviceId : config.deviceId);
    appendLe16(out, config.identityWord);
    out.insert(out.end(), config.identityBytes.begin(), config.identityBytes.end());
    appendLe32(out, config.identityValue);
    return out;
}

Reply handleModeIn(Model& m, std::uint8_t sub, std::span<const std::uint8_t>) {
    if (sub != kModeInSubCode) return refuse(cmd::kModeIn);
    if (m.config.onModeIn) m.config.onModeIn();
    m.rewriteMode = true;
    return ack(cmd::kModeIn);
}

Reply handleModeOut(Model& m, std::uint8_t, std::span<const std::uint8_t>) {
    m.rewriteMode = false;
    return ack(cmd::kModeOut);
}

Reply handleIdentity(Model& m, std::uint8_t, std::span<const std::uint8_t>) {
    return answer(cmd::kIdentity, identityPayload(m.config, false));
}

Reply handleSlaveIdentity(Model& m, std::uint8_t, std::span<const std::uint8_t>) {
    return answer(cmd::kSlaveIdentity, identityPayload(m.config, true));
}

Reply handleName(Model& m, std::uint8_t, std::span<const std::uint8_t>) {
    return answer(cmd::kName, m.config.name);
}

Reply handleCurrent(Model& m, std::uint8_t, std::span<const std::uint8_t>) {
    const auto samples =
        static_cast<std::uint32_t>((LoggerClock::Steady::now() - m.started) / kSampleStep);
    Bytes out;
    for (std::uint8_t k = 0; k < 4; ++k) {
        out.push_back(static_cast<std::uint8_t>(k + 1));
        out.push_back(kChannels[k].kind);
        const std::uint32_t moving = k == 3 ? samples : (samples + 11u * k) % kWaveSteps;
        appendLe32(out, kChannels[k].base + moving);
    }
    return answer(cmd::kCurrent, out);
}

Reply handleClock(Model& m, std::uint8_t sub, std::span<const std::uint8_t> args) {
    const auto now = LoggerClock::Steady::now();
    if (sub == kClockSet) {
        const auto record = decodeClockRecord(args);
        if (!record) return refuse(cmd::kClock);
        m.clock.set(*record, now);
        return ack(cmd::kClock);
    }
    if (sub == kClockGet) return answer(cmd::kClock, encodeClockRecord(m.clock.read(now)));
    return refuse(cmd::kClock);
}

}  // namespace kelvra::sim::detail::app
