// One PostgreSQL database for a line of stations, against a real server this test starts: the
// schema made and migrated by the program (and enough for a role that may only insert and read),
// two stations writing at once, the server stopped in the middle of a station's work and started
// again (the records that waited arrive once each), and a wrong password (told clearly, never
// printed, and the flashing goes on).
#include <gtest/gtest.h>

#include <map>
#include <thread>
#include <set>

#include "history/pg_store.h"
#include "history/sqlite_store.h"
#include "pg_server.h"
#include "sim/sim.h"
#include "tests/tools/cli/run_kelvra.h"

namespace kelvra::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the kelvra program as separate processes against a real database server and judges it by
// its JSON events, exit code and error output, and by SQL sent past the program. Each process gets
// a state folder of its own, where a local SQLite file keeps the records the server could not
// take; the tests open that file too. The time limit bounds each wait on a process, which ends
// earlier when its condition is met.
constexpr auto kLimit = 240s;

// Each test starts a new server with an empty database, so record counts are absolute. Without a
// PostgreSQL installation SetUp() skips the test.
class SharedHistory : public ::testing::Test {
protected:
    void SetUp() override {
        if (!PgServer::available()) GTEST_SKIP() << "no PostgreSQL server (Debian: postgresql)";
        ASSERT_TRUE(server_.initError().empty()) << server_.initError();
        ASSERT_TRUE(server_.start()) << server_.serverLog();
        fs::copy_file(KELVRA_EXAMPLES "/Tessiv.hex", dir_.path() / "Tessiv.hex");
        passFile_ = server_.passFile(kPgPassword);
    }
    // kelvra writing to the server, with its own local history (the spool) in `state`.
    Command kelvra(const std::string& line, const std::string& vbus, const std::string& state) {
        Command c{.program = KELVRA_CLI, .args = words(line), .dir = dir_.path()};
        // Put in front, the option makes args[1] the server address; tests that need another
        // address overwrite that element.
        c.args.insert(c.args.begin(), {"--history", server_.address()});
        c.env["XDG_STATE_HOME"] = (dir_.path() / state).string();
        c.env["KELVRA_HISTORY"] = std::nullopt;
        c.env["PGPASSFILE"] = passFile_;
        // libpq prefers PGPASSWORD to the password file, so a value inherited from the shell would
        // decide the login instead of passFile_.
        c.env["PGPASSWORD"] = std::nullopt;
        c.env["KELVRA_VBUS"] = vbus.empty() ? std::nullopt : std::optional<std::string>(vbus);
        return c;
    }
    std::vector<nlohmann::json> records(const std::string& filter = {}) {
        // Reads with a state folder of its own, apart from the stations' spools.
        Command c = kelvra("--json history " + filter, {}, "reader");
        Outcome o = run(c);
        EXPECT_EQ(o.exit, 0) << o.err;
        return o.events();
    }
    // The records waiting in a station's local spool.
    int spooled(const std::string& state) {
        history::SqliteStore local;
        std::string error;
        // -1 matches no expected count, and a loop waiting for 0 goes on when the file cannot be
        // opened.
        if (!local.open((dir_.path() / state / "kelvra" / "history.sqlite3").string(), error))
            return -1;
        std::vector<history::Record> waiting;
        // The spool is asked by server address, so this must be the same text that kelvra()
        // passes.
        local.spooled(server_.address(), waiting, error);
        return static_cast<int>(waiting.size());
    }
    static void addLoggers(sim::VirtualBus& bus, int from, int to, std::uint32_t idBase) {
        for (int com = from; com <= to; ++com) {
            sim::LoggerConfig c;
            c.com = com;
            // With idBase 0xA0000000, ports 1 to 4 get the ids 0xA0000001 to 0xA0000004.
            c.deviceId = idBase + static_cast<unsigned>(com);
            bus.addLogger(c);
        }
    }
    static int results(const std::string& out) {
        Outcome o;
        o.out = out;
        return static_cast<int>(o.events("result").size());
    }

    PgServer server_;
    TempDir dir_{"kelvra-line"};
    std::string passFile_;
};

