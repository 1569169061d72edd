// One recorded session as a test: replays the recording with kelvra-sim and runs kelvra with the
// recorded arguments against it. Passes when the replay is green: kelvra sent the recorded bytes
// and latch requests, in their turn, and closed its ports. Prints both programs' output.
#include <cstdio>
#include <iostream>

#include "tests/tools/cli/replay_session.h"
#include "tests/common/scoped.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: run_session RECORDING\n";
        return 2;
    }
    namespace fs = std::filesystem;
    const fs::path recording = fs::absolute(argv[1]);
    kelvra::sim::SessionError error;
    const auto session = kelvra::sim::readSessionFile(recording.string(), error);
    if (!session) {
        std::cerr << recording.string() << " line " << error.line << ": " << error.message << "\n";
        return 1;
    }
    kelvra::test::TempDir dir("kelvra-session");
    std::vector<std::string> args;
    try {
        args = kelvra::test::replayArguments(KELVRA_CLI, session->args, recording.parent_path(),
                                             dir.path());
    } catch (const kelvra::test::SessionRefused& refused) {
        std::cerr << recording.string() << ": refused: " << refused.what() << "\n";
        return 1;
    }
    kelvra::test::EnvVar noBus("KELVRA_VBUS", std::nullopt);
    const auto run =
        kelvra::test::replaySession(KELVRA_SIM, KELVRA_CLI, recording, args, dir.path());
    std::cout << "kelvra";
    for (const auto& arg : args) std::cout << " " << kelvra::test::shellQuote(arg);
    std::cout << "\n  exit " << run.kelvra.exit << "\n"
              << run.kelvra.out << run.kelvra.err << "kelvra-sim --replay\n  exit "
              << run.replayExit << "\n"
              << run.replayOut << run.replayErr;
    return run.replayExit == 0 ? 0 : 1;
}
