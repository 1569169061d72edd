// --simulate where there is no simulator (the Windows build: the simulated loggers live on the
// pseudo-terminals of a Linux or other POSIX host).
#include <string>

#include "tools/cli/cli.h"
#include "tools/cli/codes.h"
#include "tools/cli/output.h"

namespace kelvra::cli {

int startSimulation(const Options&) {
    return reportProblem("--simulate", kExitUsage, "not available on Windows",
                         "run kelvra --simulate on Linux, or attach a logger by USB");
}

void stopSimulation() {}

bool simulating() { return false; }

std::string simulatedFlashCheck(int, const std::string&) { return {}; }

}  // namespace kelvra::cli
