// kelvra update: the updater's sequence through its core (one logger, or every attached logger
// at once with --all, one thread and one dialog each), with the result, its meaning and the
// flight log's path.
#include <CLI/CLI.hpp>

#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "VxBrenloUpdate.h"
#include "app/catalogue.h"
#include "app/flashmere.h"
#include "app/update_dialog.h"
#include "platform/system.h"
#include "tools/cli/cli.h"
#include "tools/cli/update_face.h"

namespace kelvra::cli {
namespace {

namespace fs = std::filesystem;

constexpr int kNoLoggerText = 1000;
constexpr int kSeveralLoggersText = 1001;
constexpr int kNotRun = 1;  // a result no run gives: the dialog ended before the run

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

struct RunOutcome {
    int port = 0;
    int code = kNotRun;
    bool engineRan = false;
    bool several = false;  // the one-logger check found more than one
    std::chrono::milliseconds took{0};
};

// The firmware the update takes: the given file, else Tessiv.hex in the current folder, beside
// the program, or in the updater's installed folder. Only a simulated logger also takes the
// installed sample, which is made-up code that must never reach a real logger.
std::string findFirmware(const std::string& given) {
    if (!given.empty()) return fs::absolute(given).string();
    const std::string name = "Tessiv.hex";
    const fs::path program = platform::hostProgramDir();
    std::vector<fs::path> dirs = {fs::current_path(), program,
                                  program / ".." / "lib" / "kelvra" / "flashmere"};
    if (simulating()) dirs.push_back(program / ".." / "share" / "kelvra" / "examples");
    for (const fs::path& dir : dirs) {
        std::error_code ec;
        if (fs::is_regular_file(dir / name, ec)) return fs::weakly_canonical(dir / name, ec).string();
    }
    return {};
}

// The flight log the engine wrote for this port: beside the program, or in the user's state
// folder when the program's folder cannot take it.
std::string flightLogPath(int port) {
    const std::string name = "FlightMsg_" + std::to_string(port) + ".txt";
    std::string best;
    fs::file_time_type newest{};
    for (const std::string& dir : {platform::hostProgramDir(), platform::userStateDir()}) {
        if (platform::isSystemFolder(dir)) continue;
        std::error_code ec;
        const fs::path p = fs::path(dir) / name;
        const auto t = fs::last_write_time(p, ec);
        if (!ec && (best.empty() || t > newest)) {
            best = p.string();
            newest = t;
        }
    }
    return best;
}

std::string firmwareVersion(const std::string& firmware) {
    std::ifstream file(fs::path(firmware).parent_path() / "UpDateMng.txt", std::ios::binary);
    if (!file) return {};
    std::string contents((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return app::toUtf8(app::VersionFromFile(contents));
}

// One run of the dialog's Update command on the calling thread.
RunOutcome runOne(Board& board, std::size_t slot, int port, bool discovered, const UpdateArgs& a,
                  const std::string& firmware, Reply clock) {
    RunOutcome outcome;
    TerminalFace face(board, slot, clock);
    face.setPort(port);
    app::UpdateDialog dialog(face, face);
    if (discovered) {
        dialog.Adapter().SetDiscoveredPort(port);
    } else {
        dialog.Adapter().SetPort(port);
    }
    // The core copies the firmware into a private folder and gives the engine that copy.
    dialog.Adapter().SetFirmwareFile(fs::path(firmware));
    dialog.Adapter().SetVerify(!a.noVerify);
    dialog.OnInitDialog();
    face.start();
    // The engine leaves its status untouched on a thread that never ran: a stage still -1
    // afterwards says the code came from the mode switch, not the engine.
    int stage = -1;
    int progress = 0;
    const auto start = std::chrono::steady_clock::now();
    {
        TimerPump pump(dialog, face);
        dialog.OnUpdate();
    }
    outcome.took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    VxBrenloUpdate_GetStatus(&stage, &progress);
    outcome.engineRan = stage >= 0;
    outcome.port = dialog.Adapter().Port() > 0 ? dialog.Adapter().Port() : port;
    if (face.runStarted()) {
        outcome.code = dialog.LastResult();
    } else {
        for (const app::Text& t : face.boxes())
            if (t == app::LoadModelText(kSeveralLoggersText)) outcome.several = true;
    }
    return outcome;
}

Library libraryOf(const RunOutcome& o) { return o.engineRan ? Library::Engine : Library::ModeSwitch; }

Json resultEvent(const RunOutcome& o, const std::string& firmware) {
    Json j;
    j.add("event", "result").add("command", "update").add("port", o.port).add("code", o.code)
        .add("ok", o.code == 0).add("library", libraryName(libraryOf(o)))
        .add("meaning", o.code == 0 ? std::string("success") : describeCode(libraryOf(o), o.code).meaning)
        .add("firmware", g_shownFirmware).add("flight_log", flightLogPath(o.port))
        .add("seconds", static_cast<long long>(o.took.count() / 1000));
    const std::string check = simulatedFlashCheck(o.port, firmware);
    if (!check.empty()) j.add("simulated_flash_matches", check.rfind("holds", 0) == 0);
    return j;
}

int updateOne(const UpdateArgs& a, const std::string& firmware, Reply clock) {
    Board board(1);
    const RunOutcome o = runOne(board, 0, a.port, false, a, firmware, clock);
    board.finish();
    if (o.code == kNotRun) {
        return reportProblem("update", kExitNoLogger,
                             o.several ? "more than one Tessiv logger is attached"
                                       : (a.port > 0 ? "no Tessiv logger on COM" + std::to_string(a.port)
                                                     : "no Tessiv logger is attached"),
                             o.several ? "choose one with --port N, or update them all with --all"
                                       : "attach the logger by USB and switch it on; `kelvra ports` lists what is found");
    }
    out().event(resultEvent(o, firmware));
    const std::string log = flightLogPath(o.port);
    if (o.code == 0) {
        out().result("COM" + std::to_string(o.port) + ": firmware updated from " + g_shownFirmware);
        const std::string check = simulatedFlashCheck(o.port, firmware);
        if (!check.empty()) out().info("Simulated logger's flash " + check + ".");
        if (!log.empty()) out().info("Flight log: " + log);
        return kExitOk;
    }
    if (!log.empty()) out().info("Flight log: " + log);
    if (interrupted()) {
        reportFailure("update", libraryOf(o), o.code, o.port);
        return kExitInterrupted;
    }
    return reportFailure("update", libraryOf(o), o.code, o.port);
}

int updateAll(const UpdateArgs& a, const std::string& firmware, Reply clock) {
    std::array<unsigned short, 256> table{};
    const int found = VxBrenloUpdate_ComTable_PID(app::CFlashmere_Kelvra::kProductId, table.data());
    std::vector<int> ports;
    for (int p = 1; p < 256 && found > 0; ++p)
        if (table[static_cast<std::size_t>(p)]) ports.push_back(p);
    if (ports.empty())
        return reportProblem("update", kExitNoLogger, "no Tessiv logger is attached (or every one is busy)",
                             "attach the loggers by USB; `kelvra ports` lists what is found");
    out().info("Updating " + std::to_string(ports.size()) + " loggers from " + g_shownFirmware);
    Board board(ports.size());
    std::vector<RunOutcome> outcomes(ports.size());
    std::vector<std::thread> threads;
    // One thread per logger: the engine's run state and the message pump are per thread, and a
    // run that fails or hangs never holds up the others.
    for (std::size_t i = 0; i < ports.size(); ++i)
        threads.emplace_back([&, i] { outcomes[i] = runOne(board, i, ports[i], true, a, firmware, clock); });
    for (std::thread& t : threads) t.join();
    board.finish();

    int failed = 0;
    std::string table_text = "\nport   result  time  meaning\n";
    std::string results = "[";
    for (const RunOutcome& o : outcomes) {
        if (o.code != 0) ++failed;
        const std::string meaning = o.code == kNotRun ? "not run (port vanished or busy)"
                                    : o.code == 0     ? "updated"
                                                      : describeCode(libraryOf(o), o.code).meaning;
        char row[160];
        std::snprintf(row, sizeof row, "COM%-3d %6d %4llds  %s\n", o.port, o.code == kNotRun ? 0 : o.code,
                      static_cast<long long>(o.took.count() / 1000), meaning.c_str());
        table_text += row;
        out().event(resultEvent(o, firmware));
        if (results.size() > 1) results += ",";
        results += Json().add("port", o.port).add("code", o.code).add("ok", o.code == 0).str();
    }
    out().result(table_text + std::to_string(ports.size() - static_cast<std::size_t>(failed)) + " of " +
                 std::to_string(ports.size()) + " loggers updated.");
    for (const RunOutcome& o : outcomes) {
        if (o.code == 0 || o.code == kNotRun) continue;
        const CodeInfo info = describeCode(libraryOf(o), o.code);
        if (!info.advice.empty()) out().result("COM" + std::to_string(o.port) + ": " + info.advice);
        const std::string log = flightLogPath(o.port);
        if (!log.empty()) out().result("COM" + std::to_string(o.port) + ": flight log " + log);
    }
    const int exit = interrupted() ? kExitInterrupted : failed ? kExitSomeFailed : kExitOk;
    out().event(Json().add("event", "summary").add("command", "update").add("loggers", static_cast<int>(ports.size()))
                    .add("failed", failed).addRaw("results", results + "]").add("exit", exit));
    return exit;
}

int runUpdate(const UpdateArgs& a) {
    const std::string firmware = findFirmware(a.firmware);
    if (firmware.empty())
        return reportProblem("update", kExitFile, "no firmware file: Tessiv.hex is neither here nor beside the program",
                             "give the firmware with --firmware FILE");
    std::error_code ec;
    if (!fs::is_regular_file(firmware, ec) || !std::ifstream(firmware, std::ios::binary))
        return reportProblem("update", kExitFile, "cannot read the firmware file " + firmware,
                             "check the path and its permissions");
    if (a.all && a.port > 0)
        return reportProblem("update", kExitUsage, "--all and --port exclude each other");
    const std::string version = firmwareVersion(firmware);
    out().info("Firmware: " + firmware + (version.empty() ? "" : " (version " + version + ")"));
    const Reply clock = a.setClock ? Reply::Yes : a.noSetClock ? Reply::No : a.all ? Reply::No : Reply::Ask;
    g_shownFirmware = firmware;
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
    cmd->add_option("-p,--port", args->port, "COM number of the logger to update (default: the one attached logger)");
    cmd->add_flag("-a,--all", args->all, "update every attached logger at once, one line each, and print a summary table");
    cmd->add_option("-f,--firmware", args->firmware,
                    "firmware file (.hex or .bin; default: Tessiv.hex here, beside kelvra or the updater's folder)");
    cmd->add_flag("--no-verify", args->noVerify, "skip the verify pass after programming");
    auto* yes = cmd->add_flag("--set-clock", args->setClock, "after a successful update set the logger's clock to this computer's, without asking");
    cmd->add_flag("--no-set-clock", args->noSetClock, "do not offer to set the clock")->excludes(yes);
    cmd->footer("Without --set-clock the clock question is asked on a terminal and answered No elsewhere.");
    registry.add(cmd, [args] { return runUpdate(*args); });
}

}  // namespace kelvra::cli
