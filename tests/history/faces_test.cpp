// Every update leaves one record, whichever face ran it: kelvra update, a gang of 32 with
// update --all and a station, all at once on one SQLite history; the record holds the logger's
// id when its application answered after the run, says unknown when it did not, and a history
// that cannot be written is reported once and leaves the update's result as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "history/sha256.h"
#include "sim/sim.h"
#include "tests/tools/cli/run_kelvra.h"

namespace kelvra::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kLimit = 240s;  // a loaded 2-core machine; every wait ends when its line comes

class FacesRecord : public ::testing::Test {
protected:
    void SetUp() override {
        fs::copy_file(KELVRA_EXAMPLES "/Tessiv.hex", dir_.path() / "Tessiv.hex");
        fs::copy_file(KELVRA_EXAMPLES "/UpDateMng.txt", dir_.path() / "UpDateMng.txt");
        std::uint64_t size = 0;
        ASSERT_TRUE(history::hashFile(dir_.path() / "Tessiv.hex", sha256_, size));
    }
    // kelvra with this test's history, its own simulated bus or `vbus`.
    Command kelvra(const std::string& line, const std::string& vbus = {}) {
        Command c{.program = KELVRA_CLI, .args = words(line), .dir = dir_.path()};
        c.env["XDG_STATE_HOME"] = (dir_.path() / "state").string();
        c.env["KELVRA_HISTORY"] = std::nullopt;
        c.env["KELVRA_VBUS"] = vbus.empty() ? std::nullopt : std::optional<std::string>(vbus);
        return c;
    }
    std::vector<nlohmann::json> records(const std::string& filter = {}) {
        Outcome o = run(kelvra("--json history " + filter));
        EXPECT_EQ(o.exit, 0) << o.err;
        return o.events();
    }
    TempDir dir_{"kelvra-history"};
    std::string sha256_;
};

