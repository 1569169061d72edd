// The kelvra-sim program: its options, the bus it makes, a clean end on a stop signal, the flash
// file.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <regex>
#include <thread>

#include "tests/common/process.h"
#include "tests/sim/sim_client.h"
#include "tests/sim/usbip_client.h"

namespace kelvra::sim::testing {
namespace {

namespace fs = std::filesystem;

// The program with its stdout and stderr captured.
class Program {
public:
    explicit Program(std::vector<std::string> args)
        : process_({.program = KELVRA_SIM_PROGRAM, .args = std::move(args)}) {}
    // Started through another program (nohup), which runs the simulator with `args`.
    Program(std::string launcher, std::vector<std::string> args)
        : process_({.program = std::move(launcher), .args = withSimulator(std::move(args))}) {}

    // The first stdout line, without "\n".
    std::string line() {
        const auto hasLine = [](const std::string& out) {
            return out.find('\n') != std::string::npos;
        };
        process_.waitForOutput(hasLine, kAnswerLimit);
        const std::string out = process_.out();
        return out.substr(0, out.find('\n'));
    }
    std::string errors() { return end().err; }
    std::string output() { return end().out; }
    // Exit code, or -1 when killed by a signal.
    int wait() { return end().exit; }
    void signal(int sig) { process_.signal(sig); }

