// The logger's application firmware: answers the device command frames.
#include <mutex>

#include "sim/firmware.h"

namespace kelvra::sim::detail {

struct ApplicationFirmware::State {
    explicit State(const LoggerConfig& c) : config(c), settings(608, 0) {}
    mutable std::mutex mutex;
    LoggerConfig config;
    bool rewrite = false;
    bool recording = false;
    std::vector<std::uint8_t> settings;
    std::vector<AnswerFault> answerFaults;
    DownloadFaults downloadFaults;
};

ApplicationFirmware::ApplicationFirmware(const LoggerConfig& config)
    : state_(std::make_unique<State>(config)) {}

ApplicationFirmware::~ApplicationFirmware() = default;

void ApplicationFirmware::receive(std::span<const std::uint8_t>, DeviceLink&) {}

void ApplicationFirmware::resetFraming() {}

bool ApplicationFirmware::rewriteMode() const {
    std::lock_guard lock(state_->mutex);
    return state_->rewrite;
}

void ApplicationFirmware::setRecording(bool on) {
    std::lock_guard lock(state_->mutex);
    state_->recording = on;
}

bool ApplicationFirmware::recording() const {
    std::lock_guard lock(state_->mutex);
    return state_->recording;
}

std::vector<std::uint8_t> ApplicationFirmware::settingsTable() const {
    std::lock_guard lock(state_->mutex);
    return state_->settings;
}

std::vector<std::uint8_t> ApplicationFirmware::recordedData() const {
    std::lock_guard lock(state_->mutex);
    return {};
}

void ApplicationFirmware::setAnswerFaults(std::vector<AnswerFault> faults) {
    std::lock_guard lock(state_->mutex);
    state_->answerFaults = std::move(faults);
}

void ApplicationFirmware::setDownloadFaults(const DownloadFaults& faults) {
    std::lock_guard lock(state_->mutex);
    state_->downloadFaults = faults;
}

}  // namespace kelvra::sim::detail
