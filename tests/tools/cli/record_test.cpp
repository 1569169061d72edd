// Recorded sessions end to end: kelvra --record against loggers simulated inside it, then
// kelvra-sim --replay of that file with kelvra run against the replay, over real
// pseudo-terminals. A session replays green; a changed request byte fails at its offset and
// kelvra fails with it; a silent logger replays as silent; a host that does less than the
// recording, and a recording that is no session, are told as such.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>

#include "sim/session_file.h"
#include "sim/sim.h"
#include "tests/tools/cli/replay_session.h"

namespace kelvra::test {
namespace {

namespace fs = std::filesystem;

class Recording : public ::testing::Test {
protected:
    void SetUp() override {
        fs::copy_file(KELVRA_EXAMPLES "/Tessiv.hex", dir_.path() / "Tessiv.hex");
        // A firmware of two HEX records: an update whose recording stays small.
        std::ofstream(dir_.path() / "tiny.hex") << ":10000000202122232425262728292A2B2C2D2E2F78\n"
                                                   ":10001000303132333435363738393A3B3C3D3E3F68\n"
                                                   ":00000001FF\n";
    }
    Outcome run(const std::string& line) {
        return runProgram(KELVRA_CLI, words(line), dir_.path());
    }
    sim::Session session(const std::string& name) {
        sim::SessionError error;
        auto s = sim::readSessionFile((dir_.path() / name).string(), error);
        EXPECT_TRUE(s) << "line " << error.line << ": " << error.message;
        return s ? *s : sim::Session{};
    }
    fs::path nextWork() {
        const fs::path work = dir_.path() / ("replay-" + std::to_string(++replays_));
        fs::create_directories(work);
        return work;
    }
    ReplayRun replay(const std::string& name, std::vector<std::string> kelvraArgs,
                     double timeout = 30) {
        return replaySession(KELVRA_SIM, KELVRA_CLI, dir_.path() / name, std::move(kelvraArgs),
                             nextWork(), timeout);
    }
    // Replays `name` with the arguments it was recorded with.
    ReplayRun replayAsRecorded(const std::string& name) {
        const fs::path work = nextWork();
        return replaySession(KELVRA_SIM, KELVRA_CLI, dir_.path() / name,
                             replayArguments(KELVRA_CLI, session(name).args, dir_.path(), work),
                             work);
    }
    TempDir dir_{"kelvra-record"};
    EnvVar noBus_{"KELVRA_VBUS", std::nullopt};
    int replays_ = 0;
};

struct Recorded {
    const char* name;
    const char* args;  // REC stands for "--record s.jsonl"
};

void PrintTo(const Recorded& c, std::ostream* os) { *os << c.name; }

class RecordedCommand : public Recording, public ::testing::WithParamInterface<Recorded> {};

TEST_P(RecordedCommand, ReplaysGreenThroughKelvra) {
    std::string args = GetParam().args;
    args.replace(args.find("REC"), 3, "--record s.jsonl");
    const Outcome recorded = run(args);
    ASSERT_EQ(recorded.exit, 0) << recorded.out << recorded.err;

    const sim::Session s = session("s.jsonl");
    EXPECT_EQ(s.program, "kelvra");
    EXPECT_FALSE(s.started.empty());
    for (const auto& arg : s.args) EXPECT_NE(arg, "--record");
    ASSERT_FALSE(s.events.empty());

    const ReplayRun r = replayAsRecorded("s.jsonl");
    EXPECT_EQ(r.kelvra.exit, 0) << r.kelvra.out << r.kelvra.err;
    EXPECT_EQ(r.replayExit, 0) << r.replayOut << r.replayErr;
    EXPECT_NE(r.replayOut.find("replayed green"), std::string::npos) << r.replayOut;
}

INSTANTIATE_TEST_SUITE_P(
    Commands, RecordedCommand,
    ::testing::Values(Recorded{"update", "--simulate REC update --firmware Tessiv.hex"},
                      Recorded{"info_and_name_with_record_among_them", "--simulate info REC name"},
                      Recorded{"clock_get", "REC --simulate clock get"},
                      Recorded{"download", "--simulate REC download -n 3000 -o data.bin"},
                      Recorded{"two_loggers_at_once",
                               "--simulate 2 REC update --all --firmware tiny.hex"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(Recording, EveryLineNamesItsPortAndTheSerialLayersSteps) {
    ASSERT_EQ(run("--simulate 2 --record s.jsonl update --all --firmware tiny.hex").exit, 0);
    const sim::Session s = session("s.jsonl");
    std::map<int, std::set<sim::SessionEvent::Kind>> kinds;
    for (const auto& e : s.events) kinds[e.port].insert(e.kind);
    using K = sim::SessionEvent::Kind;
    EXPECT_TRUE(kinds[0].count(K::Discover));
    for (const int port : {1, 2}) {
        for (const K k :
             {K::Open, K::Write, K::Read, K::Purge, K::Close, K::Latch, K::Product, K::Serial})
            EXPECT_TRUE(kinds[port].count(k)) << "COM" << port << " " << sim::sessionKindName(k);
    }
    for (const auto& e : s.events) {
        if (e.kind != K::Open) continue;
        EXPECT_GT(e.baud, 0u);
        EXPECT_EQ(e.byteSize, 8);
    }
}

// The frame of the first command exchange on COM1: byte 3 of it changed in the file.
TEST_F(Recording, AChangedRequestByteFailsAtItsOffsetAndKelvraFails) {
    ASSERT_EQ(run("--simulate --record s.jsonl info").exit, 0);
    std::ifstream in(dir_.path() / "s.jsonl");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::size_t offset = 0, changedLine = 0;
    const std::regex write("\"kind\":\"write\".*\"hex\":\"([0-9a-f]*)\"");
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::smatch m;
        if (!std::regex_search(lines[i], m, write)) continue;
        const std::string hex = m[1];
        if (hex.size() < 8) {
            offset += hex.size() / 2;
            continue;
        }
        const auto at = static_cast<std::size_t>(m.position(1)) + 6;
        lines[i][at] = lines[i][at] == '0' ? '1' : '0';
        offset += 3;
        changedLine = i + 1;
        break;
    }
    ASSERT_NE(changedLine, 0u);
    std::ofstream out(dir_.path() / "changed.jsonl");
    for (const auto& line : lines) out << line << "\n";
    out.close();

    const ReplayRun r = replay("changed.jsonl", {"info"});
    EXPECT_NE(r.kelvra.exit, 0) << r.kelvra.out << r.kelvra.err;
    EXPECT_EQ(r.replayExit, 1) << r.replayOut << r.replayErr;
    EXPECT_NE(r.replayErr.find("COM1 differs at line " + std::to_string(changedLine)),
              std::string::npos)
        << r.replayErr;
    EXPECT_NE(r.replayErr.find("host byte offset " + std::to_string(offset) + " "),
              std::string::npos)
        << r.replayErr;
    EXPECT_EQ(r.replayOut.find("green"), std::string::npos);
}

TEST_F(Recording, ASilentLoggerReplaysAsSilent) {
    int recordedExit = 0;
    {
        sim::VirtualBus bus;
        bus.addSilentPort(1, sim::UsbIdentity{});
        EnvVar vbus("KELVRA_VBUS", bus.dir());
        const Outcome o = run("--record s.jsonl info");
        recordedExit = o.exit;
        ASSERT_NE(o.exit, 0) << o.out << o.err;
    }
    bool silentRead = false;
    for (const auto& e : session("s.jsonl").events)
        silentRead = silentRead || (e.kind == sim::SessionEvent::Kind::Read && e.bytes.empty() &&
                                    e.want > 0 && e.limitMs > 0);
    EXPECT_TRUE(silentRead);

    const ReplayRun r = replay("s.jsonl", {"info"});
    EXPECT_EQ(r.kelvra.exit, recordedExit) << r.kelvra.out << r.kelvra.err;
    EXPECT_EQ(r.replayExit, 0) << r.replayOut << r.replayErr;
}

TEST_F(Recording, AHostThatDoesLessThanTheRecordingIsTold) {
    ASSERT_EQ(run("--simulate --record s.jsonl info name").exit, 0);
    const ReplayRun r = replay("s.jsonl", {"info"}, 3);
    EXPECT_EQ(r.kelvra.exit, 0) << r.kelvra.err;
    EXPECT_EQ(r.replayExit, 1) << r.replayOut << r.replayErr;
    EXPECT_NE(r.replayErr.find("waited 3 s for the host to open COM1"), std::string::npos)
        << r.replayErr;
}

TEST_F(Recording, IsRefusedWhenTheFileCannotBeCreated) {
    const Outcome o = run("--simulate --record no/such/folder/s.jsonl info");
    EXPECT_EQ(o.exit, 5);
    // A problem of kelvra as a whole is named once: "kelvra: ", not "kelvra kelvra: ".
    EXPECT_EQ(o.err.rfind("kelvra: --record: cannot create no/such/folder/s.jsonl", 0), 0u)
        << o.err;
    EXPECT_EQ(o.out.find("device id"), std::string::npos) << o.out;

    const Outcome json = run("--json --simulate --record no/such/folder/s.jsonl info");
    EXPECT_EQ(json.exit, 5);
    ASSERT_EQ(json.events("error").size(), 1u) << json.out;
}

// A recording that fills the disk (here the file size limit) ends at its last whole line and is
// said once, with where it stopped; the run's own result stands.
TEST_F(Recording, AFullDiskCutsTheRecordingAtAWholeLineAndSaysSo) {
    for (const char* mode : {"", "--json "}) {
        SCOPED_TRACE(mode);
        const Outcome o = runProgram(
            "bash",
            {"-c", "ulimit -f 2; exec " + shellQuote(KELVRA_CLI) + " --lang en --record s.jsonl " +
                       mode + "--simulate name info current settings get"},
            dir_.path());
        EXPECT_EQ(o.exit, 0) << o.err;
        const std::string said =
            "kelvra: --record: the recording stopped being written: s.jsonl "
            "holds the first ";
        const std::size_t at = o.err.find(said);
        EXPECT_NE(at, std::string::npos) << o.err;
        EXPECT_EQ(o.err.find(said, at + 1), std::string::npos) << o.err;
        EXPECT_LE(fs::file_size(dir_.path() / "s.jsonl"), 2048u);
        std::ifstream file(dir_.path() / "s.jsonl");
        std::size_t lines = 0;
        for (std::string line; std::getline(file, line); ++lines)
            ASSERT_TRUE(nlohmann::json::accept(line)) << line;
        EXPECT_NE(o.err.find(said + std::to_string(lines) + " lines only"), std::string::npos)
            << o.err;
        session("s.jsonl");
        if (*mode == '\0') continue;
        const auto warnings = o.events("warning");
        ASSERT_EQ(warnings.size(), 1u) << o.out;
        EXPECT_EQ(warnings[0]["warning"], "recording_stopped");
        EXPECT_EQ(warnings[0]["path"], "s.jsonl");
        EXPECT_EQ(o.events("result").size(), 4u) << o.out;
    }
}

// Arguments that are not UTF-8 (a Latin-1 file name) keep the header line JSON, under the same
// rule as kelvra's --json lines: each such byte becomes U+FFFD; UTF-8 (Japanese) stays as it is.
TEST_F(Recording, AHeaderWithArgumentsThatAreNotUtf8IsStillJson) {
    const std::string latin1 = "caf\xe9 \xff.hex", japanese = "\xe6\x97\xa5\xe6\x9c\xac.hex";
    for (const std::string& name : {latin1, japanese})
        fs::copy_file(dir_.path() / "tiny.hex", dir_.path() / name);
    const Outcome o = runProgram(KELVRA_CLI,
                                 words("--record s.jsonl --json --simulate update --no-set-clock "
                                       "--firmware") +
                                     std::vector<std::string>{latin1, "hex2bin", japanese},
                                 dir_.path());
    EXPECT_EQ(o.exit, 0) << o.out << o.err;
    std::ifstream file(dir_.path() / "s.jsonl");
    std::string header;
    ASSERT_TRUE(std::getline(file, header));
    ASSERT_TRUE(nlohmann::json::accept(header)) << header;
    const auto args = nlohmann::json::parse(header)["args"];
    ASSERT_EQ(args.size(), 8u) << header;
    const std::string replaced = "caf\xef\xbf\xbd \xef\xbf\xbd.hex";
    EXPECT_EQ(args[5], replaced);
    EXPECT_EQ(args[7], japanese);
    EXPECT_EQ(session("s.jsonl").args[5], replaced);
    // kelvra's own lines say the same name the same way.
    const auto results = o.events("result");
    ASSERT_EQ(results.size(), 2u) << o.out;
    const std::string shown = results[0]["firmware"];
    EXPECT_EQ(shown.substr(shown.size() - replaced.size()), replaced);
}

TEST_F(Recording, ReplayRefusesAFileThatIsNoSessionWithItsLine) {
    std::ofstream(dir_.path() / "bad.jsonl")
        << "{\"format\":\"kelvra-session\",\"version\":1,\"args\":[]}\n"
           "{\"t\":1,\"port\":1,\"kind\":\"open\",\"baud\":9600,\"parity\":0,\"stop\":0,"
           "\"bits\":8,\"result\":0}\n"
           "{\"t\":2,\"port\":1,\"kind\":\"write\",\"ms\":0,\"hex\":\"0g\",\"result\":1}\n";
    const Outcome o = runProgram(KELVRA_SIM, {"--replay", "bad.jsonl"}, dir_.path());
    EXPECT_EQ(o.exit, 2);
    EXPECT_NE(o.err.find("bad.jsonl line 3: bad hex"), std::string::npos) << o.err;
    EXPECT_EQ(o.out.find("KELVRA_VBUS"), std::string::npos);
}

// Each line of a session file, as JSON, changed by `edit`, written back.
void editSession(const fs::path& file, const std::function<void(nlohmann::json&, int)>& edit) {
    std::ifstream in(file);
    std::string text;
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        nlohmann::json j = nlohmann::json::parse(line);
        edit(j, ++number);
        text += j.dump() + "\n";
    }
    in.close();
    std::ofstream(file, std::ios::trunc) << text;
}

TEST_F(Recording, ARecordedGapIsCappedByTheTimeoutAndEndsWhenTheHostGivesUp) {
    // A gap of years before the logger's first answer. kelvra gives up after its read limit
    // (300 ms) and lets go of the port: the replay must notice, or time out, and name the gap it
    // waited for, instead of waiting out the gap.
    ASSERT_EQ(run("--simulate --record s.jsonl info").exit, 0);
    bool stretched = false;
    editSession(dir_.path() / "s.jsonl", [&](nlohmann::json& j, int) {
        if (stretched || j.value("kind", "") != "read" || j.value("hex", "").empty()) return;
        j["first"] = 1e11;
        stretched = true;
    });
    ASSERT_TRUE(stretched);
    const struct {
        double timeout;
        const char* told;
    } cases[] = {
        {30, "the host closed COM1 before the logger's answer of line"},
        // Shorter than kelvra's read limit plus the grace for a reopen: the timeout comes first.
        {0.2, "waited 0.2 s for the recorded gap before the logger's answer on COM1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.timeout);
        const ReplayRun r = replay("s.jsonl", {"info"}, c.timeout);
        EXPECT_NE(r.kelvra.exit, 0) << r.kelvra.out << r.kelvra.err;
        EXPECT_EQ(r.replayExit, 1) << r.replayOut << r.replayErr;
        EXPECT_NE(r.replayErr.find(c.told), std::string::npos) << r.replayErr;
    }
}

TEST_F(Recording, ThePrintedCommandReadsBackInAShellAsRecordedAndRunsNothing) {
    ASSERT_EQ(run("--simulate --record s.jsonl info").exit, 0);
    const std::vector<std::string> args = {"info",
                                           "x\nid >pwned\n#",
                                           "\x1b]0;title\x07\x1b[2J",
                                           "it's",
                                           "back\\slash",
                                           "tab\there",
                                           "更新 フォルダ",
                                           "\xc2\x9b"
                                           "2J",
                                           "",
                                           "$(id >pwned)"};
    editSession(dir_.path() / "s.jsonl", [&](nlohmann::json& j, int number) {
        if (number == 1) j["args"] = args;
    });
    // No host comes: the replay prints its lines, waits a second and gives up.
    const Outcome o =
        runProgram(KELVRA_SIM, {"--replay", "s.jsonl", "--timeout", "1"}, dir_.path());
    EXPECT_EQ(o.exit, 1) << o.err;
    const auto runs = o.out.find("; the host runs: kelvra ");
    ASSERT_NE(runs, std::string::npos) << o.out;
    const std::string command = o.out.substr(runs + 24, o.out.find('\n', runs) - runs - 24);
    for (const unsigned char c : o.out)
        EXPECT_TRUE(c == '\n' || (c >= 0x20 && c != 0x7f)) << "control byte " << int(c);
    EXPECT_EQ(o.out.find("\xc2\x9b"), std::string::npos);

    // The words a shell reads from the printed command are the recorded arguments.
    const Outcome words =
        runProgram("bash", {"-c", "set -- " + command + "; printf '%s\\0' \"$@\""}, dir_.path());
    ASSERT_EQ(words.exit, 0) << words.err;
    std::vector<std::string> read;
    for (std::size_t at = 0; at < words.out.size();) {
        const auto end = words.out.find('\0', at);
        read.push_back(words.out.substr(at, end - at));
        at = end + 1;
    }
    EXPECT_EQ(read, args);
    // Sourcing what the replay printed runs nothing of the arguments.
    const Outcome sourced = runProgram("bash", {"-c", o.out + "\ntrue"}, dir_.path());
    EXPECT_EQ(sourced.exit, 0) << sourced.err;
    EXPECT_FALSE(fs::exists(dir_.path() / "pwned"));
}

}  // namespace
}  // namespace kelvra::test
