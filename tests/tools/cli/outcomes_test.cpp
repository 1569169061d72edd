// kelvra's outcomes that are not a plain success or failure, against loggers that live in this
// test (so it can tear one, fault its answers or leave it held in its bootloader): an update
// without verify, a torn logger stopped before the erase, a clock that could not be set, and a
// logger held in its bootloader that the device commands tell from a line fault.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "sim/sim.h"
#include "tests/tools/cli/run_kelvra.h"

namespace kelvra::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr auto kLimit = 120s;  // a loaded machine; every wait ends as soon as its line comes

sim::LoggerConfig loggerOn(int com) {
    sim::LoggerConfig c;
    c.com = com;
    return c;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class Outcomes : public ::testing::Test {
protected:
    void SetUp() override {
        fs::copy_file(KELVRA_EXAMPLES "/Tessiv.hex", dir_.path() / "Tessiv.hex");
        // The first 32 KiB of the sample and its end-of-file record: a paced run of a few seconds.
        std::ifstream whole(dir_.path() / "Tessiv.hex", std::ios::binary);
        std::ofstream part(dir_.path() / "part.hex", std::ios::binary);
        std::string line;
        for (int i = 0; i < 2050 && std::getline(whole, line); ++i) part << line << "\n";
        part << ":00000001FF\r\n";
        fs::create_directories(dir_.path() / "tmp");
        bus_.exportEnv();
    }
    Outcome run(const std::string& line) {
        return runProgram(KELVRA_CLI, words(line), dir_.path());
    }
    // kelvra in the background, its working copies in the test's folder.
    std::unique_ptr<Background> start(const std::string& line) {
        return std::make_unique<Background>(
            "env",
            std::vector<std::string>{"TMPDIR=" + (dir_.path() / "tmp").string(), KELVRA_CLI} +
                words(line),
            dir_.path());
    }
    static json only(const Outcome& o, const std::string& kind) {
        const auto list = o.events(kind);
        EXPECT_EQ(list.size(), 1u) << kind << "\n" << o.out << o.err;
        return list.empty() ? json::object() : list.back();
    }
    static Outcome parsed(const Background& b) {
        Outcome o;
        o.out = b.out();
        o.err = b.err();
        return o;
    }
    // A torn logger whose bootloader ignores the first two reset commands: the engine waits
    // seconds in its first synchronisation, long before the erase.
    sim::Logger& addSlowTornLogger(int com) {
        sim::LoggerConfig c = loggerOn(com);
        c.startTorn = true;
        sim::Logger& logger = bus_.addLogger(c);
        sim::BootFaults faults;
        faults.ignoreSyncs = 2;
        logger.setBootFaults(faults);
        return logger;
    }

    TempDir dir_{"kelvra-outcomes"};
    EnvVar busEnv_{"KELVRA_VBUS", std::nullopt};
    sim::VirtualBus bus_;
};

// Without verify the simulated logger tears as a real one does: its application does not start.
// So the run is no success: its own exit code and JSON meaning, no clock offer, and the station
// does not count it as updated.
TEST_F(Outcomes, AnUpdateWithoutVerifyIsProgrammedButNotVerified) {
    bus_.addLogger(loggerOn(1));
    const Outcome o = run("--json update --no-verify --set-clock --firmware Tessiv.hex");
    EXPECT_EQ(o.exit, 7) << o.out << o.err;
    const json result = only(o, "result");
    EXPECT_EQ(result["code"], 0);
    EXPECT_FALSE(result["ok"].get<bool>());
    EXPECT_FALSE(result["verified"].get<bool>());
    EXPECT_TRUE(result["firmware_may_be_incomplete"].get<bool>());
    EXPECT_EQ(result["clock"], "not_offered");
    EXPECT_TRUE(result["meaning"].get<std::string>().starts_with("programmed, not verified"));
    EXPECT_TRUE(o.events("message").empty()) << o.out;  // neither the success box nor the offer
    const json error = only(o, "error");
    EXPECT_EQ(error["exit"], 7);
    EXPECT_TRUE(contains(error["message"],
                         "programmed, not verified: the logger will not start "
                         "until an update with verify runs"))
        << error.dump();
    EXPECT_EQ(only(run("--json name"), "error")["code"], -14);  // its application is gone

    const Outcome plain = run("--lang en update --no-verify --firmware Tessiv.hex");
    EXPECT_EQ(plain.exit, 7);
    EXPECT_FALSE(contains(plain.out, "Update succeeded")) << plain.out;
    EXPECT_FALSE(contains(plain.out, "firmware updated")) << plain.out;
    EXPECT_TRUE(contains(plain.err, "programmed, not verified")) << plain.err;

    // The help says what the option leaves; an update with verify gives a firmware that starts.
    EXPECT_TRUE(contains(run("update --help").out, "does not start its firmware")) << "help";
    EXPECT_TRUE(contains(run("--help").out, "programmed, not verified")) << "exit codes";
    EXPECT_EQ(run("update --no-set-clock --firmware Tessiv.hex").exit, 0);
    EXPECT_EQ(run("name").exit, 0);
}

TEST_F(Outcomes, TheStationCountsARunWithoutVerifyApart) {
    bus_.addLogger(loggerOn(1));
    auto station = start("--json station --no-verify --firmware part.hex --scan-interval 100");
    ASSERT_TRUE(station->waitForOutput(
        [](const std::string& o) { return contains(o, "\"event\":\"result\""); }, kLimit))
        << station->out();
    station->signal(SIGTERM);
    EXPECT_EQ(station->wait(kLimit), 7) << station->err();
    const Outcome o = parsed(*station);
    const json result = only(o, "result");
    EXPECT_FALSE(result["ok"].get<bool>());
    EXPECT_FALSE(result["verified"].get<bool>());
    EXPECT_TRUE(result["firmware_may_be_incomplete"].get<bool>());
    const json summary = only(o, "summary");
    EXPECT_EQ(summary["updated"], 0);
    EXPECT_EQ(summary["unverified"], 1);
    EXPECT_EQ(summary["failed"], 0);
    EXPECT_EQ(summary["exit"], 7);
}

// A logger torn by an earlier update does not answer the mode switch. Stopped before the erase,
// the run leaves its flash untouched, and so without firmware: the advice says so instead of
// telling that the logger keeps its firmware.
TEST_F(Outcomes, ATornLoggerStoppedBeforeTheEraseIsToldItMayHaveNoFirmware) {
    sim::Logger& logger = addSlowTornLogger(1);
    auto kelvra = start("--json --lang en update --no-set-clock --firmware Tessiv.hex");
    ASSERT_TRUE(kelvra->waitForOutput(
        [](const std::string& o) { return contains(o, "\"stage\":2"); }, kLimit))
        << kelvra->out();
    kelvra->signal(SIGINT);
    EXPECT_EQ(kelvra->wait(kLimit), 130) << kelvra->err();
    const Outcome o = parsed(*kelvra);
    const json result = only(o, "result");
    EXPECT_TRUE(result["cancelled"].get<bool>());
    EXPECT_TRUE(result["firmware_may_be_incomplete"].get<bool>());
    const std::string advice = only(o, "error").value("advice", "");
    EXPECT_TRUE(contains(advice, "may have no working firmware")) << advice;
    EXPECT_TRUE(contains(advice, "run to its end")) << advice;
    EXPECT_FALSE(contains(advice, "keeps its firmware")) << advice;
    EXPECT_FALSE(logger.firmwareIntact());
}

TEST_F(Outcomes, AStationStoppedOnATornLoggerSaysItMayHaveNoFirmware) {
    sim::Logger& logger = addSlowTornLogger(1);
    auto station = start("--lang en station --firmware Tessiv.hex --scan-interval 100");
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    while (logger.mode() != sim::Mode::Bootloader && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(logger.mode(), sim::Mode::Bootloader) << station->out();
    station->signal(SIGTERM);
    EXPECT_EQ(station->wait(kLimit), 6) << station->err();
    const std::string out = station->out();
    EXPECT_TRUE(contains(out, "COM1: NOT updated")) << out;
    EXPECT_TRUE(contains(out, "may have no working firmware")) << out;
    EXPECT_FALSE(contains(out, "keeps its firmware")) << out;
}

// The clock offer after a successful update that fails every attempt is reported, and with
// --set-clock it fails the command; declined, it is no failure.
TEST_F(Outcomes, AClockThatCouldNotBeSetIsReported) {
    sim::Logger& logger = bus_.addLogger(loggerOn(1));
    logger.setAnswerFaults({{0x69, sim::AnswerFault::Kind::Status, 0x15, -1}});
    const Outcome o = run("--json update --set-clock --firmware part.hex");
    EXPECT_EQ(o.exit, 1) << o.out << o.err;
    const json result = only(o, "result");
    EXPECT_TRUE(result["ok"].get<bool>());
    EXPECT_EQ(result["clock"], "failed");
    const json error = only(o, "error");
    EXPECT_TRUE(contains(error["message"], "clock was not set")) << error.dump();
    EXPECT_EQ(error["exit"], 1);

    const Outcome plain = run("--lang en update --set-clock --firmware part.hex name");
    EXPECT_EQ(plain.exit, 1);
    EXPECT_TRUE(contains(plain.err, "clock was not set")) << plain.err;
    EXPECT_FALSE(contains(plain.out, "TESSIV01")) << plain.out;  // the chain stops there

    const Outcome declined = run("--json update --no-set-clock --firmware part.hex");
    EXPECT_EQ(declined.exit, 0) << declined.err;
    EXPECT_EQ(only(declined, "result")["clock"], "declined");
}

// An update killed while writing leaves the logger held in its bootloader, whose line echoes
// every request: the device commands get an unknown status (-10) and say what it is, and an
// update releases the logger. A logger that answers with a status it should not is no echo.
TEST_F(Outcomes, ALoggerHeldInItsBootloaderIsToldApartFromALineFault) {
    sim::LoggerConfig paced = loggerOn(1);
    paced.paced = true;
    sim::Logger& held = bus_.addLogger(paced);
    auto kelvra = start("--json update --no-set-clock --firmware part.hex");
    ASSERT_TRUE(kelvra->waitForOutput(
        [](const std::string& o) { return contains(o, "\"stage\":7"); }, kLimit))
        << kelvra->out();
    kelvra->signal(SIGKILL);
    kelvra->wait(kLimit);
    ASSERT_EQ(held.mode(), sim::Mode::Bootloader);

    const json error = only(run("--json name --port 1"), "error");
    EXPECT_EQ(error["code"], -10);
    EXPECT_TRUE(contains(error["meaning"], "held in its bootloader")) << error.dump();
    EXPECT_TRUE(contains(error.value("advice", ""), "kelvra update --port 1")) << error.dump();
    EXPECT_FALSE(contains(error.value("advice", ""), "cable")) << error.dump();

    sim::Logger& odd = bus_.addLogger(loggerOn(2));
    odd.setAnswerFaults({{0x35, sim::AnswerFault::Kind::Status, 0x33, -1}});
    const json fault = only(run("--json name --port 2"), "error");
    EXPECT_EQ(fault["code"], -10);
    EXPECT_FALSE(contains(fault["meaning"], "bootloader")) << fault.dump();
    EXPECT_TRUE(contains(fault.value("advice", ""), "cable")) << fault.dump();
    EXPECT_EQ(odd.mode(), sim::Mode::Application);

    EXPECT_EQ(run("update --port 1 --no-set-clock --firmware part.hex").exit, 0);
    EXPECT_EQ(run("name --port 1").exit, 0);
}

}  // namespace
}  // namespace kelvra::test
