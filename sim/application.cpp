// The logger's application firmware: takes request frames off the line, checks the frame, the
// guard word and whether a recording forbids the command, runs the command's handler and sends
// the answer frames, after the answer faults a test asked for have rewritten them.
//
// Refusals: a broken frame (checksum, length field above 1017) or an unknown command or wrong
// guard word gets the 7-byte answer with status 0x15, e.g. 01 54 15 00 00 6A 00. A broken frame
// whose command byte names no command is garbage on the line and gets no answer. A state change
// while recording gets the configured busy status (0x0F by default): 01 31 0F 00 00 41 00.
// The guard word is checked first: a request without the right word is refused (0x15) whether
// or not the logger records.
#include "sim/application.h"

#include <algorithm>
#include <mutex>

#include "sim/firmware.h"

namespace kelvra::sim::detail {

namespace app {

namespace {

using Handler = Reply (*)(Model&, std::uint8_t, std::span<const std::uint8_t>);

// Which requests a running recording refuses.
enum class Busy { Never, Always, WhenSubCodeOne };

struct CommandEntry {
    std::uint8_t code;
    bool guarded;  // payload starts with the guard word
    Busy busy;
    Handler handle;
};

constexpr CommandEntry kCommands[] = {
    {cmd::kModeIn, true, Busy::WhenSubCodeOne, handleModeIn},
    {cmd::kModeOut, false, Busy::Never, handleModeOut},
    {cmd::kIdentity, false, Busy::Never, handleIdentity},
    {cmd::kName, false, Busy::Never, handleName},
    {cmd::kCurrent, false, Busy::Never, handleCurrent},
    {cmd::kClock, false, Busy::Never, handleClock},
    {cmd::kRecStart, true, Busy::Always, handleRecStart},
    {cmd::kRecStop, true, Busy::Never, handleRecStop},
    {cmd::kSyncStart, true, Busy::Always, handleSyncStart},
    {cmd::kSyncStop, true, Busy::Never, handleSyncStop},
    {cmd::kGetTable, false, Busy::Never, handleGetTable},
    {cmd::kWindow, true, Busy::WhenSubCodeOne, handleWindow},
    {cmd::kSetTable, false, Busy::Always, handleSetTable},
    {cmd::kResetCpu, true, Busy::Never, handleResetCpu},
    {cmd::kFactory, true, Busy::Always, handleFactory},
    {cmd::kRollCall, false, Busy::Never, handleRollCall},
    {cmd::kAssign, false, Busy::Never, handleAssign},
    {cmd::kHeader, false, Busy::Never, handleHeader},
    {cmd::kSlaveHeader, false, Busy::Never, handleSlaveHeader},
    {cmd::kDownload, false, Busy::Always, handleDownload},
    {cmd::kSlaveDownload, false, Busy::Always, handleSlaveDownload},
    {cmd::kDelete, true, Busy::Always, handleDelete},
    {cmd::kSlaveIdentity, false, Busy::Never, handleSlaveIdentity},
};

const CommandEntry* findCommand(std::uint8_t code) {
    for (const CommandEntry& entry : kCommands) {
        if (entry.code == code) return &entry;
    }
    return nullptr;
}

bool refusedWhileRecording(const CommandEntry& entry, std::uint8_t sub) {
    switch (entry.busy) {
        case Busy::Never:
            return false;
        case Busy::Always:
            return true;
        case Busy::WhenSubCodeOne:
            return sub == 1;
    }
    return false;
}

Reply dispatch(Model& m, const Received& received) {
    const Request& request = received.request;
    const CommandEntry* entry = findCommand(request.command);
    if (received.kind != Received::Kind::Request) {
        if (entry == nullptr) return {};
        return refuse(request.command);
    }
    if (entry == nullptr) return refuse(request.command);

    std::span<const std::uint8_t> args(request.payload);
    if (entry->guarded) {
        if (args.size() < kGuardSize ||
            !std::equal(m.config.guardWord.begin(), m.config.guardWord.end(), args.begin())) {
            return refuse(request.command);
        }
        args = args.subspan(kGuardSize);
    }
    if (m.recording && refusedWhileRecording(*entry, request.subCode)) {
        return {encodeFrame(request.command, m.config.busyStatus, {})};
    }
    return entry->handle(m, request.subCode, args);
}

}  // namespace

Model::Model(const LoggerConfig& c)
    : config(c),
      settings(initialSettings()),
      main{recordedPattern(c.recordedBytes, false)},
      slave{recordedPattern(c.recordedBytes, true)},
      started(LoggerClock::Steady::now()) {}

Reply ack(std::uint8_t command) { return {encodeFrame(command, kAck, {})}; }

Reply refuse(std::uint8_t command) { return {encodeFrame(command, kNak, {})}; }

Reply answer(std::uint8_t command, std::span<const std::uint8_t> payload) {
    return {encodeFrame(command, kAck, payload)};
}

Bytes initialSettings() {
    // Recognisable: the low byte of the offset, with every 16th byte marked 0xA0 + row.
    Bytes table(kSettingsSize);
    for (std::size_t i = 0; i < table.size(); ++i) {
        table[i] = static_cast<std::uint8_t>(i % 16 == 0 ? 0xA0 + i / 16 : i);
    }
    return table;
}

Reply process(Model& m, const Received& received) {
    Reply reply = dispatch(m, received);
    for (Bytes& frame : reply) {
        for (const AnswerFault& fault :
             takeAnswerFaults(m.answerFaults, received.request.command)) {
            applyAnswerFault(frame, fault);
        }
    }
    std::erase_if(reply, [](const Bytes& frame) { return frame.empty(); });
    return reply;
}

}  // namespace app

struct ApplicationFirmware::State {
    explicit State(const LoggerConfig& config) : model(config) {}
    mutable std::mutex mutex;
    app::Model model;
    app::FrameAssembler assembler;
};

ApplicationFirmware::ApplicationFirmware(const LoggerConfig& config)
    : state_(std::make_unique<State>(config)) {}

ApplicationFirmware::~ApplicationFirmware() = default;

void ApplicationFirmware::receive(std::span<const std::uint8_t> bytes, DeviceLink& link) {
    app::Reply outgoing;
    {
        std::lock_guard lock(state_->mutex);
        const auto now = app::FrameAssembler::Clock::now();
        for (const app::Received& received : state_->assembler.feed(bytes, now)) {
            app::Reply reply = app::process(state_->model, received);
            std::move(reply.begin(), reply.end(), std::back_inserter(outgoing));
        }
    }
    // Sent without the lock: a paced line holds us for the wire time, and the accessors must not
    // wait for that.
    for (const app::Bytes& frame : outgoing) link.send(frame);
}

void ApplicationFirmware::resetFraming() {
    std::lock_guard lock(state_->mutex);
    state_->assembler.reset();
}

bool ApplicationFirmware::rewriteMode() const {
    std::lock_guard lock(state_->mutex);
    return state_->model.rewriteMode;
}

void ApplicationFirmware::setRecording(bool on) {
    std::lock_guard lock(state_->mutex);
    state_->model.recording = on;
}

bool ApplicationFirmware::recording() const {
    std::lock_guard lock(state_->mutex);
    return state_->model.recording;
}

std::vector<std::uint8_t> ApplicationFirmware::settingsTable() const {
    std::lock_guard lock(state_->mutex);
    return state_->model.settings;
}

std::vector<std::uint8_t> ApplicationFirmware::recordedData() const {
    std::lock_guard lock(state_->mutex);
    return state_->model.main.data;
}

void ApplicationFirmware::setAnswerFaults(std::vector<AnswerFault> faults) {
    std::lock_guard lock(state_->mutex);
    state_->model.answerFaults = std::move(faults);
}

void ApplicationFirmware::setDownloadFaults(const DownloadFaults& faults) {
    std::lock_guard lock(state_->mutex);
    state_->model.downloadFaults = faults;
}

}  // namespace kelvra::sim::detail
