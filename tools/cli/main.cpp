// kelvra: every operation of the Kelvra libraries from a terminal, the firmware update through
// the updater's own core, simulated loggers for trying it without hardware.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "KelvraPlatform.h"
#include "app/builtin_resources.h"
#include "app/catalogue.h"
#include "common/ports.h"
#include "platform/hostos/language.h"
#include "platform/hostos/terminal.h"
#include "platform/hostos/trace_receiver.h"
#include "platform/system.h"
#include "tools/cli/cli.h"
#include "tools/cli/codes.h"
#include "tools/cli/logger_choice.h"
#include "tools/cli/output.h"
#include "tools/cli/signals.h"
#include "tools/trace/record.h"

namespace kelvra::app {
extern const char kEnglishScript[];
extern const std::size_t kEnglishScriptSize;
}  // namespace kelvra::app

namespace kelvra::cli {

// The one settings object of the process, made on the first call and returned by reference. run()
// binds the command-line options straight to its fields, so they are final only once parsing has
// succeeded.
Options& options() {
    static Options o;
    return o;
}

namespace {

constexpr const char* kVersion = "0.1.0";
// The longest wait of one receive before the trace thread looks at stop_ again, and so also about
// the longest time the end of a quiet trace takes.
constexpr std::chrono::milliseconds kTracePoll{100};

// The English catalogue, read once from the script compiled into the program.
const app::ResourceModule* englishResources() {
    // A script that does not parse leaves this empty for good: each later call returns null
    // without reading again. As a static, the module outlives every pointer handed out.
    static const auto module =
        app::readResourceScript({app::kEnglishScript, app::kEnglishScriptSize});
    return module ? &*module : nullptr;
}

void chooseLanguage(const std::string& lang) {
    // Only an empty choice asks the system. Otherwise `ja` means Japanese and anything else
    // English; the check on --lang lets no third value through.
    const bool japanese = lang.empty() ? hostos::systemLanguageIsJapanese() : lang == "ja";
    const app::ResourceModule* module = japanese ? &app::BuiltinResources() : englishResources();
    // An English script that could not be read falls back to the built-in module, so a null module
    // is never set.
    app::setResourceModule(module != nullptr ? module : &app::BuiltinResources());
}

// --trace: the libraries' frames, received in-process and printed to standard error.
class TracePrinter {
public:
    // Only the Ok case starts a thread. In the two others the reason is printed, thread_ stays
    // unjoinable and the session runs on without a trace.
    TracePrinter() {
        platform::requestTrace(true);
        const std::string path = platform::traceAddress();
        switch (receiver_.open(path)) {
            case hostos::TraceReceiver::Opened::Ok:
                // The thread works on this object through `this`, so the object must stay at its
                // address until the destructor has joined the thread.
                thread_ = std::thread([this] { run(); });
                break;
            case hostos::TraceReceiver::Opened::OtherMonitorLive:
                out().error("kelvra: the trace goes to the kelvra-trace already listening on " +
                            path);
                break;
            case hostos::TraceReceiver::Opened::Failed:
                out().error("kelvra: cannot receive the trace: " + receiver_.error());
                break;
        }
    }
    ~TracePrinter() {
        // Set before the join: run() has no other way out of its loop, so a join without it would
        // wait forever.
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    void run() {
        for (;;) {
            // Read before the receive, so that an empty receive after the stop proves the queue is
            // drained. If stop_ is set during a 100 ms wait, that pass still counts as not the
            // last; the next one reads true, takes what is queued with a wait of 0 and returns at
            // the first empty receive.
            const bool last = stop_.load();
            auto datagram = receiver_.receive(last ? std::chrono::milliseconds{0} : kTracePoll);
            if (!datagram) {
                if (last) return;
                continue;
            }
            // A datagram that does not decode as a record is dropped without a message, and the
            // loop goes on to the next.
            if (const auto record = trace::DecodeRecord(*datagram))
                out().error("trace " + trace::FormatRecord(*record));
        }
    }
    hostos::TraceReceiver receiver_;
    std::thread thread_;
    // Atomic because the destroying thread writes it while the trace thread reads it.
    std::atomic<bool> stop_{false};
};

// --record FILE: the session's line traffic into FILE, for as long as kelvra runs. The header
// names the arguments without --record itself, so a replay runs the same commands.
class SessionRecording {
public:
    // 0, or the exit code of a file that cannot be created (reported).
    int start(const std::string& file, int argc, char** argv) {
        // The arguments as the header will show them, without the program's name: `kelvra --record
        // s.jsonl --json update` leaves `--json update`.
        std::vector<const char*> args;
        for (int i = 1; i < argc; ++i) {
            const std::string_view arg = argv[i];
            // After `--` nothing is an option any more, so the rest is copied as it stands, the
            // `--` included, even a word that reads --record.
            if (arg == "--") {
                for (; i < argc; ++i) args.push_back(argv[i]);
                break;
            }
            if (arg == "--record") {
                // Steps over the file name too, which is the next argument in this form; the form
                // with `=` is a single word and is dropped whole below.
                ++i;
                continue;
            }
            if (arg.starts_with("--record=")) continue;
            args.push_back(argv[i]);
        }
        // A named pipe's open waits for its reader: a stop signal ends that wait too.
        struct Start {
            std::string file;
            std::vector<std::string> args;
            int result = KELVRA_RECORD_CANNOT_CREATE;
            std::string error;
        };
        // Shared with the work below, which holds its own reference and its own copies of the
        // strings. It therefore needs nothing of this stack frame should start() return on an
        // interrupt while the open still blocks.
        const auto call = std::make_shared<Start>();
        call->file = file;
        call->args.assign(args.begin(), args.end());
        if (!untilDoneOrStopped(
                [call] {
                    // The pointers lead into call->args, which nobody changes from here on, so
                    // they stay valid for the whole call.
                    std::vector<const char*> list;
                    for (const std::string& arg : call->args) list.push_back(arg.c_str());
                    call->result =
                        KelvraPlatform_StartRecording(call->file.c_str(), "kelvra", kVersion,
                                                      static_cast<int>(list.size()), list.data());
                    // The error text belongs to the thread that made the call, so it is fetched
                    // here, within the work, and carried back in the shared state.
                    if (call->result != KELVRA_RECORD_OK)
                        call->error = KelvraPlatform_LastErrorText();
                },
                "Waiting for a reader of " + file + " (--record; Ctrl-C ends the wait)"))
            return reportProblem("kelvra", kExitInterrupted,
                                 "--record: interrupted while waiting for a reader of " + file);
        if (call->result != KELVRA_RECORD_OK)
            return reportProblem("kelvra", kExitFile, "--record: " + call->error);
        // Set only after a successful start: after a failure or an interrupt, stop() and the
        // destructor have nothing to end.
        running_ = true;
        file_ = file;
        return kExitOk;
    }
    // Ends the recording; a file that a failed write cut off (a full disk) is said once: the
    // run's own result stands.
    void stop() {
        // run() calls stop() itself and the destructor calls it again. Clearing the flag first
        // makes the second call do nothing, so the warning cannot come twice.
        if (!running_) return;
        running_ = false;
        if (KelvraPlatform_StopRecording() == KELVRA_RECORD_CUT_OFF)
            warn("recording_stopped", file_,
                 "--record: the recording stopped being written: " +
                     std::string(KelvraPlatform_LastErrorText()));
    }
    // Covers the ways out of run() that do not reach its own stop(), such as a simulation that
    // fails to start.
    ~SessionRecording() { stop(); }

private:
    bool running_ = false;
    std::string file_;
};

std::string exitCodeFooter() {
    std::string s = "Exit codes:\n";
    for (const ExitCode& e : exitCodes()) {
        // snprintf cuts a row at 159 characters, its newline included. With codes of up to three
        // digits that leaves 151 characters for a meaning.
        char row[160];
        std::snprintf(row, sizeof row, "  %3d  %s\n", e.code, e.meaning);
        s += row;
    }
    return s +
           "\nWithout a logger: kelvra --simulate update   (see also: man kelvra)"
           "\nFor a bug report: kelvra --record session.jsonl update   (see: man kelvra-sim)";
}

}  // namespace

// Parses, sets up, runs the chosen commands in turn and returns the exit code. The set-up order
// matters: output settings, interrupt handler, recording, simulation, trace; the last three are
// ended in reverse at the bottom.
int run(int argc, char** argv) {
    CLI::App app{
        "kelvra updates the firmware of Tessiv data loggers and runs every command of the Kelvra "
        "libraries from a terminal: identity, clock, settings, recording, recorded-data download, "
        "slave units, mode switch and latch pins. It works on attached loggers, or on simulated "
        "ones with --simulate.",
        "kelvra"};
    // A subcommand copies this setting and the help formatter from its parent when it is added, so
    // both come before the add calls below. Fallthrough lets a global option follow the command,
    // as in `kelvra update --json`.
    app.fallthrough();
    useHelpFormatter(app);
    // Several commands may follow each other and run in turn on the same loggers, e.g.
    // `kelvra --simulate update --set-clock clock get name`.
    app.require_subcommand(0, 0);
    app.footer(exitCodeFooter());
    Options& o = options();
    bool helpMan = false;
    // `--simulate`, `--simulate 2` and `--simulate=2` all work: the number is optional.
    app.add_option("--simulate", o.simulate,
                   "work on N simulated loggers (COM1 to COMN) started inside kelvra, instead of "
                   "real hardware; "
                   "--simulate alone means one")
        ->expected(0, 1)
        ->default_str("1")
        ->check(CLI::Range(1, kHighestCom))
        ->type_name("[=N]");
    app.add_flag("--json", o.json, "print one JSON object a line: progress events and the result");
    app.add_flag("-q,--quiet", o.quiet, "print only results and errors");
    std::string recordFile;
    // Kept so that the code after parsing can ask whether the option was given at all.
    CLI::Option* recordOption =
        app.add_option(
               "--record", recordFile,
               "record what crosses the line and the latch into FILE, one JSON object a line "
               "(for a bug report, or as a test); kelvra-sim --replay FILE plays it back")
            ->type_name("FILE");
    app.add_flag("--trace", o.trace,
                 "print the device libraries' command frames as they pass (to standard error)");
    app.add_option("--lang", o.lang, "language of the updater's texts (default: from the locale)")
        ->check(CLI::IsMember({"ja", "en"}));
    app.add_flag("--sim-paced", o.simPaced,
                 "simulated loggers take the wire time of their bytes and flash work")
        ->group("Simulator");
    app.add_flag("--sim-bridge-fifo", o.simBridgeFifo,
                 "simulated loggers' bytes pass a model of the USB bridge's 576-byte receive "
                 "FIFO at the line speed: bytes the host leaves unread too long are lost, as "
                 "through a real bridge")
        ->group("Simulator");
    app.add_option("--sim-recorded", o.simRecorded,
                   "bytes of recorded data in each simulated logger")
        ->group("Simulator")
        ->capture_default_str();
    app.add_option("--sim-faulty", o.simFaulty,
                   "simulated logger N fails its firmware verify (repeatable)")
        ->group("Simulator");
    app.add_flag("--sim-ctrl-c-at-mode-switch", o.simCtrlCAtModeSwitch,
                 "a Ctrl-C arrives just as a simulated logger takes the switch into rewrite mode")
        ->group("Simulator");
    // The empty group hides the flag from --help, and describeOptions() leaves it out of the man
    // page by the same sign.
    app.add_flag("--help-man", helpMan, "print the man page (roff) and exit")->group("");
    app.set_version_flag("--version", kVersion);

    // Pairs each command of the tree with the function that runs it. `chosen` below keeps pointers
    // to these runners, so no command may be added once that list is being filled.
    Registry registry;
    addPortsCommand(app, registry);
    addUpdateCommand(app, registry);
    addDeviceCommands(app, registry);
    addDataCommands(app, registry);
    addToolCommands(app, registry);
    addDoctorCommand(app, registry);
    addStationCommand(app, registry);
    addHistoryCommand(app, registry);

    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        // CLI11 reports --help and --version as exceptions of this kind; exit() prints the text
        // and gives 0.
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // Prints the error for people. CLI11's own exit number is discarded in favour of
        // kExitUsage.
        app.exit(e);
        // Under --json the error is a JSON line on standard output as well.
        for (int i = 1; i < argc && std::string_view(argv[i]) != "--"; ++i) {
            // Looked up by hand because parsing may have failed before it reached --json, which
            // leaves o.json unset. As in parsing, a --json after `--` does not count.
            if (std::string_view(argv[i]) != "--json") continue;
            o.json = true;
            out().configure(o, false, false);
            return reportProblem("kelvra", kExitUsage, e.what(), "see `kelvra --help`");
        }
        return kExitUsage;
    }
    // Comes before the check for a command, so --help-man works alone.
    if (helpMan) {
        std::fputs(manPage(app).c_str(), stdout);
        return kExitOk;
    }
    out().configure(o, hostos::standardStreamIsTerminal(1), hostos::standardStreamIsTerminal(0));

