// Replaying a recorded session as a test: kelvra-sim --replay in the background, kelvra run
// against its bus, both programs as a user runs them. Shared by the recording tests and the
// runner of the recordings in tests/sessions/.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "sim/session_file.h"
#include "tests/cli/run_kelvra.h"

namespace kelvra::test {

struct ReplayRun {
    Outcome kelvra;
    int replayExit = -1;  // -1: the replay did not end in time
    std::string replayOut, replayErr;
};

// The recorded arguments as a replay runs them: without the simulator's options (the replay is
// the logger), a firmware named by --firmware/-f taken from beside the recording, and output
// files written into the working folder. Each argument shell-quoted.
inline std::string replayArguments(const std::vector<std::string>& recorded,
                                   const std::filesystem::path& besideRecording) {
    const std::vector<std::string> host = sim::hostArguments(recorded);
    std::string args;
    for (std::size_t i = 0; i < host.size(); ++i) {
        const std::string& arg = host[i];
        const bool hasNext = i + 1 < host.size();
        if ((arg == "-f" || arg == "--firmware") && hasNext) {
            const auto name = std::filesystem::path(host[++i]).filename();
            args += " " + arg + " " + shellQuote((besideRecording / name).string());
        } else if (arg.rfind("--firmware=", 0) == 0) {
            const auto name = std::filesystem::path(arg.substr(11)).filename();
            args += " " + shellQuote("--firmware=" + (besideRecording / name).string());
        } else if ((arg == "-o" || arg == "--out") && hasNext) {
            args +=
                " " + arg + " " + shellQuote(std::filesystem::path(host[++i]).filename().string());
        } else {
            args += " " + shellQuote(arg);
        }
    }
    return args;
}

// Replays `recording` and runs kelvra with `kelvraArgs` (already quoted) against it, both in
// folders under `dir`.
inline ReplayRun replaySession(const std::string& simProgram, const std::string& kelvraProgram,
                               const std::filesystem::path& recording,
                               const std::string& kelvraArgs, const std::filesystem::path& dir,
                               int timeoutSeconds = 30) {
    namespace fs = std::filesystem;
    const fs::path simDir = dir / "replay", hostDir = dir / "host";
    fs::create_directories(simDir);
    fs::create_directories(hostDir);
    ReplayRun run;
    Background replay(simProgram,
                      "--replay " + shellQuote(fs::absolute(recording).string()) + " --timeout " +
                          std::to_string(timeoutSeconds),
                      simDir);
    std::string bus;
    const bool up = replay.waitForOutput(
        [&](const std::string& out) {
            const auto at = out.find("export KELVRA_VBUS=");
            const auto eol = out.find('\n', at);
            if (at == std::string::npos || eol == std::string::npos) return false;
            bus = out.substr(at + 19, eol - at - 19);
            return true;
        },
        std::chrono::seconds(20));
    if (up) {
        run.kelvra = runProgram(
            "env", "KELVRA_VBUS=" + shellQuote(bus) + " " + shellQuote(kelvraProgram) + kelvraArgs,
            hostDir);
    }
    run.replayExit = replay.wait(std::chrono::seconds(timeoutSeconds + 10));
    run.replayOut = readText(simDir / "out.txt");
    run.replayErr = readText(simDir / "err.txt");
    return run;
}

}  // namespace kelvra::test
