// The tool's common header: its global options and the subcommands' registration, with the
// parts that live in their own files (history, --simulate, the man page). What a command uses to
// speak, stop, choose its logger or touch files has its own header beside this one.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace kelvra::cli {

// Global options of every subcommand.
struct Options {
    bool json = false;
    bool quiet = false;
    bool trace = false;
    int simulate = 0;  // simulated loggers; 0: real hardware (or $KELVRA_VBUS)
    bool simPaced = false;
    bool simBridgeFifo = false;
    std::size_t simRecorded = 4096;
    std::vector<int> simFaulty;         // simulated loggers whose verify fails
    bool simCtrlCAtModeSwitch = false;  // a Ctrl-C arrives as a logger takes the mode switch
    std::string lang;                   // "ja", "en" or empty (from the locale)
};
Options& options();

// Subcommands: each adds itself to the app and registers what runs when it was given.
using Runner = std::function<int()>;
struct Registry {
    std::vector<std::pair<CLI::App*, Runner>> commands;
    void add(CLI::App* app, Runner run) { commands.emplace_back(app, std::move(run)); }
};
void addPortsCommand(CLI::App& app, Registry& registry);
void addUpdateCommand(CLI::App& app, Registry& registry);
void addDeviceCommands(CLI::App& app, Registry& registry);
void addDataCommands(CLI::App& app, Registry& registry);
void addToolCommands(CLI::App& app, Registry& registry);
// Linux only (doctor.cpp, station.cpp); the Windows build registers them to say so
// (linux_only_unavailable.cpp).
void addDoctorCommand(CLI::App& app, Registry& registry);
void addStationCommand(CLI::App& app, Registry& registry);
// What to do about a device node this user may not open: kelvra doctor's advice (the udev rule,
// the node's group).
std::string permissionAdvice(const std::string& node);

// The update history (history.cpp; the Windows build keeps none: history_unavailable.cpp). The
// command, the global --history option, and the recorder: from recordHistory on, every run of
// this process leaves a record made by `face`; what cannot be recorded is reported once.
void addHistoryCommand(CLI::App& app, Registry& registry);
void recordHistory(const std::string& face);
struct HistoryCounts {
    bool on = false;
    int written = 0, spooled = 0, lost = 0;
    std::string where;
};
// What this process recorded (sending what waits in the spool first).
HistoryCounts historyCounts();
// For a long-running command (the station): records that wait for a shared database are sent
// while the command runs, as soon as the database answers, not only with the next record.
void keepSendingHistory();

// --simulate (simulation.cpp): starts the simulated loggers on COM1 to COMn and points the
// libraries at them. Returns 0, or an exit code (reported) where there is no simulator.
int startSimulation(const Options& o);
void stopSimulation();
// True while simulated loggers run in this process.
bool simulating();
// With --simulate: whether the simulated logger on `port` holds the firmware's image, as words
// ("holds ..." or "DIFFERS ..."); empty when there is no such logger or image.
std::string simulatedFlashCheck(int port, const std::string& firmware);

// The man page, in roff, from the same help texts as --help.
std::string manPage(const CLI::App& app);
// An option as a person types it, and --help written that way (set before adding subcommands).
std::string optionName(const CLI::Option* o);
void useHelpFormatter(CLI::App& app);

}  // namespace kelvra::cli
