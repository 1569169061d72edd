// Replaying a recorded session as a test: kelvra-sim --replay in the background, kelvra run
// against its bus, both programs as a user runs them. Shared by the recording tests and the
// runner of the recordings in tests/sessions/.
#pragma once

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/session_file.h"
#include "tests/tools/cli/run_kelvra.h"
#include "tests/tools/cli/session_arguments.h"

namespace kelvra::test {

struct ReplayRun {
    Outcome kelvra;
    int replayExit = -1;  // -1: the replay did not end in time
    std::string replayOut, replayErr;
};

// Replays `recording` and runs kelvra with `kelvraArgs` against it in `dir`.
inline ReplayRun replaySession(const std::string& simProgram, const std::string& kelvraProgram,
                               const std::filesystem::path& recording,
                               std::vector<std::string> kelvraArgs,
                               const std::filesystem::path& dir, double timeoutSeconds = 30) {
    namespace fs = std::filesystem;
    ReplayRun run;
    Background replay(
        simProgram,
        {"--replay", fs::absolute(recording).string(), "--timeout", std::to_string(timeoutSeconds)},
        dir);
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
        run.kelvra = test::run({.program = kelvraProgram,
                                .args = std::move(kelvraArgs),
                                .env = {{"KELVRA_VBUS", bus}},
                                .dir = dir});
    }
    run.replayExit =
        replay.wait(std::chrono::seconds(static_cast<long long>(std::ceil(timeoutSeconds)) + 10));
    run.replayOut = replay.out();
    run.replayErr = replay.err();
    return run;
}

}  // namespace kelvra::test
