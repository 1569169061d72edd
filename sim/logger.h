// One simulated logger on the virtual bus: its line (pseudo-terminal), its bridge's control
// channel and the microcontroller behind them (bootloader or application firmware). One thread
// per logger serves the line and the control channel, so the device model runs on it alone.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "sim/bootloader.h"
#include "sim/control.h"
#include "sim/firmware.h"
#include "sim/line.h"
#include "sim/sim.h"

namespace kelvra::sim::detail {

class SimLogger final : public Logger {
public:
    // `silent`: a foreign device whose line exists but never answers.
    SimLogger(const LoggerConfig& config, bool silent);
    ~SimLogger() override;

    const std::string& slavePath() const { return pty_.slavePath; }
    const LoggerConfig& config() const { return config_; }
    // Flash contents carried over from an earlier life of this logger (replug).
    void restoreFlash(std::vector<std::uint8_t> flash, bool intact);
    std::uint16_t controlPort() const { return control_.port; }
    // Stops the thread and closes the line and the channel: a client sees a hang-up.
    void shutdown();

    int com() const override { return config_.com; }
    Mode mode() const override;
    bool rewriteMode() const override;
    std::vector<std::uint8_t> flash() const override;
    std::vector<TranscriptEntry> transcript() const override;
    void clearTranscript() override;
    void setBootFaults(const BootFaults& faults) override;
    void setAnswerFaults(std::vector<AnswerFault> faults) override;
    void setDownloadFaults(const DownloadFaults& faults) override;
    void setLineFaults(const LineFaults& faults) override;
    void setRecording(bool on) override;
    bool recording() const override;
    std::vector<std::uint8_t> settingsTable() const override;
    std::vector<std::uint8_t> recordedData() const override;
    std::uint32_t deviceBaud() const override;
    std::uint16_t latchPins() const override;
    bool firmwareIntact() const override;

private:
    using Clock = std::chrono::steady_clock;
    class Link;

    void run();
    // The application firmware runs in application mode (mutex_ held).
    bool applicationRuns() const;
    void serveControlClient(int fd);
    std::string onLatch(const LatchRequest& request);
    void onHostBytes(const std::uint8_t* bytes, std::size_t count);
    void deviceSend(std::span<const std::uint8_t> bytes, std::uint32_t baud, int stopBits);
    void deviceBusy(std::chrono::microseconds time);
    void flushEcho();
    void flushHostRun();
    void writeLine(std::span<const std::uint8_t> bytes);
    void record(TranscriptEntry entry);
    // The line's random faults applied to bytes on their way (either direction).
    std::vector<std::uint8_t> throughLine(std::span<const std::uint8_t> bytes);

    const LoggerConfig config_;
    const bool silent_;
    PtyPair pty_;
    ControlListener control_;
    int wake_[2] = {-1, -1};
    ControlClients controlClients_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    bool shutDown_ = false;

    // Device state, guarded by mutex_ (the line thread holds it while the device model runs).
    mutable std::mutex mutex_;
    Mode mode_ = Mode::Application;
    Bootloader boot_;
    std::uint16_t pins_ = 0;
    std::vector<std::uint16_t> pinHistory_;
    int latchWrites_ = 0;
    std::optional<int> failLatchWrite_;
    std::optional<Clock::time_point> readyAt_;

    ApplicationFirmware app_;  // thread-safe on its own

    // Line thread only: the wire schedule and the echo not yet given back.
    Clock::time_point wireFreeAt_{};
    std::vector<std::uint8_t> pendingEcho_;
    Clock::time_point echoDueAt_{};
    std::optional<TranscriptEntry> hostRun_;  // host bytes not yet in the transcript
    LineFraming client_;
    BridgeFifo bridge_;  // with config_.bridgeFifo

    std::mutex lineFaultsMutex_;
    LineFaults lineFaults_;
    std::mt19937 lineRandom_;
    bool lineFaulty_ = false;

    mutable std::mutex transcriptMutex_;
    std::vector<TranscriptEntry> transcript_;
};

}  // namespace kelvra::sim::detail
