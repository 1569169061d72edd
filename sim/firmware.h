// Seam between the simulated line (pseudo-terminal, speeds, pacing, echo, transcript) and the
// models of what runs on the logger's microcontroller. The line delivers the bytes that arrived
// while the device listened at the right speed (garbled ones too) and carries the answers back.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "sim/sim.h"

namespace kelvra::sim::detail {

class DeviceLink {
public:
    virtual ~DeviceLink() = default;
    // Sends bytes to the host; a paced logger holds the caller for their wire time.
    virtual void send(std::span<const std::uint8_t> bytes) = 0;
    // Spends device time (erase, flash writes); only a paced logger waits.
    virtual void busy(std::chrono::microseconds time) = 0;
};

// The logger's application firmware: device command frames at the link speed.
// Thread-safe: receive() runs on the line's thread, the accessors on any thread.
class ApplicationFirmware {
public:
    explicit ApplicationFirmware(const LoggerConfig& config);
    ~ApplicationFirmware();
    ApplicationFirmware(const ApplicationFirmware&) = delete;
    ApplicationFirmware& operator=(const ApplicationFirmware&) = delete;

    void receive(std::span<const std::uint8_t> bytes, DeviceLink& link);
    // The host closed or flushed the line: drop a half-received frame.
    void resetFraming();

    bool rewriteMode() const;
    void setRecording(bool on);
    bool recording() const;
    std::vector<std::uint8_t> settingsTable() const;
    std::vector<std::uint8_t> recordedData() const;
    void setAnswerFaults(std::vector<AnswerFault> faults);
    void setDownloadFaults(const DownloadFaults& faults);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace kelvra::sim::detail
