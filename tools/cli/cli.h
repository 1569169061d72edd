// Shared pieces of the kelvra command-line tool: the session's output (terminal text, JSON
// events), result-code texts and exit codes, logger selection, and the subcommands' registration.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json_text.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace kelvra::cli {

// Exit codes; the table below is what --help and the man page print.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNoLogger = 3;
inline constexpr int kExitPortBusy = 4;
inline constexpr int kExitFile = 5;
inline constexpr int kExitSomeFailed = 6;
inline constexpr int kExitUnverified = 7;
inline constexpr int kExitInterrupted = 130;
struct ExitCode {
    int code;
    const char* meaning;
};
const std::vector<ExitCode>& exitCodes();

// Which library a result code came from: the same number means different things in each.
enum class Library { Engine, ModeSwitch, DeviceCom };
struct CodeInfo {
    std::string meaning;  // the code in words
    std::string advice;   // what to do; empty when there is nothing particular
    int exit = kExitFailed;
};
CodeInfo describeCode(Library library, int code);
const char* libraryName(Library library);
// An unknown status (-10) from an exchange with the logger on `port` (device command library or
// mode switch) that is the logger's line echoing the request: the logger is held in its
// bootloader (an update killed or cut short), and an update releases it. The line is probed.
bool heldInBootloader(Library library, int code, int port);
inline constexpr const char* kHeldInBootloader =
    "the logger's line echoes the request: it is held in its bootloader (an update was killed "
    "or cut short)";
std::string heldInBootloaderAdvice(int port);

// One JSON object on one line, fields in the order added; text that is not UTF-8 follows the
// toolkit's one rule (common/json_text.h).
class Json {
public:
    Json& add(std::string_view key, std::string_view value);
    Json& add(std::string_view key, const char* value) { return add(key, std::string_view(value)); }
    Json& add(std::string_view key, long long value);
    Json& add(std::string_view key, int value) { return add(key, static_cast<long long>(value)); }
    Json& add(std::string_view key, unsigned value) {
        return add(key, static_cast<long long>(value));
    }
    Json& add(std::string_view key, bool value);
    Json& addRaw(std::string_view key, std::string_view json);  // an array or object as written
    std::string str() const { return jsonText(value_); }

private:
    JsonValue value_ = JsonValue::object();
};
std::string jsonString(std::string_view text);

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

// The session's output. Human text goes to standard output (errors to standard error); with
// --json, standard output carries only JSON objects, one a line. Safe from several threads.
class Printer {
public:
    void configure(const Options& o, bool stdoutTerminal, bool stdinTerminal);
    bool json() const { return json_; }
    bool quiet() const { return quiet_; }
    bool terminal() const { return terminal_; }        // standard output is a terminal
    bool interactive() const { return interactive_; }  // questions can be asked
    std::mutex& mutex() { return mutex_; }

    void info(const std::string& line);    // progress and notes: not with --quiet or --json
    void result(const std::string& line);  // the command's answer: not with --json
    void event(const Json& object);        // with --json only
    void error(const std::string& text);   // always, to standard error
    // Raw text to standard output while the caller holds mutex() (progress bars).
    void rawLocked(const std::string& text);

private:
    std::mutex mutex_;
    bool json_ = false, quiet_ = false, terminal_ = false, interactive_ = false;
};
Printer& out();

// The end of the session's output: flushes and closes standard output. Any write to it that
// failed (a full disk, a closed pipe) is said on standard error, and an `exit` of 0 becomes
// kExitFile: a result that did not reach its reader is no success. Returns the exit code.
int finishOutput(int exit);

// The start of a command's one "result" event under --json: event, command, the logger's port
// (left out for 0: no logger), code and ok. The command adds its own fields after these.
Json commandResult(std::string_view command, int port = 0, int code = 0, bool ok = true);

// Reports a failed library call: the code, its meaning, what to do and the platform's last
// error text, as text or as a JSON "error" event. Returns the exit code.
int reportFailure(const std::string& command, Library library, int code, int port = 0);
// Reports a failure that has no library code (a file, a bad argument). Returns `exit`.
int reportProblem(const std::string& command, int exit, const std::string& message,
                  const std::string& advice = {});

// What to do about a device node this user may not open: kelvra doctor's advice (the udev rule,
// the node's group).
std::string permissionAdvice(const std::string& node);

// A warning for the person and for scripts, said once where it is raised: "kelvra: " + text on
// standard error, and under --json a "warning" event (its `warning` names the kind; `path` where
// there is one).
void warn(std::string_view kind, const std::string& path, const std::string& text);

// The virtual bus folder $KELVRA_VBUS names (left exported from kelvra-sim, say): while it is set
// the libraries see only its simulated loggers, never an attached one. Empty when unset.
std::string virtualBusFromEnvironment();

// The platform's text of the calling thread's last operating-system error (empty: none).
std::string platformErrorText();

// Ctrl-C: the first one asks the running operation to stop through the libraries' cancel; a
// second one ends the program.
void installInterruptHandler();
bool interrupted();

// The logger a device command talks to: the one attached logger, or --port N.
struct Target {
    int port = 0;
    unsigned deviceId = 0;
    unsigned short modelCode = 0;
};
// Chooses the port (requested 0: the one attached logger). Returns 0 or an exit code (reported).
int choosePort(const std::string& command, int requested, int& port);
// Chooses the port and identifies the logger on it (its device id). 0 or an exit code.
int connectLogger(const std::string& command, int requested, Target& target);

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

// Small shared helpers.
std::string hexBytes(const std::uint8_t* bytes, std::size_t count);
std::string hexDump(const std::uint8_t* bytes, std::size_t count);
// A named pipe or a device takes the bytes in place; waiting for its reader ends on a stop signal.
bool writeFileAtomically(const std::string& path, const std::uint8_t* bytes, std::size_t count,
                         std::string& error);
// Whether writeFileAtomically could write `path` now, tried before a long download so that its
// data are not lost at the end; the reason in `error` when not.
bool canWriteFile(const std::string& path, std::string& error);
// Reads a file (or a pipe) whole, but at most `limit` + 1 bytes: more than `limit` means too
// large for the caller, and /dev/zero or a huge file never takes the memory.
// A pipe (or a named one still without a writer) is waited for as long as it takes, but a stop
// signal ends the wait: false then, and readFailureExit() says 130.
bool readWholeFile(const std::string& path, std::size_t limit, std::vector<std::uint8_t>& bytes,
                   std::string& error);
// The exit code of a readWholeFile or writeFileAtomically that failed: a file problem, or
// interrupted (a stop signal while it waited for a named pipe's other end).
int fileFailureExit();
// Runs `work`, a wait no signal interrupts (a named pipe's open, a pipe's read or write), on a
// thread of its own: true once it finished; false as soon as a stop signal came (the thread is
// abandoned and ends with the program, so `work` must own what it touches). `waiting`, when
// given, is said once the wait takes longer than a moment.
bool untilDoneOrStopped(std::function<void()> work, const std::string& waiting = {});

}  // namespace kelvra::cli