TEST_F(SharedHistory, TwoStationsWriteOneDatabaseAtOnce) {
    sim::VirtualBus a, b;
    addLoggers(a, 1, 4, 0xA0000000u);
    // Both buses use ports 1 to 4, so only the device id tells which station a record came from.
    addLoggers(b, 1, 4, 0xB0000000u);
    const std::string line =
        "--json station --firmware Tessiv.hex --scan-interval 100 --max-runs 4";
    Process first(kelvra(line, a.dir(), "station-a"));
    // Started before the first is waited for, so that the two overlap, from the empty database on.
    Process second(kelvra(line, b.dir(), "station-b"));
    const auto endA = first.wait(kLimit);
    const auto endB = second.wait(kLimit);
    ASSERT_TRUE(endA && endB);
    EXPECT_EQ(endA->exit, 0) << endA->err;
    EXPECT_EQ(endB->exit, 0) << endB->err;
    EXPECT_EQ(endA->err.find("history"), std::string::npos) << endA->err;

    const auto all = records();
    ASSERT_EQ(all.size(), 8u);
    std::set<std::string> ids, uuids;
    for (const auto& r : all) {
        ids.insert(r["device_id"].get<std::string>());
        uuids.insert(r["uuid"].get<std::string>());
        EXPECT_EQ(r["face"], "station");
        EXPECT_TRUE(r["ok"].get<bool>());
    }
    // Two stations with four runs each: eight different ids and uuids show that no record was lost
    // or written twice.
    EXPECT_EQ(ids.size(), 8u);
    EXPECT_EQ(uuids.size(), 8u);
    EXPECT_EQ(records("--logger 0xB0000003").size(), 1u);
    EXPECT_EQ(server_.sql("SELECT version FROM kelvra_schema"),
              std::to_string(history::kSchemaVersion));
    EXPECT_EQ(spooled("station-a"), 0);
}

TEST_F(SharedHistory, RecordsMadeWhileTheServerIsDownArriveOnceWhenItIsBack) {
    sim::VirtualBus bus;
    addLoggers(bus, 1, 1, 0xC0000000u);
    // No --max-runs here: the station works until the SIGTERM below.
    Process run1(
        kelvra("--json station --firmware Tessiv.hex --scan-interval 100", bus.dir(), "station"));
    const auto ran = [&](int n) {
        // The predicate sees the whole output so far, so n counts from the start of the process:
        // ran(3) is the first run plus two more. It outlives this call and therefore holds n by
        // value.
        return [n](const std::string& out) { return results(out) >= n; };
    };
    ASSERT_TRUE(run1.waitForOutput(ran(1), kLimit)) << run1.out();

    server_.stop();
    // These loggers appear on the running station's bus while the database is down, so both of
    // their records must wait locally.
    addLoggers(bus, 2, 3, 0xC0000000u);
    ASSERT_TRUE(run1.waitForOutput(ran(3), kLimit)) << run1.out();
    // Told once, and the flashing went on.
    ASSERT_TRUE(run1.waitForOutput(
        [](const std::string& out) {
            Outcome o;
            o.out = out;
            return !o.events("history_error").empty();
        },
        kLimit));
    EXPECT_EQ(spooled("station"), 2);

    ASSERT_TRUE(server_.start()) << server_.serverLog();
    // The idle station sends what waited once the database answers, without a new run.
    const auto until = std::chrono::steady_clock::now() + kLimit;
    // The spool is polled from outside, since the test has no output line to wait for; the check
    // after the loop tells success from a timeout.
    while (spooled("station") != 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(200ms);
    EXPECT_EQ(spooled("station"), 0);
    // One record from before the stop and two from the spool; a higher count would mean that one
    // was sent twice.
    EXPECT_EQ(server_.sql("SELECT count(*) FROM records"), "3");
    addLoggers(bus, 4, 4, 0xC0000000u);
    ASSERT_TRUE(run1.waitForOutput(ran(4), kLimit)) << run1.out();
    run1.signal(SIGTERM);
    const auto end = run1.wait(kLimit);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->exit, 0) << end->err;
    Outcome o(*end);
    // Two records failed to reach the server, yet the outage is reported once.
    EXPECT_EQ(o.events("history_error").size(), 1u) << end->out;
    const auto summary = o.events("summary");
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_EQ(summary[0]["history_waiting"], 0) << summary[0].dump();
    EXPECT_EQ(summary[0]["history_lost"], 0);

    const auto all = records();
    ASSERT_EQ(all.size(), 4u);
    std::set<std::string> ids;
    for (const auto& r : all) ids.insert(r["device_id"].get<std::string>());
    EXPECT_EQ(ids, (std::set<std::string>{"0xC0000001", "0xC0000002", "0xC0000003", "0xC0000004"}));
    EXPECT_EQ(spooled("station"), 0);
}

