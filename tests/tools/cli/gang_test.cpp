// kelvra update --all against several simulated loggers from one shared firmware file, and Ctrl-C
// during a download: the cancel goes through the library and no partial file is left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>

#include "tests/tools/cli/run_kelvra.h"

namespace kelvra::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Gang : public ::testing::Test {
protected:
    void SetUp() override {
        fs::copy_file(KELVRA_EXAMPLES "/Tessiv.hex", dir_.path() / "shared.hex");
    }
    Outcome run(const std::string& line) {
        return runProgram(KELVRA_CLI, words(line), dir_.path());
    }
    TempDir dir_{"kelvra-gang"};
    EnvVar noBus_{"KELVRA_VBUS", std::nullopt};
};

TEST_F(Gang, OneFailingLoggerNeitherStopsTheOthersNorPasses) {
    const Outcome o = run("--simulate=3 --sim-faulty 2 --json update --all --firmware shared.hex");
    EXPECT_EQ(o.exit, 6) << o.err;
    std::map<int, int> codes;
    std::map<int, bool> flashMatches;
    for (const auto& r : o.events("result")) {
        codes[r["port"]] = r["code"];
        flashMatches[r["port"]] = r.value("simulated_flash_matches", false);
    }
    EXPECT_EQ(codes, (std::map<int, int>{{1, 0}, {2, -16}, {3, 0}}));
    EXPECT_TRUE(flashMatches[1]);
    EXPECT_TRUE(flashMatches[3]);
    const auto summary = o.events("summary");
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_EQ(summary[0]["loggers"], 3);
    EXPECT_EQ(summary[0]["failed"], 1);
    EXPECT_EQ(summary[0]["exit"], 6);
    // Each logger has its own progress events.
    std::set<int> ports;
    for (const auto& p : o.events("progress")) ports.insert(p["port"].get<int>());
    EXPECT_EQ(ports, (std::set<int>{1, 2, 3}));
}

TEST_F(Gang, SummaryTableNamesEveryLogger) {
    const Outcome o = run("--simulate=3 --sim-faulty 3 update --all --firmware shared.hex");
    EXPECT_EQ(o.exit, 6);
    EXPECT_NE(o.out.find("2 of 3 loggers updated."), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("COM3      -16"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("COM3: flight log "), std::string::npos);
}

// Every logger flashed at once from ONE firmware file must hold exactly that firmware. The
// engine converts the HEX into an image beside it, so concurrent runs share that file.
TEST_F(Gang, EveryLoggerHoldsTheSharedFirmware) {
    const Outcome o = run("--simulate=4 --json update --all --firmware shared.hex");
    EXPECT_EQ(o.exit, 0) << o.out << o.err;
    const auto results = o.events("result");
    ASSERT_EQ(results.size(), 4u);
    for (const auto& r : results) {
        EXPECT_EQ(r["code"], 0) << r.dump();
        EXPECT_EQ(r["simulated_flash_matches"], true) << r.dump();
    }
}

// Interrupted while every logger is being written, each result event and the summary's entry
// for it say that its firmware may be incomplete, with the advice the text output gives.
TEST_F(Gang, AnInterruptedGangSaysInJsonWhichFirmwareMayBeIncomplete) {
    Background kelvra(KELVRA_CLI,
                      words("--simulate=2 --sim-paced --json --lang en update --all --firmware "
                            "shared.hex"),
                      dir_.path());
    ASSERT_TRUE(kelvra.waitForOutput(
        [](const std::string& out) {
            return out.find("\"port\":1,\"stage\":7") != std::string::npos &&
                   out.find("\"port\":2,\"stage\":7") != std::string::npos;
        },
        120s))
        << kelvra.out();
    kelvra.signal(SIGINT);
    EXPECT_EQ(kelvra.wait(120s), 130) << kelvra.err();
    Outcome o;
    o.out = kelvra.out();
    const auto results = o.events("result");
    ASSERT_EQ(results.size(), 2u) << o.out;
    for (const auto& r : results) {
        EXPECT_TRUE(r["firmware_may_be_incomplete"].get<bool>()) << r.dump();
        EXPECT_NE(r.value("advice", "").find("the flash had been erased"), std::string::npos)
            << r.dump();
    }
    const auto summary = o.events("summary");
    ASSERT_EQ(summary.size(), 1u);
    ASSERT_EQ(summary[0]["results"].size(), 2u);
    for (const auto& r : summary[0]["results"])
        EXPECT_TRUE(r["firmware_may_be_incomplete"].get<bool>()) << r.dump();
}

TEST_F(Gang, AllAndPortExcludeEachOther) {
    EXPECT_EQ(run("--simulate=2 update --all --port 1 --firmware shared.hex").exit, 2);
}

TEST(Interrupt, CtrlCDuringADownloadCancelsAndLeavesNoFile) {
    TempDir dir("kelvra-interrupt");
    EnvVar noBus("KELVRA_VBUS", std::nullopt);
    // Paced loggers send at the link's real speed: 2 MB take far longer than the test waits.
    Background kelvra(
        KELVRA_CLI,
        words("--simulate --sim-paced --sim-recorded 2000000 --json download --bytes 2000000 "
              "--batch 8 --out rec.bin"),
        dir.path());
    ASSERT_TRUE(kelvra.waitForOutput(
        [](const std::string& out) {
            return std::regex_search(out, std::regex("\"received\":[1-9]"));
        },
        60s))
        << kelvra.err();
    kelvra.signal(SIGINT);
    EXPECT_EQ(kelvra.wait(60s), 130) << kelvra.out() << kelvra.err();
    EXPECT_NE(kelvra.out().find("\"code\":-16"), std::string::npos);
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        ADD_FAILURE() << "left behind: " << name;
    }
}

}  // namespace
}  // namespace kelvra::test
