// The serial bootloader of the logger's microcontroller, as pure logic: it takes the bytes the
// line delivered (after echo and speed checks) and answers through a DeviceLink.
//
// Frames (SUM = two's complement of the 8-bit sum of LEN and the body, so LEN + body + SUM = 0):
//   command  01 LEN body SUM 03          e.g. reset      01 01 00 FF 03
//   data     02 LEN data SUM 17|03       LEN 00 = 256 bytes; 17 = more frames of the block follow
//   status   02 LEN status SUM 03        e.g. accepted   02 01 06 F9 03, 02 02 06 06 F2 03
// Commands: 00 reset, 9A baud-rate set (9A 00 00 0A 01: 115200 Bd after the frame, no answer),
// C0 signature (status, then 02 18 <24 bytes> SUM 03), 20 erase, 40 program start end,
// 13 verify start end (addresses 24-bit, most significant byte first). Program and verify take
// the range's bytes in data frames; each frame gets a two-byte status, and the block's last
// programming frame one more one-byte status. Bytes outside frames (wake-up 00s) are ignored.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "sim/firmware.h"
#include "sim/sim.h"

namespace kelvra::sim::detail {

inline constexpr std::uint8_t kSoh = 0x01;
inline constexpr std::uint8_t kStx = 0x02;
inline constexpr std::uint8_t kEtx = 0x03;
inline constexpr std::uint8_t kEtb = 0x17;
inline constexpr std::uint8_t kAck = 0x06;
inline constexpr std::uint8_t kNak = 0x15;

inline constexpr std::uint8_t kCmdReset = 0x00;
inline constexpr std::uint8_t kCmdBaudSet = 0x9A;
inline constexpr std::uint8_t kCmdSignature = 0xC0;
inline constexpr std::uint8_t kCmdErase = 0x20;
inline constexpr std::uint8_t kCmdProgram = 0x40;
inline constexpr std::uint8_t kCmdVerify = 0x13;

inline constexpr std::uint32_t kBootBaud = 9600;
inline constexpr std::uint32_t kBootFastBaud = 115200;
inline constexpr std::size_t kSignatureLength = 24;

// A frame whose bytes stop for this long is dropped; the next byte starts afresh.
inline constexpr std::chrono::milliseconds kFrameGapLimit{200};

// Two's complement of the 8-bit sum of `bytes`.
std::uint8_t frameSum(std::span<const std::uint8_t> bytes);

// 02 LEN status SUM 03; `corrupt` makes SUM wrong by one.
std::vector<std::uint8_t> statusFrame(std::span<const std::uint8_t> status, bool corrupt = false);

// The 24 signature bytes: device code, name, flash end, data flash end, version.
std::vector<std::uint8_t> signatureData(std::size_t flashSize);

// The pattern an unprogrammed logger carries: its old firmware, not erased flash.
std::vector<std::uint8_t> oldFirmwarePattern(std::size_t flashSize);

class Bootloader {
public:
    using Clock = std::chrono::steady_clock;

    explicit Bootloader(std::size_t flashSize);

    // Fault counters restart here and at every start().
    void setFaults(const BootFaults& faults);
    const BootFaults& faults() const { return faults_; }

    // The microcontroller left reset into its bootloader: 9600 Bd, nothing half-received.
    void start();
    // The ready byte the bootloader sends once it runs (nothing when the fault says so).
    void sendReady(DeviceLink& link);

    // Counts one received byte; false once the silence fault holds (no echo, no answer).
    bool hear();
    void receive(std::uint8_t byte, Clock::time_point at, DeviceLink& link);

    std::uint32_t baud() const { return baud_; }
    const std::vector<std::uint8_t>& flash() const { return flash_; }
    void setFlash(std::vector<std::uint8_t> flash, bool intact) {
        flash_ = std::move(flash);
        intact_ = intact;
        programmed_.clear();
        verified_.clear();
        programFailed_ = false;
    }
    // Erased flash, the application gone: what an interrupted update leaves.
    void tear();
    // The flash holds a complete image: no erase since the last one was followed by every block
    // programmed whole and then verified.
    bool intact() const { return intact_; }

private:
    enum class Phase { None, Program, Verify };

    void resetFrame();
    void onFrame(DeviceLink& link);
    void onCommand(std::span<const std::uint8_t> body, DeviceLink& link);
    void onData(std::span<const std::uint8_t> data, bool last, DeviceLink& link);
    void sendStatus(DeviceLink& link, std::span<const std::uint8_t> status, bool corrupt);

    std::vector<std::uint8_t> flash_;
    BootFaults faults_;
    std::uint32_t baud_ = kBootBaud;

    // Fault counters.
    std::size_t bytesHeard_ = 0;
    int resetsSeen_ = 0;
    int fastResetsSeen_ = 0;
    int dataFramesSeen_ = 0;
    int blocksProgrammed_ = 0;

    // Frame being received.
    std::vector<std::uint8_t> frame_;
    std::size_t frameLength_ = 0;  // whole frame, known once LEN is in
    Clock::time_point lastByteAt_{};

    // Program / verify in progress.
    Phase phase_ = Phase::None;
    std::size_t rangeStart_ = 0;
    std::size_t rangeLength_ = 0;
    std::size_t rangeDone_ = 0;
    bool rangeOk_ = true;

    // Image state since the last erase: the ranges (start, length) programmed, the ones verified
    // since, and whether a block's programming failed.
    bool intact_ = true;
    std::set<std::pair<std::size_t, std::size_t>> programmed_;
    std::set<std::pair<std::size_t, std::size_t>> verified_;
    bool programFailed_ = false;
};

}  // namespace kelvra::sim::detail
