// Stand-in for the application firmware model while it is not in the tree: a logger that runs
// its application firmware but answers nothing.
#include <mutex>

#include "sim/firmware.h"

namespace kelvra::sim::detail {

// Keeps the settings given to it and answers nothing: received bytes are dropped and no call is
// made on the link. The recording flag reads back what was last set, while the fault settings are
// stored without affecting anything here. One mutex guards all of this state.
struct ApplicationFirmware::State {
    mutable std::mutex mutex;
    bool recording = false;
    std::vector<AnswerFault> answerFaults;
    DownloadFaults downloadFaults;
};

ApplicationFirmware::ApplicationFirmware(const LoggerConfig&) : state_(std::make_unique<State>()) {}
// Defined here because the unique_ptr can destroy State only where its full definition is known.
ApplicationFirmware::~ApplicationFirmware() = default;
void ApplicationFirmware::receive(std::span<const std::uint8_t>, DeviceLink&) {}
void ApplicationFirmware::resetFraming() {}
bool ApplicationFirmware::rewriteMode() const { return false; }

void ApplicationFirmware::setRecording(bool on) {
    std::lock_guard lock(state_->mutex);
    state_->recording = on;
}

bool ApplicationFirmware::recording() const {
    std::lock_guard lock(state_->mutex);
    return state_->recording;
}

std::vector<std::uint8_t> ApplicationFirmware::settingsTable() const {
    // The size is fixed and the content all zero, whatever the configuration says.
    return std::vector<std::uint8_t>(608, 0);
}

std::vector<std::uint8_t> ApplicationFirmware::recordedData() const { return {}; }

void ApplicationFirmware::setAnswerFaults(std::vector<AnswerFault> faults) {
    std::lock_guard lock(state_->mutex);
    state_->answerFaults = std::move(faults);
}

void ApplicationFirmware::setDownloadFaults(const DownloadFaults& faults) {
    std::lock_guard lock(state_->mutex);
    state_->downloadFaults = faults;
}

}  // namespace kelvra::sim::detail
