// What the core knows of one Update command when it has ended, handed to the program's recorder
// (the update history). The core fills it; a program that keeps no history sets no recorder.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "app/flashmere.h"

namespace kelvra::app {

struct RunRecord {
    std::chrono::system_clock::time_point started;  // the Update command's start
    std::chrono::system_clock::time_point ended;    // the run's end (before the result boxes)
    int port = 0;                                   // COM number; 0 when no logger was chosen
    // The logger's device id, from one identity exchange after the run; unknown when the
    // application did not answer (after a failed run it may not) or no logger was reached.
    bool deviceIdKnown = false;
    std::uint32_t deviceId = 0;
    std::uint16_t modelCode = 0;
    std::filesystem::path firmware;  // the firmware file as given (not the private copy)
    std::string version;             // from UpDateMng.txt beside the firmware; empty: none
    bool verify = true;
    RunOutcome outcome;
    std::string flightLogText;  // the text of this run's flight log (empty: none written)
};

// Implemented by the program: keeps a record. Called once per Update command, on the run's
// thread, after the command has ended. It must not throw; what it cannot keep it reports itself.
class RunRecorder {
public:
    virtual ~RunRecorder() = default;
    virtual void Record(const RunRecord& record) = 0;
};

// The process's recorder; null (the default) records nothing. Set once by the program before
// any run starts, read by every dialog of every thread.
void SetRunRecorder(RunRecorder* recorder);
RunRecorder* GetRunRecorder();

// The recording of one Update command: made at the command's start, told when the run ended,
// and on destruction (the command's end, whatever path it took) it identifies the logger once
// and hands the record to the process's recorder. Nothing happens without a recorder.
class RunRecording {
public:
    explicit RunRecording(const CFlashmere_Kelvra& adapter);
    ~RunRecording();
    RunRecording(const RunRecording&) = delete;
    RunRecording& operator=(const RunRecording&) = delete;
    void RunEnded() { m_ended = std::chrono::system_clock::now(); }

private:
    const CFlashmere_Kelvra& m_adapter;
    RunRecorder* m_recorder;
    std::chrono::system_clock::time_point m_started;
    std::chrono::system_clock::time_point m_ended{};
};

}  // namespace kelvra::app
