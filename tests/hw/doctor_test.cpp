// kelvra doctor on emulated hardware: each failure a first user meets (no bridge, no driver, no
// tty node, a node the user may not open, ModemManager on the line, a port locked by another
// program, a logger whose application is silent) named by its check with the advice for it, and
// a logger that passes every check. kelvra runs as its own process inside the test bed, without
// the file-permission override of root.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <sstream>

#include "platform/serial.h"
#include "tests/common/process.h"
#include "tests/hw/support.h"

namespace kelvra::hw::test {
namespace {

namespace fs = std::filesystem;

struct DoctorRun {
    int exit = -1;
    std::string err;
    std::map<std::string, nlohmann::json> checks;  // by check name (one logger each case)
    nlohmann::json result;
};

class Doctor : public Emulated {
protected:
    // Root passes every permission check; as an ordinary user would, kelvra runs without the
    // file-permission override (setpriv takes it from the bounding set before kelvra starts).
    static kelvra::test::ProcessResult kelvraAsUser(std::vector<std::string> args) {
        kelvra::test::Command command{.program = KELVRA_CLI, .args = std::move(args)};
        if (::geteuid() == 0) {
            command.args.insert(command.args.begin(), command.program);
            command.args.insert(command.args.begin(),
                                {"--bounding-set", "-dac_override,-dac_read_search"});
            command.program = "setpriv";
        }
        return kelvra::test::run(command);
    }