TEST_F(FacesRecord, AGangAStationAndAnUpdateAtOnceLeaveOneRecordPerRunWithTheirFields) {
    sim::VirtualBus bus;
    for (int com = 1; com <= 3; ++com) {
        sim::LoggerConfig c;
        c.com = com;
        c.deviceId = 0x5A000000u + static_cast<unsigned>(com);
        bus.addLogger(c);
    }
    Process station(
        kelvra("--json station --firmware Tessiv.hex --scan-interval 100 --max-runs 3", bus.dir()));
    Process gang(kelvra("--json --simulate 32 --sim-faulty 7 update --all"));
    Process single(kelvra("--json --simulate update --no-set-clock --no-verify"));
    const auto gangEnd = gang.wait(kLimit);
    const auto singleEnd = single.wait(kLimit);
    const auto stationEnd = station.wait(kLimit);
    ASSERT_TRUE(gangEnd && singleEnd && stationEnd);
    EXPECT_EQ(gangEnd->exit, 6) << gangEnd->err;      // one logger's verify fails
    EXPECT_EQ(singleEnd->exit, 7) << singleEnd->err;  // programmed, not verified: no success
    EXPECT_EQ(stationEnd->exit, 0) << stationEnd->err;
    for (const auto* end : {&*gangEnd, &*singleEnd, &*stationEnd})
        EXPECT_EQ(end->err.find("history"), std::string::npos) << end->err;

    const auto all = records();
    ASSERT_EQ(all.size(), 36u);
    std::map<std::string, int> perFace;
    std::set<std::string> uuids;
    for (const auto& r : all) {
        ++perFace[r["face"].get<std::string>()];
        uuids.insert(r["uuid"].get<std::string>());
        EXPECT_EQ(r["firmware"], "Tessiv.hex");
        EXPECT_EQ(r["firmware_sha256"], sha256_);
        EXPECT_EQ(r["firmware_size"], fs::file_size(dir_.path() / "Tessiv.hex"));
        EXPECT_FALSE(r["version"].get<std::string>().empty()) << r.dump();
        EXPECT_GT(r["port"].get<int>(), 0);
        EXPECT_EQ(r["usb_path"], "virtual:COM" + std::to_string(r["port"].get<int>()));
        EXPECT_LE(r["started"].get<std::string>(), r["ended"].get<std::string>());
        EXPECT_EQ(r["started"].get<std::string>().back(), 'Z');
        EXPECT_FALSE(r["host"].get<std::string>().empty());
        EXPECT_FALSE(r["user"].get<std::string>().empty());
        EXPECT_FALSE(r.contains("flight_log"));  // only `history show` prints the flight log
    }
    EXPECT_EQ(uuids.size(), all.size());
    EXPECT_EQ(perFace, (std::map<std::string, int>{
                           {"kelvra update --all", 32}, {"kelvra update", 1}, {"station", 3}}));

    // The failed run: its logger stays in its bootloader and cannot say who it is. The run without
    // verify is no success either: its logger does not start the firmware.
    auto failed = records("--failed");
    ASSERT_EQ(failed.size(), 2u);
    if (failed[0]["face"] == "kelvra update") std::swap(failed[0], failed[1]);
    EXPECT_EQ(failed[0]["port"], 7);
    EXPECT_EQ(failed[0]["step"], "engine");
    EXPECT_EQ(failed[0]["code"], -16);
    EXPECT_TRUE(failed[0]["device_id"].is_null()) << failed[0].dump();
    EXPECT_TRUE(failed[0]["verify"].get<bool>());
    EXPECT_EQ(failed[1]["face"], "kelvra update");
    EXPECT_EQ(failed[1]["code"], 0);
    EXPECT_FALSE(failed[1]["verify"].get<bool>());
    // Every verified update that succeeded names its logger; the station's loggers by their own
    // ids. (The simulated logger runs an unverified firmware only once it knows it whole.)
    for (const auto& r : records("--ok"))
        if (r["verify"].get<bool>()) {
            EXPECT_TRUE(r["device_id"].is_string()) << r.dump();
        }
    const auto logger = records("--logger 0x5A000002");
    ASSERT_EQ(logger.size(), 1u);
    EXPECT_EQ(logger[0]["face"], "station");
    EXPECT_EQ(logger[0]["port"], 2);
    for (const auto& r : all)
        if (r["face"] == "kelvra update") {
            EXPECT_FALSE(r["verify"].get<bool>()) << r.dump();
        }

    // The filters a person asks with, each against what the runs above must give.
    struct FilterCase {
        std::string args;
        std::size_t records;
    };
    const std::vector<FilterCase> filters = {
        {"--firmware-sha256 " + sha256_, 36},
        {"--firmware-sha256 " + std::string(64, '0'), 0},
        {"--version " + all[0]["version"].get<std::string>(), 36},
        {"--version 0.0-withdrawn", 0},
        {"--since 2000-01-01 --until 2999-12-31", 36},
        {"--until 2000-01-01", 0},
        {"--station " + all[0]["host"].get<std::string>() + " --ok", 34},
        {"--station elsewhere", 0},
        {"--logger 0x5A000003 --ok", 1},
        {"-n 5", 5},
    };
    for (const FilterCase& f : filters) EXPECT_EQ(records(f.args).size(), f.records) << f.args;
    const Outcome csv = run(kelvra("history --csv --station " + all[0]["host"].get<std::string>()));
    EXPECT_EQ(csv.exit, 0);
    EXPECT_EQ(std::count(csv.out.begin(), csv.out.end(), '\n'), 37) << csv.out;
    EXPECT_EQ(csv.out.rfind("id,started,ended,", 0), 0u);

    // One record in full, with its flight log's text.
    const int id = logger[0]["id"];
    const Outcome show = run(kelvra("history show " + std::to_string(id)));
    EXPECT_EQ(show.exit, 0) << show.err;
    EXPECT_NE(show.out.find("0x5A000002"), std::string::npos) << show.out;
    EXPECT_NE(show.out.find("flight log:\n"), std::string::npos) << show.out;
    EXPECT_NE(show.out.find(sha256_), std::string::npos);
}

