// The commands that read Linux's device tree (doctor, station), where there is none: the Windows
// build takes them, so that a script gets the same answer everywhere, and says they are not here.
#include <CLI/CLI.hpp>

#include "tools/cli/cli.h"
#include "tools/cli/codes.h"
#include "tools/cli/output.h"

namespace kelvra::cli {
namespace {

void addUnavailable(CLI::App& app, Registry& registry, const char* name, const char* what) {
    CLI::App* cmd = app.add_subcommand(name, std::string(what) + " Linux only.");
    // Whatever follows (the Linux command's options, their values, the names of other commands)
    // is the command's own and gets the same answer; only --help is read.
    cmd->prefix_command();
    cmd->fallthrough(false);
    registry.add(cmd, [cmd, name] {
        // --json among what followed still asks for the answer as JSON.
        for (const std::string& word : cmd->remaining()) {
            if (word == "--") break;
            if (word != "--json" || options().json) continue;
            options().json = true;
            out().configure(options(), false, false);
        }
        return reportProblem(name, kExitUsage, "not available on Windows",
                             "run it on Linux; on Windows Device Manager shows the logger's port");
    });
}

}  // namespace

// Windows names no device node: a port that cannot be opened is held by another program.
std::string permissionAdvice(const std::string&) {
    return "close the other program that holds the port and try again";
}

void addDoctorCommand(CLI::App& app, Registry& registry) {
    addUnavailable(app, registry, "doctor",
                   "Check each step between an attached logger and a run.");
}

void addStationCommand(CLI::App& app, Registry& registry) {
    addUnavailable(app, registry, "station",
                   "A flashing station: update each logger as it is attached.");
}

}  // namespace kelvra::cli
