// kelvra doctor: the steps between an attached logger and a run, checked one after the other on
// the real system (sysfs, /dev, /proc), each with what it found and, where a step fails, what to
// do. Linux only: the Windows build says so (doctor_unavailable.cpp).
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "KelvraUpdate.h"
#include "VxBrenloUpdate.h"
#include "VxKelvraCom.h"
#include "app/port_report.h"
#include "common/ports.h"
#include "platform/hostos/usb_health.h"
#include "tools/cli/cli.h"
#include "tools/cli/codes.h"
#include "tools/cli/logger_choice.h"
#include "tools/cli/output.h"

namespace kelvra::cli {
namespace {

// Used both to look up an installed copy and in the printed sudo cp command. That command gives a
// bare file name, so it works only from the directory that holds the file.
constexpr const char* kRuleFile = "70-kelvra.rules";
// Handed to the sysfs lookups for bridges, drivers and tty holders. The shell commands in the
// advice spell out /sys themselves, so changing this constant does not change them.
constexpr const char* kSysRoot = "/sys";

// Filled by the command line parser before runDoctor reads it. Port 0 means no filter: --port
// accepts numbers from 1 up, so a user cannot type the 0.
struct DoctorArgs {
    int port = 0;
    bool noExchange = false;
};

// Skipped is not a failure: print reports it with ok true, and runDoctor neither counts it nor
// lets it change the exit code.
enum class Status { Ok, Problem, Skipped };

// These words go into the JSON events, while the text output writes a problem in capitals. Skipped
// leaves the switch and reaches the last return, so each path returns a string.
const char* statusName(Status s) {
    switch (s) {
        case Status::Ok:
            return "ok";
        case Status::Problem:
            return "problem";
        case Status::Skipped:
            break;
    }
    return "skipped";
}

// Built by brace lists that give the members in order and often stop after port, so a new member
// belongs at the end or every such list has to change.
struct Check {
    std::string name;
    Status status = Status::Ok;
    std::string found;
    // Empty when there is nothing to do; print then leaves out the "what to do" line.
    std::string advice;
    // Stays 0 for a result that belongs to no single logger, such as vbus or a bridge that was not
    // found.
    int port = 0;
    // Read only when status is Problem. It must differ from kExitOk, because runDoctor takes
    // kExitOk to mean that no problem has been seen yet.
    int exit = kExitFailed;  // the exit code a problem here gives
};

// A logger's bridge as the device command library knows it, or as the engine's plain port table
// asks for it.
bool knownProduct(std::uint16_t pid) {
    // Either source is enough. An id that matches neither puts the bridge among the vendor's other
    // devices, which get no checks of their own.
    return std::find(kLoggerProductIds.begin(), kLoggerProductIds.end(), pid) !=
               kLoggerProductIds.end() ||
           pid == VXBRENLOUPDATE_DEFAULT_PRODUCT_ID;
}

// Four lower-case digits with leading zeros, the form that both lsusb and the driver's new_id file
// use: 0x500 becomes "0500". The mask keeps the result at four digits, which fits the buffer with
// its terminator.
std::string hex4(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "%04x", v & 0xFFFF);
    return b;
}

std::string ids(const hostos::UsbBridgeInfo& b) { return hex4(b.vid) + ":" + hex4(b.pid); }

// Pads to the usual four octal digits, so a mode of 0660 (432 in decimal) prints as "0660".
std::string octalMode(unsigned mode) {
    char b[8];
    std::snprintf(b, sizeof b, "%04o", mode);
    return b;
}

// The advice on a node the user cannot open: the udev rule's uaccess where it is missing or did
// not reach the node, else the node's group.
std::string accessAdvice(const hostos::NodeAccess& a, const std::string& node) {
    // An empty result means that no copy of the rule is installed. Otherwise the text is shown to
    // the user in the advice as the place where it was found.
    const std::string rule = hostos::installedUdevRule(kRuleFile);
    std::string advice;
    if (rule.empty()) {
        advice = "install the udev rule " + std::string(kRuleFile) +
                 " (it gives the user at the seat access through uaccess): sudo cp " + kRuleFile +
                 " /etc/udev/rules.d/ && sudo udevadm control --reload && sudo udevadm trigger, "
                 "then attach the logger again";
    } else {
        advice = "the udev rule is installed (" + rule + ") but " + node +
                 " did not get its access: attach the logger again (or sudo udevadm trigger); "
                 "uaccess serves only the user logged in at the seat, not a login over ssh or a "
                 "service";
    }
    // Joining is offered only where it can help: the node has a group, it is not root, and the
    // user is not in it yet. A node owned root:dialout adds "sudo usermod -aG dialout" with the
    // user's name. The -a matters, since -G alone would replace the user's other supplementary
    // groups. Group changes count from the next login, hence the last words.
    if (!a.group.empty() && a.group != "root" && !a.inGroup)
        advice += "; or join the node's group: sudo usermod -aG " + a.group + " " +
                  hostos::currentUserName() + " and log in again";
    return advice;
}

// Shared by the tty and the USB device node. A missing node and a node without access are separate
// problems: the first is udev's job, the second a matter of rights. The parameter what is used
// only in the advice for a missing node.
Check accessCheck(const std::string& name, const std::string& node, const std::string& what,
                  int port) {
    Check c{name, Status::Ok, {}, {}, port};
    const hostos::NodeAccess a = hostos::nodeAccess(node);
    // Has to come first: owner, group and mode mean something only for a node that exists.
    if (!a.exists) {
        c.status = Status::Problem;
        c.found = node + " does not exist";
        c.advice = "udev made no device node for the " + what +
                   ": check that systemd-udevd runs (systemctl status systemd-udevd) and attach "
                   "the logger again";
        return c;
    }
    // The whole line reads, for example, "/dev/ttyUSB0 0660 root:dialout: you may read and write
    // it". The verdict comes from readWrite, not from the mode bits, because an access list can
    // grant what the mode does not show.
    c.found = node + " " + octalMode(a.mode) + " " + a.owner + ":" + a.group +
              (a.hasAcl ? " with an access list" : "") +
              (a.readWrite ? ": you may read and write it"
                           : ": " + hostos::currentUserName() + " may not read and write it");
    if (!a.readWrite) {
        c.status = Status::Problem;
        c.advice = accessAdvice(a, node);
    }
    return c;
}

// The checks of one bridge, in the order a run needs them; after the first problem the checks
// that depend on it are skipped.
std::vector<Check> checkBridge(const hostos::UsbBridgeInfo& b, const DoctorArgs& args) {
    std::vector<Check> checks;
    const int port = b.port;
    // Writing the two ids, separated by a space, to new_id makes the loaded driver accept that
    // device. The modprobe must come first, since the driver's directory does not exist before the
    // module is loaded.
    const std::string bind = "sudo modprobe cp210x && echo " + hex4(b.vid) + " " + hex4(b.pid) +
                             " | sudo tee /sys/bus/usb-serial/drivers/cp210x/new_id";

    Check driver{"driver", Status::Ok, {}, {}, port};
    // The order of the branches matters: no driver, then the wrong driver, then the right driver
    // without a port. The tty is looked at only once cp210x is known to be bound.
    if (b.driver.empty()) {
        driver.status = Status::Problem;
        driver.found = "no driver is bound to the bridge's interface " + b.interfacePath +
                       (hostos::usbSerialDriverLoaded(kSysRoot, "cp210x")
                            ? " (cp210x is loaded but does not know " + ids(b) + ")"
                            : " (cp210x is not loaded)");
        driver.advice = "install the udev rule " + std::string(kRuleFile) +
                        " and attach the logger again, or bind it now: " + bind;
    } else if (b.driver != "cp210x") {
        driver.status = Status::Problem;
        driver.found = "the bridge's interface is bound to " + b.driver + ", not cp210x";
        // The unbind file wants the bare interface name, so the path is cut after its last slash:
        // a path ending in "/1-2:1.0" gives "1-2:1.0". Without any slash, rfind gives npos, adding
        // 1 wraps to 0, and the whole string is kept.
        driver.advice =
            "unbind it from " + b.driver + " (echo " +
            (b.interfacePath.empty() ? std::string("<interface>")
                                     : b.interfacePath.substr(b.interfacePath.rfind('/') + 1)) +
            " | sudo tee /sys/bus/usb/drivers/" + b.driver + "/unbind), then bind cp210x: " + bind;
    } else if (b.tty.empty()) {
        driver.status = Status::Problem;
        driver.found = "cp210x is bound but made no ttyUSB port";
        driver.advice =
            "attach the logger again; if it stays so, the kernel log (sudo dmesg) "
            "says why cp210x gave up";
    } else {
        driver.found =
            "cp210x is bound, serial line " + b.tty + " (COM" + std::to_string(port) + ")";
    }
    checks.push_back(driver);
    // Everything below needs b.tty, which only the Ok branch guarantees to be non-empty.
    if (driver.status != Status::Ok) return checks;

    const std::string tty = "/dev/" + b.tty;
    Check ttyAccess = accessCheck("tty_access", tty, "serial line", port);
    checks.push_back(ttyAccess);
    // Checked before the tty result is acted on, so that one run reports both nodes. A problem
    // here does not end the checks: the holders, the lock and the exchange are still tried if the
    // tty is accessible.
    if (b.usbNode.empty()) {
        checks.push_back({"usb_access", Status::Problem,
                          "sysfs names no bus address for the bridge", "attach the logger again",
                          port});
    } else {
        checks.push_back(accessCheck("usb_access", b.usbNode, "USB device", port));
    }
    // Without read and write access to the tty, the lock check and the exchange would fail only
    // for that same reason.
    if (ttyAccess.status != Status::Ok) return checks;

    Check holders{"holders", Status::Ok, {}, {}, port, kExitPortBusy};
    const auto held = hostos::processesHoldingTty(kSysRoot, b.tty);
    if (held.empty()) {
        holders.found = "no other process has " + tty + " open";
    } else {
        holders.status = Status::Problem;
        bool modemManager = false;
        std::string names;
        // Builds a list such as "ModemManager (pid 812), screen (pid 1044)". ModemManager decides
        // the advice wherever it stands in the list; otherwise the advice names only the first
        // holder.
        for (const hostos::NodeHolder& h : held) {
            if (!names.empty()) names += ", ";
            names += h.name + " (pid " + std::to_string(h.pid) + ")";
            modemManager = modemManager || h.name == "ModemManager";
        }
        holders.found = tty + " is open in " + names;
        holders.advice =
            modemManager
                ? "ModemManager probes serial lines and its probes disturb the logger: install "
                  "the udev rule " +
                      std::string(kRuleFile) +
                      " (it tells ModemManager to leave the logger alone) and attach the logger "
                      "again, or stop it: sudo systemctl stop ModemManager"
                : "close " + held.front().name + " (kill " + std::to_string(held.front().pid) +
                      ") or wait until it is done with the logger";
    }
    checks.push_back(holders);

    Check busy{"port_free", Status::Ok, {}, {}, port, kExitPortBusy};
    // Asked even when holders were found, so both results appear. This one tells a lock apart from
    // a port that cannot be opened at all.
    const app::PortReport line = app::AskPort(port);
    if (line.line == app::PortReport::Line::Free) {
        busy.found = tty + " opens and locks";
    } else {
        busy.status = Status::Problem;
        if (line.Held()) {
            busy.found = tty + " is locked by another program";
            busy.advice =
                "close the other program (flashmere, another kelvra, a terminal program) "
                "and try again";
        } else {
            busy.found = tty + " cannot be opened: " + line.lineError;
            busy.advice = "attach the logger again; `kelvra ports` lists what is found";
            // A port that fails to open is not a busy one, so the port-busy code set above is
            // replaced by the general failure code.
            busy.exit = kExitFailed;
        }
    }
    checks.push_back(busy);
    const bool virtualBus = !virtualBusFromEnvironment().empty();
    // The exchange needs the port to itself, so a holder or a lock ends the checks here. An
    // explicit skipped entry appears only for --no-exchange or a set KELVRA_VBUS; if both apply,
    // the virtual bus is the reason given.
    if (busy.status != Status::Ok || holders.status != Status::Ok || args.noExchange ||
        virtualBus) {
        if (args.noExchange || virtualBus)
            checks.push_back({"exchange",
                              Status::Skipped,
                              virtualBus ? "KELVRA_VBUS is set: it would reach a simulated logger"
                                         : "not asked for (--no-exchange)",
                              {},
                              port});
        return checks;
    }

    // The application's identity, then the mode switch into rewrite mode and back out of it:
    // both leave the logger as it was.
    Check exchange{"exchange", Status::Ok, {}, {}, port};
    unsigned deviceId = 0;
    unsigned short model = 0;
    int r = VxKelvraCom_GetConctDevice(port, &deviceId, &model);
    // Without an identity the mode switch is not attempted. A logger held in its bootloader is
    // tested for first, because its advice replaces the one chosen by error code.
    if (r != 0) {
        const CodeInfo info = describeCode(Library::DeviceCom, r);
        exchange.status = Status::Problem;
        exchange.found = "the identity exchange gave " + std::to_string(r) + ": " + info.meaning;
        if (heldInBootloader(Library::DeviceCom, r, port)) {
            exchange.found += "; " + std::string(kHeldInBootloader);
            exchange.advice = heldInBootloaderAdvice(port);
            checks.push_back(exchange);
            return checks;
        }
        exchange.advice =
            r == VXKELVRACOM_NO_ANSWER
                ? "the logger's application does not answer: switch the logger off and on; "
                  "if it stays silent, an earlier run may have left its firmware torn: run "
                  "kelvra update --port " +
                      std::to_string(port) + " (the bootloader needs no application)"
                : info.advice;
        checks.push_back(exchange);
        return checks;
    }
    r = KelvraUpdate_CheckModeIn(port);
    // Leaving rewrite mode is tried only after entering it succeeded. From here on the local name
    // hides the function out(), so calling that function below in this scope would not compile.
    const int out = r == 0 ? KelvraUpdate_CheckModeOut(port) : 0;
    char id[16];
    std::snprintf(id, sizeof id, "%08x", deviceId);
    if (r != 0 || out != 0) {
        // At most one of the two is non-zero, since out stays 0 when r failed. With r 0 and out 5
        // the code is 5 and the text says "out of".
        const int code = r != 0 ? r : out;
        const CodeInfo info = describeCode(Library::ModeSwitch, code);
        exchange.status = Status::Problem;
        exchange.found = std::string("logger ") + id + " answers, but the mode switch " +
                         (r != 0 ? "into" : "out of") + " rewrite mode gave " +
                         std::to_string(code) + ": " + info.meaning;
        exchange.advice = info.advice.empty()
                              ? "check KELVRA_GUARD_WORD against the logger's firmware"
                              : info.advice;
        // Comes last so that the bootloader advice overrides the general one set just above.
        if (heldInBootloader(Library::ModeSwitch, code, port)) {
            exchange.found += "; " + std::string(kHeldInBootloader);
            exchange.advice = heldInBootloaderAdvice(port);
        }
    } else {
        exchange.found = std::string("logger ") + id + " (model " + hex4(model) +
                         ") answers; the mode switch into and out of rewrite mode works";
    }
    checks.push_back(exchange);
    return checks;
}

// The event goes out first and in either mode; in JSON mode the text line is then left out.
void print(const Check& c) {
    out().event(Json()
                    .add("event", "check")
                    .add("command", "doctor")
                    .add("check", c.name)
                    .add("status", statusName(c.status))
                    .add("ok", c.status != Status::Problem)
                    .add("port", c.port)
                    .add("found", c.found)
                    .add("advice", c.advice));
    if (out().json()) return;
    char head[64];
    // Pads to 20 characters: 8 for the status, a space, and 11 for the name. A name of 11 or more
    // characters would run straight into the found text.
    std::snprintf(head, sizeof head, "%-8s %-11s",
                  c.status == Status::Ok        ? "ok"
                  : c.status == Status::Problem ? "PROBLEM"
                                                : "skipped",
                  c.name.c_str());
    std::string text = head + c.found;
    if (!c.advice.empty()) text += "\n                     what to do: " + c.advice;
    out().result(text);
}

// Collects all results first, then prints them in order and derives the exit code from them. A
// simulated run is refused outright, while a set KELVRA_VBUS only adds a problem, since the sysfs
// checks still look at the real system.
int runDoctor(const DoctorArgs& args) {
    if (simulating())
        return reportProblem("doctor", kExitUsage,
                             "doctor checks attached loggers, not simulated ones",
                             "run kelvra doctor without --simulate");
    std::vector<Check> checks;
    // A bus left exported from kelvra-sim: the libraries (kelvra update too) see only its
    // simulated loggers, whatever is attached.
    if (const std::string bus = virtualBusFromEnvironment(); !bus.empty())
        checks.push_back({"vbus", Status::Problem,
                          "KELVRA_VBUS is set (" + bus +
                              "): the libraries see only the simulated loggers of that virtual "
                              "bus, never an attached logger",
                          "unset KELVRA_VBUS (in this shell: unset KELVRA_VBUS) and run kelvra "
                          "doctor again"});
    // Serves two purposes: with no logger it becomes the single not-found problem, otherwise it is
    // the template filled in again for each logger.
    Check bridge{"bridge", Status::Ok, {}, {}, 0, kExitNoLogger};
    std::vector<hostos::UsbBridgeInfo> loggers, others;
    for (auto& b : hostos::findUsbBridges(kSysRoot, kLoggerVendorId)) {
        // The filter applies before sorting, so with --port a device of the vendor on another port
        // is not mentioned either.
        if (args.port > 0 && b.port != args.port) continue;
        (knownProduct(b.pid) ? loggers : others).push_back(std::move(b));
    }
    if (loggers.empty()) {
        bridge.status = Status::Problem;
        bridge.found = args.port > 0 ? "no logger's bridge is on COM" + std::to_string(args.port)
                                     : "no USB device 0ccf:de10 (or 0ccf:de00, 0ccf:0500) is "
                                       "attached";
        if (!others.empty()) bridge.found += "; of the vendor there is " + ids(others.front());
        bridge.advice =
            args.port > 0
                ? "run kelvra doctor without --port to check every attached logger"
                : "attach the logger by USB with a data cable (not a charging-only one) and "
                  "switch it on; lsusb then lists 0ccf:de10";
        checks.push_back(bridge);
    }
    for (const auto& b : loggers) {
        // The status is still Ok here, because the branch that sets Problem runs only when loggers
        // is empty and this loop then has nothing to do.
        bridge.port = b.port;
        bridge.found = ids(b) + " \"" + b.product + "\" serial " +
                       (b.serial.empty() ? "(none)" : b.serial) + " at " + b.sysPath;
        checks.push_back(bridge);
        for (Check& c : checkBridge(b, args)) checks.push_back(std::move(c));
    }
    int exit = kExitOk;
    int problems = 0;
    for (const Check& c : checks) {
        print(c);
        if (c.status != Status::Problem) continue;
        ++problems;
        // The first problem in print order sets the exit code. If one logger fails its driver
        // check and a later one has a busy port, the result is kExitFailed with two problems
        // counted.
        if (exit == kExitOk) exit = c.exit;
    }
    out().event(commandResult("doctor", 0, 0, problems == 0)
                    .add("loggers", static_cast<int>(loggers.size()))
                    .add("problems", problems)
                    .add("exit", exit));
    if (problems == 0)
        out().info("Every check passed: kelvra update can reach the logger.");
    else
        out().info(std::to_string(problems) + " problem" + (problems > 1 ? "s" : "") +
                   " found; fix the first one first.");
    return exit;
}

}  // namespace

// For callers outside the doctor command. It does not test whether access is in fact missing, so
// call it once opening the node has been refused.
std::string permissionAdvice(const std::string& node) {
    return accessAdvice(hostos::nodeAccess(node), node);
}

void addDoctorCommand(CLI::App& app, Registry& registry) {
    // The parser keeps references to these fields and writes them after this function has
    // returned. The lambda's copy of the pointer keeps them alive until the command runs.
    auto args = std::make_shared<DoctorArgs>();
    CLI::App* cmd = app.add_subcommand(
        "doctor",
        "Check each step between an attached logger and a run: its bridge on USB, the cp210x "
        "driver and its tty, read and write access to the tty and the USB device node, "
        "processes holding the port (ModemManager), the port's lock, then the identity "
        "exchange and the mode switch. Each check says what it found and what to do. Linux "
        "only.");
    cmd->add_option("-p,--port", args->port, "check only the logger on this COM number")
        ->check(CLI::Range(1, kHighestCom));
    cmd->add_flag("--no-exchange", args->noExchange,
                  "stop before talking to the logger (no identity exchange, no mode switch)");
    registry.add(cmd, [args] { return runDoctor(*args); });
}

}  // namespace kelvra::cli