    std::vector<const Runner*> chosen;
    // Whether a chosen command reaches a logger through the libraries (hex2bin works on files,
    // history on the update history; doctor checks the virtual bus itself).
    bool reachesLogger = false;
    // Without a filter CLI11 returns only the subcommands found on the command line. For `clock
    // get` the top is `clock`, and the loop below walks down to `get`, the one a runner can be
    // registered for.
    for (CLI::App* top : app.get_subcommands()) {
        const std::string& name = top->get_name();
        if (name != "hex2bin" && name != "history" && name != "doctor") reachesLogger = true;
        CLI::App* leaf = top;
        while (!leaf->get_subcommands().empty()) leaf = leaf->get_subcommands().front();
        for (const auto& [command, runner] : registry.commands)
            if (command == leaf) chosen.push_back(&runner);
    }
    if (chosen.empty()) {
        std::fputs(app.help().c_str(), stdout);
        return kExitUsage;
    }
    chooseLanguage(o.lang);
    // Must precede the recording: its wait for a pipe's reader is ended by this handler's signal.
    installInterruptHandler();
    SessionRecording recording;
    if (recordOption->count() > 0) {
        if (const int failed = recording.start(recordFile, argc, argv); failed != kExitOk)
            return failed;
    }
    if (o.simulate > 0) {
        if (const int failed = startSimulation(o); failed != kExitOk) return failed;
    } else if (const std::string bus = virtualBusFromEnvironment(); !bus.empty() && reachesLogger) {
        // A bus left exported from kelvra-sim: an attached logger would never be reached.
        warn("virtual_bus", bus,
             "KELVRA_VBUS is set: working on the simulated loggers of the virtual bus " + bus +
                 ", not on attached ones (unset KELVRA_VBUS for those)");
    }
    std::unique_ptr<TracePrinter> trace;
    // Held by pointer so that it can be ended at a chosen point below, ahead of the simulation.
    if (o.trace) trace = std::make_unique<TracePrinter>();
    int exit = kExitOk;
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        exit = (*chosen[i])();
        // The first command that fails ends the run, and its code becomes the exit code.
        if (exit != kExitOk) break;
        // Interrupted while a command finished anyway: the ones after it do not start.
        if (interrupted() && i + 1 < chosen.size()) {
            exit = reportProblem("kelvra", kExitInterrupted,
                                 "interrupted: the commands after this one did not run");
            break;
        }
    }
    // Joins the trace thread once it has printed the frames still queued, before the simulated
    // loggers go.
    trace.reset();
    stopSimulation();
    recording.stop();
    return exit;
}

}  // namespace kelvra::cli

int main(int argc, char** argv) {
    kelvra::hostos::keepStandardStreamsOpen();
    // run() has returned and its locals are destroyed before finishOutput() closes standard
    // output, so whatever their destructors print still gets out. A lost write turns an exit code
    // of 0 into kExitFile.
    return kelvra::cli::finishOutput(kelvra::cli::run(argc, argv));
}
