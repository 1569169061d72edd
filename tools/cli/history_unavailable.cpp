// The Windows build keeps no update history (it has no SQLite): kelvra.exe history says so,
// and updates run as they always did.
#include <CLI/CLI.hpp>

#include <memory>

#include "tools/cli/cli.h"
#include "tools/cli/codes.h"
#include "tools/cli/output.h"

namespace kelvra::cli {

void recordHistory(const std::string&) {}
HistoryCounts historyCounts() { return {}; }
void keepSendingHistory() {}

void addHistoryCommand(CLI::App& app, Registry& registry) {
    CLI::App* cmd = app.add_subcommand(
        "history", "The update history (not kept by this Windows build: it records nothing).");
    cmd->allow_extras();
    registry.add(cmd, [] {
        return reportProblem("history", kExitFailed,
                             "this Windows build of kelvra keeps no update history",
                             "the Linux kelvra and flashmere keep it");
    });
}

}  // namespace kelvra::cli