TEST_F(SharedHistory, AWrongPasswordIsToldClearlyNeverPrintedAndTheUpdateGoesOn) {
    Command c = kelvra("--json --simulate 2 update --all", {}, "desk");
    // passFile() rewrites the server's single password file, so passFile_ names the wrong password
    // from here on too. server_.sql() still works because it passes its password itself.
    c.env["PGPASSFILE"] = server_.passFile("not-the-password");
    const ProcessResult end = run(c);
    EXPECT_EQ(end.exit, 0) << end.err;
    Outcome o(end);
    for (const auto& r : o.events("result")) EXPECT_TRUE(r["ok"].get<bool>()) << r.dump();
    const auto problems = o.events("history_error");
    ASSERT_EQ(problems.size(), 1u) << end.out;
    const std::string told = problems[0]["message"];
    EXPECT_NE(told.find("password authentication failed"), std::string::npos) << told;
    EXPECT_NE(told.find("waits in"), std::string::npos) << told;
    for (const std::string& text : {end.out, end.err})
        EXPECT_EQ(text.find("not-the-password"), std::string::npos) << text;
    // Two simulated loggers were updated, and both records are kept for later.
    EXPECT_EQ(spooled("desk"), 2);

    // The password on the command line is refused before any connection, and not shown.
    Command inline_ = kelvra("--json --simulate update --no-set-clock", {}, "desk2");
    inline_.args[1] = server_.address() + " password=" + kPgPassword;
    const ProcessResult refused = run(inline_);
    EXPECT_EQ(refused.exit, 0) << refused.err;
    EXPECT_EQ((refused.out + refused.err).find(kPgPassword), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("holds a password"), std::string::npos) << refused.err;
    // The records table was never made: the first run could not log in and the second did not
    // connect.
    EXPECT_EQ(server_.sql("SELECT to_regclass('records') IS NULL"), "t");  // never reached
}

TEST_F(SharedHistory, TheFirstSchemaIsMigratedAndARoleThatMayOnlyInsertAndReadIsEnough) {
    // The stores below run inside the test process, so libpq reads the password file from this
    // environment. Its entry covers every role, which lets station log in with the same password.
    const EnvVar passwords("PGPASSFILE", passFile_);
    std::string error;
    {
        history::PgStore first;
        // The last argument stops the schema at version 1, as the queries below confirm, so that
        // there is something to migrate.
        ASSERT_TRUE(first.open(server_.address(), error, 1)) << error;
        history::Record r;
        r.uuid = "from-version-1";
        r.started = r.ended = "2026-12-01T08:00:00.000Z";
        r.deviceId = 0x0BADCAFE;
        r.step = "engine";
        r.ok = true;
        ASSERT_TRUE(first.add(r, error)) << error;
    }
    EXPECT_EQ(server_.sql("SELECT version FROM kelvra_schema"), "1");
    EXPECT_EQ(server_.sql("SELECT count(*) FROM pg_indexes WHERE indexname = 'records_device'"),
              "0");

    // The line's stations write as a role that may only insert and read.
    for (const char* grant : {"CREATE ROLE station LOGIN PASSWORD 'line-a-secret'",
                              "GRANT SELECT, INSERT ON records, kelvra_schema TO station"})
        EXPECT_EQ(server_.sql(grant), "") << grant;
    // sql() gives an empty string for a statement that succeeds without rows, so both grants went
    // through and the refusal here comes from the migration.
    history::PgStore restricted;
    EXPECT_FALSE(restricted.open(server_.address("station"), error));  // cannot migrate
    EXPECT_NE(error.find("records"), std::string::npos) << error;

    // The owner's program migrates it once; from then on the role is enough.
    history::PgStore owner;
    // Opening as the owner without a version brings the schema up to kSchemaVersion, which adds
    // the index.
    ASSERT_TRUE(owner.open(server_.address(), error)) << error;
    EXPECT_EQ(server_.sql("SELECT version FROM kelvra_schema"),
              std::to_string(history::kSchemaVersion));
    EXPECT_EQ(server_.sql("SELECT count(*) FROM pg_indexes WHERE indexname = 'records_device'"),
              "1");
    EXPECT_EQ(run(kelvra("--json --simulate update --no-set-clock", {}, "owner")).exit, 0);
    Command asStation = kelvra("--json --simulate update --no-set-clock", {}, "restricted");
    // Same database, but the role that may only insert and read.
    asStation.args[1] = server_.address("station");
    const ProcessResult written = run(asStation);
    EXPECT_EQ(written.exit, 0) << written.err;
    EXPECT_EQ(written.err.find("history"), std::string::npos) << written.err;
    std::vector<history::Record> found;
    ASSERT_TRUE(owner.find({}, found, error)) << error;
    // The version 1 record, the owner's and the restricted station's.
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found.back().uuid, "from-version-1");
    EXPECT_EQ(found.back().deviceId, 0x0BADCAFEu);
    // The record added by hand has no user name; the two written by the program have one.
    EXPECT_EQ(server_.sql("SELECT count(*) FROM records WHERE username <> ''"), "2");
}

}  // namespace
}  // namespace kelvra::test
