// kelvra station against simulated loggers that come and go: each attached logger is flashed
// once while it stays, again after it was taken off and attached anew, a failing one is reported
// without holding up the others, and a stop ends the station with a summary and an exit code that
// says whether any run failed. The loggers live in this test; kelvra finds them on their bus.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "engine/hex.h"
#include "sim/sim.h"
#include "tests/tools/cli/run_kelvra.h"

namespace kelvra::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kLimit = 120s;  // a loaded machine; every wait ends as soon as its line comes

sim::LoggerConfig loggerOn(int com) {
    sim::LoggerConfig c;
    c.com = com;
    c.deviceId = 0x00C0FF00u + static_cast<unsigned>(com);
    return c;
}

std::vector<nlohmann::json> eventsIn(const std::string& out, const std::string& kind) {
    Outcome o;
    o.out = out;
    return o.events(kind);
}

// Runs (ok or not) per port so far.
std::map<int, int> runsPerPort(const std::string& out) {
    std::map<int, int> runs;
    for (const auto& r : eventsIn(out, "result")) ++runs[r["port"].get<int>()];
    return runs;
}

class Station : public ::testing::Test {
protected:
    void SetUp() override {
        fs::copy_file(KELVRA_EXAMPLES "/Tessiv.hex", dir_.path() / "Tessiv.hex");
        const std::string text = readText(dir_.path() / "Tessiv.hex");
        ASSERT_GE(engine::ParseHexText(text, image_), 0);
        bus_.exportEnv();
    }
    bool holdsFirmware(int com) {
        const auto flash = bus_.logger(com)->flash();
        return flash.size() >= image_.end &&
               std::equal(image_.bytes.begin(), image_.bytes.begin() + long(image_.end),
                          flash.begin());
    }
    TempDir dir_{"kelvra-station"};
    EnvVar bus_env_{"KELVRA_VBUS", std::nullopt};
    sim::VirtualBus bus_;
    engine::HexImage image_;
};

TEST_F(Station, FlashesEachLoggerOnceWhileAttachedAndAgainAfterReattach) {
    bus_.addLogger(loggerOn(1));
    bus_.addLogger(loggerOn(2));
    Background station(
        KELVRA_CLI, words("--json station --firmware Tessiv.hex --scan-interval 100"), dir_.path());
    const auto runs = [&](std::map<int, int> want) {
        return [want](const std::string& o) { return runsPerPort(o) == want; };
    };
    ASSERT_TRUE(station.waitForOutput(runs({{1, 1}, {2, 1}}), kLimit)) << station.out();
    EXPECT_TRUE(holdsFirmware(1));
    EXPECT_TRUE(holdsFirmware(2));

    // A logger attached while the station runs, and one whose verify fails.
    sim::Logger& faulty = bus_.addLogger(loggerOn(4));
    sim::BootFaults faults;
    faults.verifyMismatch = true;
    faulty.setBootFaults(faults);
    bus_.addLogger(loggerOn(3));
    ASSERT_TRUE(station.waitForOutput(runs({{1, 1}, {2, 1}, {3, 1}, {4, 1}}), kLimit))
        << station.out();

    // Taken off and attached again: flashed again, the others are not.
    bus_.unplug(1);
    ASSERT_TRUE(station.waitForOutput(
        [](const std::string& o) { return !eventsIn(o, "detached").empty(); }, kLimit))
        << station.out();
    bus_.replug(1);
    ASSERT_TRUE(station.waitForOutput(runs({{1, 2}, {2, 1}, {3, 1}, {4, 1}}), kLimit))
        << station.out();

    station.signal(SIGTERM);
    EXPECT_EQ(station.wait(kLimit), 6) << station.err();
    const std::string all = station.out();
    EXPECT_EQ(runsPerPort(all), (std::map<int, int>{{1, 2}, {2, 1}, {3, 1}, {4, 1}}));
    for (const auto& r : eventsIn(all, "result")) {
        const int port = r["port"];
        EXPECT_EQ(r["ok"].get<bool>(), port != 4) << r.dump();
        EXPECT_EQ(r["code"].get<int>(), port == 4 ? -16 : 0) << r.dump();
    }
    const auto detached = eventsIn(all, "detached");
    ASSERT_EQ(detached.size(), 1u);
    EXPECT_EQ(detached[0]["port"], 1);
    EXPECT_TRUE(holdsFirmware(1));
    EXPECT_TRUE(holdsFirmware(3));
    const auto summary = eventsIn(all, "summary");
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_EQ(summary[0]["runs"], 5);
    EXPECT_EQ(summary[0]["failed"], 1);
    EXPECT_EQ(summary[0]["exit"], 6);
}

// Without udev events the station only scans: a logger taken off and another attached on the same
// port between two scans is a new attachment, flashed and reported, never taken for the one that
// was updated before.
TEST_F(Station, ALoggerSwappedBetweenTwoScansIsFlashed) {
    bus_.addLogger(loggerOn(1));
    Background station(KELVRA_CLI, words("--json station --firmware Tessiv.hex"), dir_.path());
    const auto runsOnCom1 = [](int want) {
        return [want](const std::string& o) { return runsPerPort(o)[1] == want; };
    };
    ASSERT_TRUE(station.waitForOutput(runsOnCom1(1), kLimit)) << station.out();

    bus_.unplug(1);  // the default scan interval (a second) makes both steps fall between scans
    sim::LoggerConfig other = loggerOn(1);
    other.deviceId = 0x00BEEF01u;
    bus_.addLogger(other);
    ASSERT_TRUE(station.waitForOutput(runsOnCom1(2), kLimit)) << station.out();
    EXPECT_TRUE(holdsFirmware(1));

    station.signal(SIGTERM);
    EXPECT_EQ(station.wait(kLimit), 0) << station.err();
    const std::string all = station.out();
    const auto results = eventsIn(all, "result");
    ASSERT_EQ(results.size(), 2u) << all;
    EXPECT_TRUE(results[1]["ok"].get<bool>()) << results[1].dump();
    const auto detached = eventsIn(all, "detached");
    ASSERT_EQ(detached.size(), 1u) << all;
    EXPECT_EQ(detached[0]["port"], 1);
}

// Text output: one line per run, and Ctrl-C with nothing failed ends with 0 and the summary.
TEST_F(Station, OneLinePerRunAndACleanStop) {
    bus_.addLogger(loggerOn(1));
    Background station(KELVRA_CLI, words("station --firmware Tessiv.hex --scan-interval 100"),
                       dir_.path());
    ASSERT_TRUE(station.waitForOutput(
        [](const std::string& o) { return o.find("COM1: updated in ") != std::string::npos; },
        kLimit))
        << station.out();
    station.signal(SIGINT);
    EXPECT_EQ(station.wait(kLimit), 0) << station.err();
    EXPECT_NE(station.out().find("Station stopped: 1 run, 1 updated, 0 failed."), std::string::npos)
        << station.out();
}

TEST_F(Station, RefusesAFirmwareItCannotRead) {
    const Outcome o = runProgram(
        KELVRA_CLI, words("--json station --firmware") + std::vector<std::string>{"no such.hex"},
        dir_.path());
    EXPECT_EQ(o.exit, 5);
    const auto errors = o.events("error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0]["message"].get<std::string>().find("no such.hex"), std::string::npos);
}

}  // namespace
}  // namespace kelvra::test