    // The bus folder the first line names.
    std::string bus() {
        const std::string first = line();
        const std::string prefix = "export KELVRA_VBUS=";
        return first.starts_with(prefix) ? first.substr(prefix.size()) : std::string();
    }
    // Whether the program has ended within `limit`.
    bool endsWithin(std::chrono::milliseconds limit) {
        if (result_) return true;
        if (auto r = process_.wait(limit)) result_ = std::move(*r);
        return result_.has_value();
    }

private:
    static std::vector<std::string> withSimulator(std::vector<std::string> args) {
        args.insert(args.begin(), KELVRA_SIM_PROGRAM);
        return args;
    }
    const test::ProcessResult& end() {
        if (!result_) result_ = process_.wait();
        return *result_;
    }
    test::Process process_;
    std::optional<test::ProcessResult> result_;
};

// Arguments after the program path, and a part of the text that stderr must contain.
struct BadCase {
    std::vector<std::string> args;
    const char* message;
};

TEST(Program, BadOptionsFailWithAMessage) {
    for (const BadCase& c : {
             BadCase{{}, "no --logger given"},
             BadCase{{"--frobnicate"}, "unknown option: --frobnicate"},
             BadCase{{"--pid", "1234"}, "--pid must follow a --logger"},
             BadCase{{"--logger"}, "--logger needs a value"},
             BadCase{{"--logger", "0"}, "COM number must be 1..255"},
             BadCase{{"--logger", "256"}, "--logger: not a valid value: '256'"},
             BadCase{{"--logger", "2", "--logger", "2"}, "COM2 given twice"},
             BadCase{{"--logger", "2", "--vid", "12345"}, "--vid: not a valid value: '12345'"},
             BadCase{{"--logger", "2", "--device-id", "xyz"},
                     "--device-id: not a valid value: 'xyz'"},
             BadCase{{"--logger", "2", "--flash-size", "0"}, "--flash-size must be above 0"},
             BadCase{{"--logger", "2", "--recorded", "67108865"},
                     "--recorded: not a valid value: '67108865'"},
             BadCase{{"--usbip", "--part", "cp2105", "--logger", "1"},
                     "--part: not cp2103, cp2104 or cp2102n: 'cp2105'"},
             BadCase{{"--part", "cp2104", "--logger", "1"}, "go with --usbip"},
             BadCase{{"--usbip", "--bus", "/tmp/x", "--logger", "1"}, "takes no --replay or --bus"},
             BadCase{{"--usbip", "--usbip-listen", "3240", "--logger", "1"},
                     "--usbip-listen: not ADDR:PORT: '3240'"},
             BadCase{{"--usbip", "--usbip-listen", "127.0.0.1:99999", "--logger", "1"},
                     "--usbip-listen: not a valid value: '99999'"},
         }) {
        Program program(c.args);
        EXPECT_EQ(program.wait(), 2);
        const std::string errors = program.errors();
        EXPECT_NE(errors.find(c.message), std::string::npos) << errors;
        EXPECT_NE(errors.find("usage:"), std::string::npos);
    }
}

// The help, and the man page naming every option the help names.
TEST(Program, Help) {
    Program program({"--help"});
    EXPECT_EQ(program.wait(), 0);
    const std::string help = program.output();
    EXPECT_NE(help.find("--flash-out FILE"), std::string::npos);
    const std::string man = readText(KELVRA_SIM_MAN);
    const std::regex option("--[a-z][a-z-]*");
    for (auto it = std::sregex_iterator(help.begin(), help.end(), option);
         it != std::sregex_iterator(); ++it) {
        std::string roff;
        for (const char c : it->str()) roff += c == '-' ? "\\-" : std::string(1, c);
        EXPECT_NE(man.find(roff), std::string::npos) << it->str() << " is not in the man page";
    }
}

TEST(Program, RunsTheBusUntilTerminated) {
    // The process id in the name keeps test runs at the same time apart.
    const fs::path dir =
        fs::temp_directory_path() / ("kelvra-sim-test-" + std::to_string(::getpid()));
    // Logger options apply to the --logger before them: --pid, --no-serial and --product shape
    // COM2, the ones after the second --logger shape COM3.
    Program program({"--bus", dir.string(), "--logger", "2", "--pid", "1234", "--no-serial",
                     "--product", "Other product", "--logger", "3", "--paced", "--vid", "0x10C4",
                     "--no-product", "--device-id", "C0FF01"});
    // Also the synchronisation point: the files below are read only after this line has arrived.
    EXPECT_EQ(program.line(), "export KELVRA_VBUS=" + fs::absolute(dir).string());
    EXPECT_EQ(readText((dir / "COM2" / "usb").string()),
              "vid=0ccf\npid=1234\nproduct=Other product\n");
    // Only the vid was given here; pid and serial are defaults, and --no-product drops the product
    // line.
    EXPECT_EQ(readText((dir / "COM3" / "usb").string()), "vid=10c4\npid=de10\nserial=0001\n");
    EXPECT_TRUE(fs::is_symlink(dir / "COM3" / "tty"));
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(), 0);
    EXPECT_FALSE(fs::exists(dir / "COM2"));
    EXPECT_FALSE(fs::exists(dir / "COM3"));
    fs::remove_all(dir);
}

// --usbip: one line per logger with its busid and the address, the devices listed over USB/IP,
// a clean end on SIGTERM; an address already taken is refused with a message.
TEST(Program, ServesTheLoggersOverUsbip) {
    const std::string log =
        (fs::temp_directory_path() / ("kelvra-sim-usb-" + std::to_string(::getpid()) + ".log"))
            .string();
    Program program({"--usbip", "--usbip-listen", "127.0.0.1:0", "--part", "cp2102n", "--usb-log",
                     log, "--logger", "4", "--logger", "9", "--pid", "0500"});
    const std::regex ready(
        "USB/IP 1-1: logger COM4 \\(0ccf:de10, CP2102N\\) listening on "
        "127\\.0\\.0\\.1:([0-9]+)");
    std::smatch match;
    const std::string first = program.line();
    ASSERT_TRUE(std::regex_match(first, match, ready)) << first;
    const auto port = static_cast<std::uint16_t>(std::stoi(match[1]));
    const auto devices = UsbipClient(port).list();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[1].busid, "1-2");
    EXPECT_EQ(devices[1].pid, 0x0500);

    Program taken(
        {"--usbip", "--usbip-listen", "127.0.0.1:" + std::to_string(port), "--logger", "1"});
    EXPECT_EQ(taken.wait(), 1);
    EXPECT_NE(taken.errors().find("cannot listen on 127.0.0.1:" + std::to_string(port)),
              std::string::npos);

    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(), 0);
    EXPECT_NE(program.output().find("USB/IP 1-2: logger COM9 (0ccf:0500, CP2102N)"),
              std::string::npos);
    EXPECT_NE(readText(log).find("device list"), std::string::npos);
    fs::remove(log);
}

