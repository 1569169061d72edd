// kelvra station: a flashing station. It waits for loggers and updates each one as it is
// attached, every run on its own thread through the updater's core, one line (or one JSON
// object) per logger and run, until it is stopped. A logger is flashed once while it stays
// attached and again after it was taken off and attached again. udev's events wake it at once;
// a scan of the attached ports every --scan-interval covers systems without them and the
// simulated loggers. Linux only (linux_only_unavailable.cpp says so on Windows).
#include <CLI/CLI.hpp>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "KelvraPlatform.h"
#include "app/flashmere.h"
#include "app/port_report.h"
#include "app/update_dialog.h"
#include "common/ports.h"
#include "platform/hostos/hotplug.h"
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

struct StationArgs {
    std::string firmware;
    bool noVerify = false;
    int scanMs = 1000;
    int maxRuns = 0;  // stop after this many runs (0: until stopped)
};

// The core's view, with nobody to look at it: the station prints one line when the run is done.
// The clock offer is answered No (a station sets no clocks).
class StationFace : public app::DialogView, public app::Host {
public:
    app::WindowHandle Window() override { return nullptr; }
    app::Text WindowTitle() override { return title_; }
    void SetWindowTitle(const app::Text& title) override { title_ = title; }
    void SetStatusText(const app::Text&) override {}
    void SetProgressRange(int, int) override {}
    void SetProgress(int) override {}
    void EnableControl(int, bool) override {}
    void StartTimer(int, std::chrono::milliseconds) override {}
    void StopTimer(int) override {}
    app::Answer AppMessageBox(const app::Text&, app::Buttons buttons, app::Icon) override {
        return buttons == app::Buttons::YesNo ? app::Answer::No : app::Answer::Ok;
    }
    void EndDialog(int) override {}
    app::Answer MessageBox(app::WindowHandle, const app::Text&, const app::Text&,
                           app::Buttons buttons, app::Icon) override {
        return buttons == app::Buttons::YesNo ? app::Answer::No : app::Answer::Ok;
    }
    app::Text ProgramPath() override {
        return app::fromUtf8(platform::hostProgramDir() + "/kelvra");
    }
    void Pause(std::chrono::milliseconds length) override { std::this_thread::sleep_for(length); }

private:
    app::Text title_;
};

// A stop (Ctrl-C, SIGTERM) reaches a run through the libraries' message pump: the core hands
// it to the engine's safe cancel.
class CancelPump {
public:
    explicit CancelPump(app::UpdateDialog& dialog) : dialog_(dialog) {
        KelvraPlatform_SetMessagePump(&CancelPump::thunk, this);
    }
    ~CancelPump() { KelvraPlatform_SetMessagePump(nullptr, nullptr); }
    CancelPump(const CancelPump&) = delete;
    CancelPump& operator=(const CancelPump&) = delete;

private:
    static void thunk(void* self) {
        auto* pump = static_cast<CancelPump*>(self);
        if (interrupted() && !pump->asked_) {
            pump->asked_ = true;
            pump->dialog_.Adapter().Cancel();
        }
    }
    app::UpdateDialog& dialog_;
    bool asked_ = false;
};

// The history's part of the station's summary.
std::string historyLine(const HistoryCounts& h) {
    if (!h.on) return {};
    std::string line = " History: " + std::to_string(h.written) + " recorded in " + h.where;
    if (h.spooled > 0) line += ", " + std::to_string(h.spooled) + " waiting to be sent";
    if (h.lost > 0) line += ", " + std::to_string(h.lost) + " NOT recorded";
    return line + ".";
}

class Station {
public:
    Station(const StationArgs& args, std::string firmware)
        : args_(args), firmware_(std::move(firmware)) {}