TEST_F(FacesRecord, AHistoryThatCannotBeWrittenIsToldOnceAndTheUpdateStands) {
    fs::create_directory(dir_.path() / "a folder");
    // The history's file is a folder: nothing can be written there.
    Command c = kelvra("--json --simulate 2 update --all");
    c.args.insert(c.args.begin(), {"--history", (dir_.path() / "a folder").string()});
    const ProcessResult end = run(c);
    EXPECT_EQ(end.exit, 0) << end.err;
    Outcome o(end);
    const auto results = o.events("result");
    ASSERT_EQ(results.size(), 2u);
    for (const auto& r : results) EXPECT_TRUE(r["ok"].get<bool>()) << r.dump();
    const auto problems = o.events("history_error");
    EXPECT_EQ(problems.size(), 1u);  // told once, not once per run
    EXPECT_NE(end.err.find("kelvra: history:"), std::string::npos) << end.err;
    EXPECT_NE(end.err.find("a folder"), std::string::npos) << end.err;

    // Reading it says why, and a record that is not there is no success.
    Command read = kelvra("history");
    read.args.insert(read.args.begin(), {"--history", (dir_.path() / "a folder").string()});
    EXPECT_EQ(run(read).exit, 5);
    EXPECT_EQ(run(kelvra("history show 99")).exit, 2);

    // --history none keeps nothing, and says so when asked for records.
    const ProcessResult none =
        run(kelvra("--history none --json --simulate update --no-set-clock"));
    EXPECT_EQ(none.exit, 0) << none.err;
    EXPECT_TRUE(Outcome(none).events("history_error").empty());
    EXPECT_TRUE(records().empty());
    EXPECT_EQ(run(kelvra("--history none history")).exit, 2);
}

TEST_F(FacesRecord, ARunThatNeverReachedALoggerIsRecordedWithoutTouchingOne) {
    // No logger on the bus: the record says so, with no port and no id.
    sim::VirtualBus empty;
    const ProcessResult end = run(kelvra("update --no-set-clock", empty.dir()));
    EXPECT_EQ(end.exit, 3) << end.err;
    const auto all = records();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]["step"], "no_logger");
    EXPECT_FALSE(all[0]["ok"].get<bool>());
    EXPECT_TRUE(all[0]["device_id"].is_null());
    EXPECT_EQ(all[0]["firmware_sha256"], sha256_);
}

// Reading the history creates nothing: a mistyped --history, or a user who never updated, is
// told that the file is not there, in every form of the listing.
TEST_F(FacesRecord, ReadingAHistoryThatIsNotThereMakesNoFileAndSaysSo) {
    const fs::path missing = dir_.path() / "histroy.sqlite3";
    const std::string at = " --history " + missing.string();
    struct Case {
        std::string line;
        int exit;
        std::string out, err;
    } cases[] = {
        {"history" + at, 0, "No records in " + missing.string() + " (no such file", ""},
        {"--json history" + at, 0, "", ""},
        {"history --csv" + at, 0, "id,started,", ""},
        {"history" + at + " show 3", 2, "", "no record 3 in " + missing.string() + " (no such"},
    };
    for (const Case& c : cases) {
        Outcome o = run(kelvra(c.line));
        EXPECT_EQ(o.exit, c.exit) << c.line << "\n" << o.err;
        if (c.out.empty()) {
            EXPECT_EQ(o.out, "") << c.line;
        } else {
            EXPECT_NE(o.out.find(c.out), std::string::npos) << c.line << "\n" << o.out;
        }
        EXPECT_NE(o.err.find(c.err), std::string::npos) << c.line << "\n" << o.err;
        EXPECT_FALSE(fs::exists(missing)) << c.line;
    }
    EXPECT_FALSE(fs::exists(dir_.path() / "state")) << "nor the default folder";
}

}  // namespace
}  // namespace kelvra::test