    DoctorRun doctor() {
        const kelvra::test::ProcessResult result = kelvraAsUser({"--json", "doctor"});
        DoctorRun run;
        run.exit = result.exit;
        run.err = result.describe() + "\n" + result.err;
        std::istringstream lines(result.out);
        for (std::string line; std::getline(lines, line);) {
            const auto event = nlohmann::json::parse(line);
            if (event["event"] == "check") run.checks[event["check"]] = event;
            if (event["event"] == "result") run.result = event;
        }
        return run;
    }
};

std::string text(const nlohmann::json& check, const char* field) {
    return check.is_object() ? check.value(field, "") : "";
}

struct FailureCase {
    const char* name;
    int tty;
    void (*arrange)(EmulatedBus& bus, int tty);
    const char* check;   // the first check that fails
    const char* found;   // part of what it found
    const char* advice;  // part of its advice
    int exit;
    bool talks = false;  // the exchange with the logger still runs (it needs no USB node)
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class DoctorFailure : public Doctor, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(DoctorFailure, NamesTheFailureWithItsAdvice) {
    const FailureCase& c = GetParam();
    c.arrange(bus_, c.tty);
    const DoctorRun run = doctor();
    ASSERT_TRUE(run.checks.count(c.check)) << run.err;
    const nlohmann::json& check = run.checks.at(c.check);
    EXPECT_EQ(check["status"], "problem");
    EXPECT_FALSE(check["ok"].get<bool>());
    EXPECT_NE(text(check, "found").find(c.found), std::string::npos) << check.dump();
    EXPECT_NE(text(check, "advice").find(c.advice), std::string::npos) << check.dump();
    EXPECT_EQ(run.exit, c.exit) << run.err;
    EXPECT_EQ(run.result["exit"], c.exit);
    EXPECT_FALSE(run.result["ok"].get<bool>());
    // The logger is not talked to past a failed step that the talk needs.
    if (!c.talks) {
        EXPECT_FALSE(run.checks.count("exchange"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Emulated, DoctorFailure,
    ::testing::Values(
        FailureCase{"no_bridge", 0,
                    [](EmulatedBus& bus, int) {
                        bus.addForeignPort({.tty = 0, .vid = 0x10c4, .pid = 0xea60});
                    },
                    "bridge", "no USB device 0ccf:de10", "attach the logger by USB", 3},
        FailureCase{"driver_not_bound", 1,
                    [](EmulatedBus& bus, int tty) { bus.addUnboundBridge({.tty = tty}); }, "driver",
                    "no driver is bound",
                    "bind it now: sudo modprobe cp210x && echo 0ccf de10 | sudo tee "
                    "/sys/bus/usb-serial/drivers/cp210x/new_id",
                    1},
        FailureCase{"tty_node_missing", 2,
                    [](EmulatedBus& bus, int tty) {
                        bus.addLogger({.tty = tty});
                        bus.removeTtyNode(tty);
                    },
                    "tty_access", "/dev/ttyUSB2 does not exist", "systemd-udevd", 1},
        FailureCase{"tty_denied", 3,
                    [](EmulatedBus& bus, int tty) {
                        bus.addLogger({.tty = tty});
                        bus.denyTtyNode(tty);
                    },
                    "tty_access", "may not read and write it", "udev rule", 1},
        FailureCase{"usb_node_denied", 4,
                    [](EmulatedBus& bus, int tty) {
                        bus.addLogger({.tty = tty});
                        bus.denyUsbNode(tty);
                    },
                    "usb_access", "/dev/bus/usb/001/006", "udev rule", 1, true},
        FailureCase{"application_silent", 5,
                    [](EmulatedBus& bus, int tty) { bus.addForeignPort({.tty = tty}); }, "exchange",
                    "gave -14",
                    "an earlier run may have left its firmware torn: run kelvra update --port 6", 1,
                    true}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Doctor, LoggerThatPassesEveryCheckIsLeftAsItWas) {
    sim::Logger& logger = bus_.addLogger({.tty = 6});
    const DoctorRun run = doctor();
    EXPECT_EQ(run.exit, 0) << run.err;
    for (const char* name :
         {"bridge", "driver", "tty_access", "usb_access", "holders", "port_free", "exchange"}) {
        ASSERT_TRUE(run.checks.count(name)) << name;
        EXPECT_EQ(run.checks.at(name)["status"], "ok") << run.checks.at(name).dump();
        EXPECT_EQ(run.checks.at(name)["port"], 7);
    }
    EXPECT_NE(text(run.checks.at("driver"), "found").find("cp210x is bound, serial line ttyUSB6"),
              std::string::npos);
    EXPECT_EQ(run.result["problems"], 0);
    EXPECT_TRUE(latches(logger).empty());
    EXPECT_EQ(logger.mode(), sim::Mode::Application);
}

// An update killed while writing leaves the logger held in its bootloader: its line echoes the
// identity request, which reads as an unknown status (-10). Doctor says so and that an update
// releases it (not the cable), and the update does.
TEST_F(Doctor, ALoggerHeldInItsBootloaderIsSentToAnUpdate) {
    sim::LoggerConfig paced;
    paced.paced = true;
    sim::Logger& logger = bus_.addLogger({.tty = 9}, paced);
    const std::string firmware = writeImage(Bytes(32 * 1024, 0x5A));
    kelvra::test::Process update(
        {.program = KELVRA_CLI,
         .args = {"--json", "update", "--no-set-clock", "--firmware", firmware},
         .env = {{"TMPDIR", dir_.str()}}});
    ASSERT_TRUE(update.waitForOutput(
        [](const std::string& out) { return out.find("\"stage\":7") != std::string::npos; },
        std::chrono::seconds(60)))
        << update.out();
    update.signal(SIGKILL);
    update.wait();
    ASSERT_EQ(logger.mode(), sim::Mode::Bootloader);

    const DoctorRun run = doctor();
    ASSERT_TRUE(run.checks.count("exchange")) << run.err;
    const nlohmann::json& exchange = run.checks.at("exchange");
    EXPECT_EQ(exchange["status"], "problem");
    EXPECT_NE(text(exchange, "found").find("gave -10"), std::string::npos) << exchange.dump();
    EXPECT_NE(text(exchange, "found").find("held in its bootloader"), std::string::npos)
        << exchange.dump();
    EXPECT_NE(text(exchange, "advice").find("run kelvra update --port 10"), std::string::npos)
        << exchange.dump();
    EXPECT_EQ(text(exchange, "advice").find("cable"), std::string::npos) << exchange.dump();

    const kelvra::test::ProcessResult again =
        kelvra::test::run({.program = KELVRA_CLI,
                           .args = {"update", "--no-set-clock", "--firmware", firmware},
                           .env = {{"TMPDIR", dir_.str()}}});
    EXPECT_EQ(again.exit, 0) << again.err;
    EXPECT_EQ(logger.mode(), sim::Mode::Application);
}

// A process named ModemManager holding the line, and a port whose lock another program holds:
// doctor names the process from /proc and what to do about each.
TEST_F(Doctor, NamesTheProcessHoldingThePort) {
    bus_.addLogger({.tty = 7});
    const fs::path fake = dir_.path() / "ModemManager";
    fs::copy_file("/bin/sleep", fake);
    const int line = ::open("/dev/ttyUSB7", O_RDWR | O_NOCTTY);
    ASSERT_GE(line, 0);
    // Only the line: the test bed's pseudo-terminal master (the device's side) stays here.
    auto holder = std::make_unique<kelvra::test::Process>(kelvra::test::Command{
        .program = fake.string(), .args = {"60"}, .descriptors = {{3, line}}});
    ASSERT_TRUE(holder->started());
    const pid_t pid = holder->pid();
    ::close(line);

    DoctorRun run = doctor();
    holder.reset();  // killed
    ASSERT_TRUE(run.checks.count("holders")) << run.err;
    EXPECT_NE(text(run.checks["holders"], "found")
                  .find("open in ModemManager (pid " + std::to_string(pid) + ")"),
              std::string::npos)
        << run.checks["holders"].dump();
    EXPECT_NE(text(run.checks["holders"], "advice").find("sudo systemctl stop ModemManager"),
              std::string::npos);
    EXPECT_EQ(run.exit, 4);

    // Another program's lock: the port is busy. (The holder is this test program, which also
    // holds the line's device side, so doctor does not name it as a program in the way.)
    platform::SerialHandle held = platform::kInvalidHandle;
    ASSERT_EQ(platform::serialOpen(8, platform::LineSettings{}, held), platform::kSerialOk);
    run = doctor();
    platform::serialClose(held);
    EXPECT_EQ(run.checks["port_free"]["status"], "problem");
    EXPECT_NE(text(run.checks["port_free"], "found").find("locked by another program"),
              std::string::npos);
    EXPECT_EQ(run.exit, 4);
}

// What doctor finds, update tells before it touches the logger: a tty this user may not open
// (not "no logger"), and a USB node it may not open, which the mode switch needs: without it the
// logger would be left in rewrite mode. Both exit 4 with doctor's advice; the logger stays in its
// application with no latch written.
struct RefusedCase {
    const char* name;
    int tty;
    void (*deny)(EmulatedBus& bus, int tty);
    const char* says;
};
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class UpdateRefused : public Doctor, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(UpdateRefused, BeforeTheModeSwitchWithDoctorsAdvice) {
    const RefusedCase& c = GetParam();
    sim::Logger& logger = bus_.addLogger({.tty = c.tty});
    c.deny(bus_, c.tty);
    const std::string image = writeImage(makeImage(4));
    const kelvra::test::ProcessResult r =
        kelvraAsUser({"update", "--firmware", image, "--no-set-clock"});
    EXPECT_EQ(r.exit, 4) << r.describe() << "\n" << r.out << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("no permission"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("udev rule"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("bootloader"), std::string::npos) << r.err;
    EXPECT_TRUE(latches(logger).empty());
    EXPECT_EQ(logger.mode(), sim::Mode::Application);
    EXPECT_FALSE(logger.rewriteMode());
}

INSTANTIATE_TEST_SUITE_P(
    Emulated, UpdateRefused,
    ::testing::Values(RefusedCase{"tty_denied", 2,
                                  [](EmulatedBus& bus, int tty) { bus.denyTtyNode(tty); },
                                  "port /dev/ttyUSB2 cannot be opened"},
                      RefusedCase{"usb_node_denied", 3,
                                  [](EmulatedBus& bus, int tty) { bus.denyUsbNode(tty); },
                                  "the bridge's USB device /dev/bus/usb/001/"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace kelvra::hw::test
