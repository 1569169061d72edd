// kelvra-trace end to end: a real host program with the switch file beside it runs a mode switch
// against the simulated logger while the monitor prints what arrives; the same program without
// the file sends nothing. And the monitor's handling of live and stale sockets.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "devicelink/trace.h"
#include "sim/sim.h"
#include "tests/common/process.h"
#include "tests/common/support.h"

namespace kelvra::link {
namespace {

using namespace std::chrono_literals;

constexpr int kPort = 5;

bool listening(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const int probe = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const bool live = ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(probe);
    return live;
}

// The monitor says so once its socket is bound and Ctrl-C stops it cleanly.
bool waitListening(test::Process& monitor) {
    return monitor.waitForErrors(
        [](const std::string& err) { return err.find("listening on") != std::string::npos; }, 20s);
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class TraceMonitor : public ::testing::Test {
protected:
    std::string socketPath() const { return runtime_.str() + "/Tracelight"; }

    // Copies the host program into a folder of its own, with or without the switch file.
    std::string hostIn(const std::string& name, bool switchFile) {
        const auto dir = folders_.path() / name;
        std::filesystem::create_directories(dir);
        std::filesystem::copy_file(KELVRA_TRACE_HOST, dir / "host");
        if (switchFile) std::ofstream(dir / "Tracelight") << "";
        return (dir / "host").string();
    }

    std::map<std::string, std::optional<std::string>> hostEnv() const {
        return {{"KELVRA_VBUS", bus_.dir()},
                {"XDG_RUNTIME_DIR", runtime_.str()},
                {"LD_LIBRARY_PATH", KELVRA_LIBRARY_DIR}};
    }

    test::TempDir runtime_;
    test::TempDir folders_;
    sim::VirtualBus bus_;
    sim::Logger& logger_ = bus_.addLogger([] {
        sim::LoggerConfig c;
        c.com = kPort;
        return c;
    }());
};

TEST_F(TraceMonitor, ShowsTheFramesOfAModeSwitchOnlyWithTheSwitchFile) {
    test::Process monitor({.program = KELVRA_TRACE_TOOL, .args = {"--socket", socketPath()}});
    ASSERT_TRUE(waitListening(monitor)) << monitor.err();

    test::Process quiet({.program = hostIn("without", false),
                         .args = {std::to_string(kPort), "in"},
                         .env = hostEnv()});
    EXPECT_EQ(quiet.wait().exit, 0);
    EXPECT_EQ(quiet.out(), "0\n");
    test::Process traced(
        {.program = hostIn("with", true), .args = {std::to_string(kPort), "in"}, .env = hostEnv()});
    EXPECT_EQ(traced.wait().exit, 0);
    EXPECT_EQ(traced.out(), "0\n") << traced.err();
    EXPECT_TRUE(logger_.rewriteMode());

    // Mode-in traces its request line, the request's dump and the answer's dump: 7 lines.
    const auto allSeven = [](const std::string& out) { return linesOf(out).size() >= 7; };
    EXPECT_TRUE(monitor.waitForOutput(allSeven, 20s)) << monitor.out();
    monitor.signal(SIGINT);
    EXPECT_EQ(monitor.wait().exit, 0);

    const std::regex shape(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d VxKelvraCom (.*)$)");
    std::vector<std::string> lines;
    for (const auto& line : linesOf(monitor.out())) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, shape)) << line;
        lines.push_back(match[1]);
    }
    const std::string start = "=========== Communication Start ==========";
    const std::string end = "------------------------------------------";
    EXPECT_EQ(lines, (std::vector<std::string>{"** [70]Command Send **", start,
                                               "01 70 01 04 00 a5 5a 0f f0 74 02 ", end, start,
                                               "01 70 06 00 00 77 00 ", end}));
}

// A socket queues only a few datagrams; dumps of full-size frames must still arrive whole.
TEST_F(TraceMonitor, KeepsUpWithLongDumps) {
    test::Process monitor({.program = KELVRA_TRACE_TOOL, .args = {"--socket", socketPath()}});
    ASSERT_TRUE(waitListening(monitor)) << monitor.err();
    test::EnvVar xdg("XDG_RUNTIME_DIR", runtime_.str());
    SetTraceEnabled(true);
    const std::vector<std::uint8_t> frame(1024, 0x5A);
    constexpr int kDumps = 3;
    for (int i = 0; i < kDumps; ++i) EXPECT_EQ(TraceDump(frame.data(), frame.size()), 1);
    SetTraceEnabled(false);
    const std::size_t expected = kDumps * (1024 / 16 + 2);
    EXPECT_TRUE(monitor.waitForOutput(
        [&](const std::string& out) { return linesOf(out).size() >= expected; }, 20s));
    monitor.signal(SIGINT);
    EXPECT_EQ(monitor.wait().exit, 0);
    EXPECT_EQ(linesOf(monitor.out()).size(), expected);
}

TEST_F(TraceMonitor, RefusesWhileAnotherMonitorIsLive) {
    test::Process first({.program = KELVRA_TRACE_TOOL, .args = {"--socket", socketPath()}});
    ASSERT_TRUE(waitListening(first)) << first.err();
    test::Process second({.program = KELVRA_TRACE_TOOL, .args = {"--socket", socketPath()}});
    EXPECT_NE(second.wait().exit, 0);
    EXPECT_NE(second.err().find("already listening"), std::string::npos) << second.err();
    EXPECT_TRUE(listening(socketPath()));  // the first one keeps its socket
    first.signal(SIGINT);
    EXPECT_EQ(first.wait().exit, 0);
}

TEST_F(TraceMonitor, TakesOverAStaleSocketFile) {
    {
        // A monitor that died without cleaning up leaves its socket file behind.
        const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socketPath().c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    ASSERT_TRUE(std::filesystem::exists(socketPath()));
    test::Process monitor({.program = KELVRA_TRACE_TOOL,
                           .args = {"--socket", socketPath()},
                           .env = {{"XDG_RUNTIME_DIR", runtime_.str()}}});
    ASSERT_TRUE(waitListening(monitor)) << monitor.err();
    monitor.signal(SIGTERM);
    EXPECT_EQ(monitor.wait().exit, 0);
    EXPECT_FALSE(std::filesystem::exists(socketPath()));  // removed again on the way out
}

TEST(TraceMonitorOptions, HelpAndBadOptions) {
    test::Process help({.program = KELVRA_TRACE_TOOL, .args = {"--help"}});
    EXPECT_EQ(help.wait().exit, 0);
    EXPECT_NE(help.out().find("Tracelight"), std::string::npos);
    EXPECT_NE(help.out().find("--socket PATH"), std::string::npos);
    test::Process bad({.program = KELVRA_TRACE_TOOL, .args = {"--bogus"}});
    EXPECT_NE(bad.wait().exit, 0);
    EXPECT_NE(bad.err().find("--bogus"), std::string::npos);
}

}  // namespace
}  // namespace kelvra::link