    int run() {
        hostos::HotplugWatch watch;
        out().info("Station: flashing every Tessiv logger attached from " + firmware_ +
                   (watch.listening() ? ""
                                      : " (no udev events here: scanning every " +
                                            std::to_string(args_.scanMs) + " ms)") +
                   ". Stop with Ctrl-C.");
        out().event(Json()
                        .add("event", "station")
                        .add("command", "station")
                        .add("firmware", firmware_)
                        .add("udev", watch.listening()));
        while (!interrupted() && !enoughRuns()) {
            scan();
            watch.wait(std::chrono::milliseconds(args_.scanMs));
        }
        // A stop cancels the runs still going (the engine's safe cancel); their loggers are
        // reported as not updated.
        for (auto& [port, slot] : slots_)
            if (slot->thread.joinable()) slot->thread.join();
        const int exit = failed_ > 0       ? kExitSomeFailed
                         : unverified_ > 0 ? kExitUnverified
                                           : kExitOk;
        const int updated = runs_ - failed_ - unverified_;
        const HistoryCounts history = historyCounts();
        out().event(Json()
                        .add("event", "summary")
                        .add("command", "station")
                        .add("runs", runs_.load())
                        .add("updated", updated)
                        .add("unverified", unverified_.load())
                        .add("failed", failed_.load())
                        .add("history_written", history.written)
                        .add("history_waiting", history.spooled)
                        .add("history_lost", history.lost)
                        .add("exit", exit));
        out().result("Station stopped: " + std::to_string(runs_.load()) + " run" +
                     (runs_ == 1 ? "" : "s") + ", " + std::to_string(updated) + " updated, " +
                     (unverified_ > 0
                          ? std::to_string(unverified_.load()) + " programmed, not verified, "
                          : std::string()) +
                     std::to_string(failed_.load()) + " failed." + historyLine(history));
        return exit;
    }

private:
    struct Slot {
        std::thread thread;
        std::atomic<bool> done{false};
        std::string attachment;  // the port's attachment (app::AskPort) when the run started
        bool attached = true;    // this attachment was still there at the last scan
    };

    bool enoughRuns() const { return args_.maxRuns > 0 && finished_.load() >= args_.maxRuns; }

    // A port whose mark is unreadable for a moment (sysfs while the kernel enumerates) counts as
    // the attachment it was.
    static bool sameAttachment(const std::string& was, const std::string& now) {
        return was.empty() || now.empty() || was == now;
    }

    void scan() {
        std::map<int, std::string> present;  // port and its attachment
        app::ForEachLoggerPort([&](int n) {
            present.emplace(n, app::AskPort(n, {.line = false, .attachment = true}).attachment);
            return false;
        });
        // A logger that went away, or was swapped for another between two scans: its finished
        // slot is forgotten, so that the logger now attached there is flashed. One still running
        // ends on its own (the engine sees the line go). A slot stands for one attachment and is
        // never taken as attached again.
        for (auto it = slots_.begin(); it != slots_.end();) {
            Slot& slot = *it->second;
            const auto now = present.find(it->first);
            const bool attached = slot.attached && now != present.end() &&
                                  sameAttachment(slot.attachment, now->second);
            if (slot.attached && !attached) {
                out().event(Json()
                                .add("event", "detached")
                                .add("command", "station")
                                .add("port", it->first));
                out().info("COM" + std::to_string(it->first) + ": logger taken off");
            }
            slot.attached = attached;
            if (!slot.attached && slot.done) {
                slot.thread.join();
                it = slots_.erase(it);
            } else {
                ++it;
            }
        }
        for (const auto& [port, attachment] : present) {
            if (slots_.count(port) != 0) continue;
            if (args_.maxRuns > 0 && started_ >= args_.maxRuns) break;
            ++started_;
            auto slot = std::make_unique<Slot>();
            Slot* s = slot.get();
            s->attachment = attachment;
            s->thread = std::thread([this, port = port, s] {
                flash(port);
                s->done = true;
            });
            slots_.emplace(port, std::move(slot));
        }
    }

    void flash(int port) {
        StationFace face;
        app::UpdateDialog dialog(face, face);
        dialog.Adapter().SetDiscoveredPort(port);
        dialog.Adapter().SetFirmwareFile(hostos::systemPath(firmware_));
        dialog.Adapter().SetVerify(!args_.noVerify);
        dialog.OnInitDialog();
        const auto start = std::chrono::steady_clock::now();
        {
            CancelPump pump(dialog);
            dialog.OnUpdate();
        }
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        report(port, dialog.Outcome(), took);
    }

