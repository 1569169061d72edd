// The record of an Update command for the program's history: the logger's identity asked once
// after the run, the version file beside the firmware and the flight log's text.
#include "app/run_record.h"

#include <atomic>
#include <fstream>
#include <system_error>

#include "VxKelvraCom.h"
#include "app/paths.h"
#include "app/text.h"

namespace kelvra::app {
namespace {

std::atomic<RunRecorder*> g_recorder{nullptr};

// A flight log is a few kilobytes; a record keeps at most this much of one.
constexpr std::size_t kMaxFlightLogText = 1 << 20;
// A version file is a few lines; only this much is read (as the title reader does).
constexpr std::size_t kMaxVersionFile = 1 << 20;

std::string readText(const std::filesystem::path& file, std::size_t limit) {
    std::error_code ec;
    if (file.empty() || !std::filesystem::is_regular_file(file, ec)) return {};
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    std::string text(limit, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

// Steps after which a logger was reached: the mode switch was asked, so the port holds one.
bool loggerReached(RunStep step) {
    return step == RunStep::ModeSwitch || step == RunStep::Engine || step == RunStep::Cancel;
}

}  // namespace

void SetRunRecorder(RunRecorder* recorder) { g_recorder = recorder; }
RunRecorder* GetRunRecorder() { return g_recorder; }

RunRecording::RunRecording(const CFlashmere_Kelvra& adapter)
    : m_adapter(adapter), m_recorder(g_recorder), m_started(std::chrono::system_clock::now()) {}

RunRecording::~RunRecording() {
    if (m_recorder == nullptr) return;
    try {
        RunRecord r;
        r.started = m_started;
        r.ended = m_ended == std::chrono::system_clock::time_point{}
                      ? std::chrono::system_clock::now()
                      : m_ended;
        r.outcome = m_adapter.Outcome();
        r.port = r.outcome.port;
        r.firmware = m_adapter.FirmwareFile();
        r.verify = m_adapter.Verifies();
        r.version = toUtf8(VersionFromFile(
            readText(r.firmware.parent_path() / CFlashmere_Kelvra::kVersionFile, kMaxVersionFile)));
        r.flightLogText = readText(r.outcome.flightLog, kMaxFlightLogText);
        // The one identity exchange, after the whole command: a logger whose run failed may not
        // answer, and the record then says so.
        if (loggerReached(r.outcome.step) && r.port > 0) {
            unsigned int id = 0;
            unsigned short model = 0;
            if (VxKelvraCom_GetConctDevice(r.port, &id, &model) == 0) {
                r.deviceIdKnown = true;
                r.deviceId = id;
                r.modelCode = model;
            }
        }
        m_recorder->Record(r);
    } catch (...) {
        // A record that cannot be made never changes the update's result.
    }
}

}  // namespace kelvra::app