// Ctrl-C, a stop from a service manager and a closed terminal end the bus alike: its loggers go
// and the temporary folder it made goes with them.
TEST(Program, EachStopSignalRemovesTheTemporaryBus) {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(::strsignal(sig));
        Program program({"--logger", "5"});
        const std::string dir = program.bus();
        ASSERT_FALSE(dir.empty());
        ASSERT_TRUE(fs::exists(fs::path(dir) / "COM5" / "tty"));
        program.signal(sig);
        EXPECT_EQ(program.wait(), 0);
        EXPECT_FALSE(fs::exists(dir));
    }
}

// Started to outlive its terminal, the simulator keeps its loggers through a hang-up.
TEST(Program, UnderNohupAHangUpLeavesTheBusRunning) {
    Program program("nohup", {"--logger", "6"});
    const std::string dir = program.bus();
    ASSERT_FALSE(dir.empty());
    program.signal(SIGHUP);
    EXPECT_FALSE(program.endsWithin(std::chrono::milliseconds(500)));
    EXPECT_TRUE(fs::exists(fs::path(dir) / "COM6" / "tty"));
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(), 0);
    EXPECT_FALSE(fs::exists(dir));
}

// Started without a standard output (`>&-`), the simulator's first pseudo-terminal must not take
// that number: its "export" line would then wait on the logger's line as if the logger had sent
// it, for the first program that opens the port.
TEST(Program, StartedWithoutOutputKeepsItsLinesOffTheLoggersLine) {
    const fs::path dir =
        fs::temp_directory_path() / ("kelvra-sim-closed-" + std::to_string(::getpid()));
    test::Process program({.program = "bash",
                           .args = {"-c", "exec \"$0\" --bus \"$1\" --logger 4 >&-",
                                    KELVRA_SIM_PROGRAM, dir.string()}});
    const auto deadline = std::chrono::steady_clock::now() + kAnswerLimit;
    while (!fs::exists(dir / "COM4" / "tty") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    {
        PortClient client(dir.string(), 4);
        EXPECT_EQ(client.read(1, std::chrono::milliseconds(300)), Bytes{});
    }
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait().exit, 0);
    fs::remove_all(dir);
}

TEST(Program, WritesTheFlashOnExit) {
    const fs::path file =
        fs::temp_directory_path() / ("kelvra-sim-flash-" + std::to_string(::getpid()));
    Program program({"--flash-out", file.string(), "--logger", "8", "--flash-size", "4096"});
    const std::string line = program.line();
    // An assertion, because the directory used below is cut out of this line.
    ASSERT_TRUE(line.starts_with("export KELVRA_VBUS=")) << line;
    const std::string dir = line.substr(std::string("export KELVRA_VBUS=").size());
    {
        // Erased through the bootloader, so the file shows this run's flash.
        PortClient client(dir, 8);
        enterBootloader(dir, 8);
        ASSERT_EQ(client.read(1), Bytes{0x00});
        // Length 0x01 plus body 0x20 is 0x21, and 0x100 - 0x21 gives the sum byte 0xDF. send()
        // also consumes the echo, so the next read starts at the answer.
        client.send({0x01, 0x01, 0x20, 0xDF, 0x03});
        ASSERT_EQ(client.read(5), kAck1);
    }
    program.signal(SIGINT);
    EXPECT_EQ(program.wait(), 0);
    // Without --bus the whole directory has to go, not just the COM folders.
    EXPECT_FALSE(fs::exists(dir));
    // readText gives an empty string for a missing file, so this fails as well when nothing was
    // written.
    EXPECT_EQ(readText(file.string()), std::string(4096, '\xFF'));
    fs::remove(file);
}

}  // namespace
}  // namespace kelvra::sim::testing