    void report(int port, const app::RunOutcome& o, std::chrono::milliseconds took) {
        const int run = ++runs_;
        const bool ok = o.Succeeded();
        if (o.ProgrammedUnverified())
            ++unverified_;
        else if (!ok)
            ++failed_;
        const Library library =
            o.step == app::RunStep::ModeSwitch ? Library::ModeSwitch : Library::Engine;
        const std::string log = pathText(o.flightLog);
        const std::string meaning = o.Succeeded() ? "updated" : outcomeMeaning(o);
        Json j = commandResult("station", port, o.code, ok);
        j.add("run", run)
            .add("step", app::RunStepName(o.step))
            .add("library", libraryName(library))
            .add("meaning", meaning)
            .add("cancelled", o.cancelled)
            .add("verified", o.step == app::RunStep::Engine && !o.verifySkipped)
            .add("firmware_may_be_incomplete", o.FirmwareMayBeIncomplete())
            .add("firmware", firmware_)
            .add("flight_log", log)
            .add("milliseconds", static_cast<long long>(took.count()));
        if (const std::string advice = outcomeAdvice(o); !advice.empty()) j.add("advice", advice);
        const std::string check = simulatedFlashCheck(port, firmware_);
        if (!check.empty()) j.add("simulated_flash_matches", check.rfind("holds", 0) == 0);
        out().event(j);
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f s", static_cast<double>(took.count()) / 1000);
        std::string line = "COM" + std::to_string(port) + ": " +
                           (ok ? "updated"
                            : o.ProgrammedUnverified()
                                ? meaning
                                : "NOT updated (" + std::to_string(o.code) + " " + meaning + ")") +
                           " in " + seconds;
        if (!log.empty()) line += "; flight log " + log;
        // A logger that may be left without firmware to run: what to do, on the same line.
        if (o.FirmwareMayBeIncomplete())
            if (const std::string advice = outcomeAdvice(o); !advice.empty()) line += "; " + advice;
        out().result(line);
        ++finished_;
    }

    const StationArgs& args_;
    std::string firmware_;
    std::map<int, std::unique_ptr<Slot>> slots_;  // by port; touched by the scanning thread only
    int started_ = 0;
    std::atomic<int> runs_{0}, failed_{0}, unverified_{0}, finished_{0};
};

int runStation(const StationArgs& args) {
    std::error_code ec;
    // 8-bit text as the libraries take it (the ANSI code page on Windows), like the argument.
    const fs::path file = fs::absolute(hostos::systemPath(args.firmware), ec);
    const std::string firmware = hostos::libraryPath(file);
    if (ec || firmware.empty() || !fs::is_regular_file(file, ec) ||
        !std::ifstream(file, std::ios::binary))
        return reportProblem("station", kExitFile, "cannot read the firmware file " + args.firmware,
                             "check the path and its permissions");
    if (args.scanMs < 50 || args.scanMs > 60000)
        return reportProblem("station", kExitUsage, "--scan-interval takes 50 to 60000 ms");
    recordHistory("station");
    keepSendingHistory();
    Station station(args, firmware);
    return station.run();
}

}  // namespace

void addStationCommand(CLI::App& app, Registry& registry) {
    auto args = std::make_shared<StationArgs>();
    CLI::App* cmd = app.add_subcommand(
        "station",
        "A flashing station: wait for loggers and update each one as it is attached, several at "
        "once, one line (or one JSON object) per logger and run, until stopped (Ctrl-C, "
        "SIGTERM: runs still going are cancelled safely). A logger is flashed once while it "
        "stays attached, again after it was attached anew. Ends with a summary; exit code 6 "
        "when any run failed. Linux only.");
    cmd->add_option("-f,--firmware", args->firmware, "firmware file (.hex or .bin)")->required();
    cmd->add_flag("--no-verify", args->noVerify,
                  "skip the verify pass after programming: each logger is left programmed but not "
                  "verified and does not start its firmware until an update with verify runs");
    cmd->add_option("--scan-interval", args->scanMs,
                    "milliseconds between scans for loggers when no udev event comes")
        ->capture_default_str();
    cmd->add_option("--max-runs", args->maxRuns,
                    "stop after this many runs have finished (default: run until stopped)")
        ->check(CLI::NonNegativeNumber);
    registry.add(cmd, [args] { return runStation(*args); });
}

}  // namespace kelvra::cli
