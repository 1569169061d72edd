// kelvra update: the updater's sequence through its core (one logger, or every attached logger
// at once with --all, one thread and one dialog each), with the result, its meaning and the
// flight log's path.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "VxBrenloUpdate.h"
#include "VxKelvraCom.h"
#include "app/catalogue.h"
#include "app/flashmere.h"
#include "app/port_report.h"
#include "app/update_dialog.h"
#include "common/ports.h"
#include "platform/hostos/paths.h"
#include "platform/system.h"
#include "tools/cli/cli.h"
#include "tools/cli/codes.h"
#include "tools/cli/output.h"
#include "tools/cli/signals.h"
#include "tools/cli/update_face.h"

namespace kelvra::cli {
namespace {

namespace fs = std::filesystem;

struct UpdateArgs {
    int port = 0;
    bool all = false;
    std::string firmware;
    bool noVerify = false;
    bool setClock = false;
    bool noSetClock = false;
};

// The firmware as the user named it (the engine works on a private copy).
std::string g_shownFirmware;

// One logger's run: the core's outcome, the port and the time it took.
struct RunResult {
    int port = 0;
    app::RunOutcome outcome;
    std::chrono::milliseconds took{0};
    bool ran() const {
        return outcome.step == app::RunStep::Engine || outcome.step == app::RunStep::ModeSwitch ||
               outcome.step == app::RunStep::Cancel;
    }
};

// The firmware the update takes: the given file, else Tessiv.hex in the current folder, beside
// the program, or in the updater's installed folder. Only a simulated logger also takes the
// sample (`sample` says so: built beside the program, or installed), which is made-up code that
// must never reach a real logger.
// A current folder that was removed under the shell has no path: a relative name then stays as
// given (and cannot be read), and the search skips that folder.
std::string findFirmware(const std::string& given, bool& sample) {
    // The name is 8-bit text as the libraries take it (the ANSI code page on Windows), and so is
    // the answer; std::filesystem sees it only in the system's own form.
    std::error_code ec;
    if (!given.empty()) {
        const fs::path path = hostos::systemPath(given);
        if (path.empty()) return {};
        const fs::path absolute = fs::absolute(path, ec);
        return ec ? given : hostos::libraryPath(absolute);
    }
    const std::string name = "Tessiv.hex";
    const fs::path program = hostos::systemPath(platform::hostProgramDir());
    std::vector<fs::path> dirs = {program, program / ".." / "lib" / "kelvra" / "flashmere"};
    if (const fs::path here = fs::current_path(ec); !ec) dirs.insert(dirs.begin(), here);
    const std::size_t found = dirs.size();
    if (simulating()) {
        dirs.push_back(program / "flashmere-sample");
        dirs.push_back(program / ".." / "share" / "kelvra" / "examples");
        dirs.push_back(program / ".." / "lib" / "kelvra" / "flashmere" / "flashmere-sample");
    }
    for (std::size_t i = 0; i < dirs.size(); ++i) {
        sample = i >= found;
        if (fs::is_regular_file(dirs[i] / name, ec))
            return hostos::libraryPath(fs::weakly_canonical(dirs[i] / name, ec));
    }
    return {};
}

// The version from UpDateMng.txt beside the firmware, read as the updater's title reader reads
// it: a regular file, at most 1 MiB of it (a link to /dev/zero or a huge file is no version file).
std::string firmwareVersion(const std::string& firmware) {
    constexpr std::size_t kMaxVersionFile = 1 << 20;
    const fs::path path = hostos::systemPath(firmware).parent_path() / "UpDateMng.txt";
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return {};
    std::ifstream file(path, std::ios::binary);
    if (!file) return {};
    std::string contents(kMaxVersionFile, '\0');
    file.read(contents.data(), static_cast<std::streamsize>(contents.size()));
    contents.resize(static_cast<std::size_t>(file.gcount()));
    const std::string version = app::toUtf8(app::VersionFromFile(contents));
    // One line of the title, not a page.
    return version.size() > 80 ? version.substr(0, 80) + "..." : version;
}

// One run of the dialog's Update command on the calling thread.
RunResult runOne(Board& board, std::size_t slot, int port, bool discovered, const UpdateArgs& a,
                 const std::string& firmware, Reply clock) {
    RunResult result;
    TerminalFace face(board, slot, clock);
    face.setPort(port);
    app::UpdateDialog dialog(face, face);
    if (discovered) {
        dialog.Adapter().SetDiscoveredPort(port);
    } else {
        dialog.Adapter().SetPort(port);
    }
    // The core copies the firmware into a private folder and gives the engine that copy.
    dialog.Adapter().SetFirmwareFile(hostos::systemPath(firmware));
    dialog.Adapter().SetVerify(!a.noVerify);
    dialog.OnInitDialog();
    face.start();
    const auto start = std::chrono::steady_clock::now();
    {
        TimerPump pump(dialog, face);
        dialog.OnUpdate();
    }
    result.took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    result.outcome = dialog.Outcome();
    result.port = result.outcome.port > 0 ? result.outcome.port : port;
    return result;
}

Library libraryOf(const RunResult& r) {
    return r.outcome.step == app::RunStep::ModeSwitch ? Library::ModeSwitch : Library::Engine;
}

Json resultEvent(const RunResult& r, const std::string& firmware) {
    const app::RunOutcome& o = r.outcome;
    Json j = commandResult("update", r.port, o.code, o.Succeeded());
    j.add("step", app::RunStepName(o.step))
        .add("library", libraryName(libraryOf(r)))
        .add("meaning", outcomeMeaning(r.outcome))
        .add("cancelled", o.cancelled)
        .add("verified", o.step == app::RunStep::Engine && !o.verifySkipped)
        .add("firmware_may_be_incomplete", o.FirmwareMayBeIncomplete())
        .add("clock", clockName(o.clock))
        .add("firmware", g_shownFirmware)
        .add("flight_log", pathText(o.flightLog))
        .add("seconds", static_cast<long long>(r.took.count() / 1000));
    if (const std::string advice = outcomeAdvice(o); !advice.empty()) j.add("advice", advice);
    const std::string check = simulatedFlashCheck(r.port, firmware);
    if (!check.empty()) j.add("simulated_flash_matches", check.rfind("holds", 0) == 0);
    return j;
}

// Whether the command library sees a logger on `port` (0: on any port). It lists a port that
// another program holds, which the engine's discovery leaves out.
bool loggerListed(int port) {
    std::array<unsigned char, kPortTableSize> flags{};
    if (VxKelvraCom_IsConnect(flags.data(), static_cast<int>(flags.size())) <= 0) return false;
    if (port <= 0) return true;
    return port <= kHighestCom && flags[static_cast<std::size_t>(port - 1)] != 0;
}

// The loggers the command library lists beside `found` (the engine's discovery) whose port
// another program holds: the engine leaves those out.
std::vector<int> heldPorts(const std::vector<int>& found) {
    std::array<unsigned char, kPortTableSize> flags{};
    std::vector<int> held;
    if (VxKelvraCom_IsConnect(flags.data(), static_cast<int>(flags.size())) <= 0) return held;
    for (int port = 1; port <= kHighestCom; ++port) {
        if (!flags[static_cast<std::size_t>(port - 1)] ||
            std::find(found.begin(), found.end(), port) != found.end())
            continue;
        if (app::AskPort(port).Held()) held.push_back(port);
    }
    return held;
}

// The exit code and report of one run that did not succeed.
int reportRun(const RunResult& r) {
    const app::RunOutcome& o = r.outcome;
    if (o.cancelled || (interrupted() && o.step == app::RunStep::Engine)) {
        reportProblem("update", kExitInterrupted,
                      "COM" + std::to_string(r.port) + ": " + outcomeMeaning(r.outcome),
                      outcomeAdvice(r.outcome));
        return kExitInterrupted;
    }
    switch (o.step) {
        case app::RunStep::FirmwareCheck:
            return reportProblem("update", kExitFile, "the firmware cannot be used: " + o.detail,
                                 "give a Tessiv firmware file (.hex or .bin) with --firmware; the "
                                 "logger was not touched");
        case app::RunStep::NoLogger:
            if (o.blocked == app::RunOutcome::Blocked::NoPortAccess)
                return reportProblem("update", kExitPortBusy,
                                     "the Tessiv logger's port " + o.node +
                                         " cannot be opened: this user has no permission",
                                     permissionAdvice(o.node));
            if (o.blocked == app::RunOutcome::Blocked::NoLatchAccess)
                return reportProblem(
                    "update", kExitPortBusy,
                    "COM" + std::to_string(o.port) + ": the bridge's USB device " + o.node +
                        ", which switches the logger into rewrite mode, cannot be opened: this "
                        "user has no permission; the logger was not touched",
                    permissionAdvice(o.node));
            // Busy only where the logger asked for is held: another port's logger is not it.
            if (o.busy && (o.port <= 0 || loggerListed(o.port)))
                return reportProblem(
                    "update", kExitPortBusy,
                    "the Tessiv logger is busy: another program holds its port",
                    "close the other program (flashmere, another kelvra) and try again");
            return reportProblem(
                "update", kExitNoLogger,
                o.port > 0 ? "no Tessiv logger on COM" + std::to_string(o.port)
                           : "no Tessiv logger is attached",
                "attach the logger by USB and switch it on; `kelvra ports` lists what is found");
        case app::RunStep::SeveralLoggers:
            return reportProblem("update", kExitNoLogger, "more than one Tessiv logger is attached",
                                 "choose one with --port N, or update them all with --all");
        case app::RunStep::ModeSwitch:
        case app::RunStep::Engine:
            return reportFailure("update", libraryOf(r), o.code, r.port);
        case app::RunStep::Cancel:
        case app::RunStep::None:
            break;
    }
    return kExitFailed;
}

// The clock was asked for after a successful update, and every attempt to set it failed.
int reportClockFailure(const RunResult& r) {
    const int code = r.outcome.clockCode;
    return reportProblem("update", kExitFailed,
                         "COM" + std::to_string(r.port) +
                             ": the firmware was updated, but the "
                             "logger's clock was not set (VxKelvraCom result " +
                             std::to_string(code) + ": " +
                             describeCode(Library::DeviceCom, code).meaning + ")",
                         "set it once the logger answers: kelvra --port " + std::to_string(r.port) +
                             " clock set now");
}

int updateOne(const UpdateArgs& a, const std::string& firmware, Reply clock) {
    Board board(1);
    const RunResult r = runOne(board, 0, a.port, false, a, firmware, clock);
    board.finish();
    if (!r.ran()) return reportRun(r);
    out().event(resultEvent(r, firmware));
    const std::string log = pathText(r.outcome.flightLog);
    const std::string label = "COM" + std::to_string(r.port) + ": ";
    if (r.outcome.Succeeded()) {
        out().result(label + "firmware updated from " + g_shownFirmware);
        const std::string check = simulatedFlashCheck(r.port, firmware);
        if (!check.empty()) out().info("Simulated logger's flash " + check + ".");
        if (!log.empty()) out().info("Flight log: " + log);
        return r.outcome.clock == app::ClockResult::Failed ? reportClockFailure(r) : kExitOk;
    }
    if (!log.empty()) out().info("Flight log: " + log);
    if (r.outcome.ProgrammedUnverified())
        return reportProblem("update", kExitUnverified, label + outcomeMeaning(r.outcome),
                             outcomeAdvice(r.outcome));
    return reportRun(r);
}

int updateAll(const UpdateArgs& a, const std::string& firmware, Reply clock) {
    std::array<unsigned short, kPortTableSize> table{};
    const int found = VxBrenloUpdate_ComTable_PID(app::CFlashmere_Kelvra::kProductId, table.data());
    std::vector<int> ports;
    for (int p = 1; p <= kHighestCom && found > 0; ++p)
        if (table[static_cast<std::size_t>(p)]) ports.push_back(p);
    const std::vector<int> held = heldPorts(ports);
    if (ports.empty()) {
        if (!held.empty())
            return reportProblem(
                "update", kExitPortBusy,
                "every attached Tessiv logger is busy: another program holds its port",
                "close the other program (flashmere, another kelvra) and try again");
        // None that discovery lists: the core tells why (none, or one this user may not open).
        return updateOne(a, firmware, clock);
    }
    out().info("Updating " + std::to_string(ports.size()) + " loggers from " + g_shownFirmware);
    Board board(ports.size());
    // A logger another program holds is not updated, and the summary says so: "all" must not
    // read as done while one of them still runs its old firmware.
    std::vector<RunResult> outcomes(ports.size() + held.size());
    for (std::size_t i = 0; i < held.size(); ++i) {
        RunResult& r = outcomes[ports.size() + i];
        r.port = r.outcome.port = held[i];
        r.outcome.step = app::RunStep::NoLogger;
        r.outcome.busy = true;
        r.outcome.blocked = app::RunOutcome::Blocked::Busy;
    }
    std::vector<std::thread> threads;
    // One thread per logger: the engine's run state and the message pump are per thread, and a
    // run that fails or hangs never holds up the others.
    for (std::size_t i = 0; i < ports.size(); ++i)
        threads.emplace_back(
            [&, i] { outcomes[i] = runOne(board, i, ports[i], true, a, firmware, clock); });
    for (std::thread& t : threads) t.join();
    board.finish();

    int failed = 0, unverified = 0;
    std::string table_text = "\nport   result  time  meaning\n";
    std::string results = "[";
    for (const RunResult& r : outcomes) {
        const bool ok = r.outcome.Succeeded();
        if (r.outcome.ProgrammedUnverified())
            ++unverified;
        else if (!ok)
            ++failed;
        const std::string meaning = r.outcome.blocked != app::RunOutcome::Blocked::None
                                        ? "not run: " + outcomeMeaning(r.outcome)
                                    : !r.ran() && r.outcome.step != app::RunStep::FirmwareCheck
                                        ? "not run (port vanished or busy)"
                                    : ok ? "updated"
                                         : outcomeMeaning(r.outcome);
        char row[160];
        std::snprintf(row, sizeof row, "COM%-3d %6d %4llds  %s\n", r.port,
                      r.ran() ? r.outcome.code : 0, static_cast<long long>(r.took.count() / 1000),
                      meaning.c_str());
        table_text += row;
        out().event(resultEvent(r, firmware));
        if (results.size() > 1) results += ",";
        results += Json()
                       .add("port", r.port)
                       .add("code", r.outcome.code)
                       .add("ok", ok)
                       .add("firmware_may_be_incomplete", r.outcome.FirmwareMayBeIncomplete())
                       .str();
    }
    const int updated = static_cast<int>(outcomes.size()) - failed - unverified;
    out().result(table_text + std::to_string(updated) + " of " + std::to_string(outcomes.size()) +
                 " loggers updated" +
                 (unverified ? ", " + std::to_string(unverified) + " programmed, not verified"
                             : std::string()) +
                 ".");
    int clockFailed = 0;
    for (const RunResult& r : outcomes) {
        if (r.outcome.clock == app::ClockResult::Failed) {
            ++clockFailed;
            reportClockFailure(r);
        }
        if (r.outcome.Succeeded() || !r.ran()) continue;
        if (const std::string advice = outcomeAdvice(r.outcome); !advice.empty())
            out().result("COM" + std::to_string(r.port) + ": " + advice);
        const std::string log = pathText(r.outcome.flightLog);
        if (!log.empty()) out().result("COM" + std::to_string(r.port) + ": flight log " + log);
    }
    const int exit = interrupted() ? kExitInterrupted
                     : failed      ? kExitSomeFailed
                     : unverified  ? kExitUnverified
                     : clockFailed ? kExitFailed
                                   : kExitOk;
    out().event(Json()
                    .add("event", "summary")
                    .add("command", "update")
                    .add("loggers", static_cast<int>(outcomes.size()))
                    .add("updated", updated)
                    .add("unverified", unverified)
                    .add("failed", failed)
                    .addRaw("results", results + "]")
                    .add("exit", exit));
    return exit;
}

int runUpdate(const UpdateArgs& a) {
    bool sample = false;
    const std::string firmware = findFirmware(a.firmware, sample);
    if (firmware.empty())
        return reportProblem("update", kExitFile,
                             "no firmware file: Tessiv.hex is neither here nor beside the program",
                             "give the firmware with --firmware FILE");
    // What a person reads: UTF-8, whatever the code page of the name.
    const std::string shown = pathText(hostos::systemPath(firmware));
    std::error_code ec;
    const fs::path file = hostos::systemPath(firmware);
    if (!fs::is_regular_file(file, ec) || !std::ifstream(file, std::ios::binary))
        return reportProblem("update", kExitFile, "cannot read the firmware file " + shown,
                             "check the path and its permissions");
    if (a.all && a.port > 0)
        return reportProblem("update", kExitUsage, "--all and --port exclude each other");
    const std::string version = firmwareVersion(firmware);
    out().info("Firmware: " + shown + (version.empty() ? "" : " (version " + version + ")"));
    if (sample)
        out().info(
            "No firmware given: the simulated loggers take the sample firmware, made-up "
            "code for trying kelvra (--firmware FILE names a real one)");
    const Reply clock = a.setClock     ? Reply::Yes
                        : a.noSetClock ? Reply::No
                        : a.all        ? Reply::No
                                       : Reply::Ask;
    g_shownFirmware = shown;
    recordHistory(a.all ? "kelvra update --all" : "kelvra update");
    return a.all ? updateAll(a, firmware, clock) : updateOne(a, firmware, clock);
}

}  // namespace

void addUpdateCommand(CLI::App& app, Registry& registry) {
    auto args = std::make_shared<UpdateArgs>();
    CLI::App* cmd = app.add_subcommand(
        "update",
        "Update a logger's firmware: the one-logger check, the switch into rewrite mode (a busy "
        "logger is refused), programming and verify, the result and the flight log's path, then "
        "the offer to set the logger's clock. A progress bar on a terminal, plain lines "
        "otherwise.");
    cmd->add_option("-p,--port", args->port,
                    "COM number of the logger to update (default: the one attached logger)")
        ->check(CLI::Range(1, kHighestCom));
    cmd->add_flag("-a,--all", args->all,
                  "update every attached logger at once, one line each, and print a summary table");
    cmd->add_option("-f,--firmware", args->firmware,
                    "firmware file (.hex or .bin; default: Tessiv.hex here, beside kelvra or the "
                    "updater's folder)");
    cmd->add_flag("--no-verify", args->noVerify,
                  "skip the verify pass after programming: the logger is left programmed but not "
                  "verified and does not start its firmware until an update with verify runs "
                  "(exit 7, no clock offer)");
    auto* yes = cmd->add_flag(
        "--set-clock", args->setClock,
        "after a successful update set the logger's clock to this computer's, without asking");
    cmd->add_flag("--no-set-clock", args->noSetClock, "do not offer to set the clock")
        ->excludes(yes);
    cmd->footer(
        "Without --set-clock the clock question is asked on a terminal and answered No elsewhere.");
    registry.add(cmd, [args] { return runUpdate(*args); });
}

}  // namespace kelvra::cli
