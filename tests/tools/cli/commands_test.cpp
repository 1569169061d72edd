// kelvra's subcommands end to end against loggers simulated inside it (--simulate): each
// command's main path with its --json result, one error path each with its exit code and the
// result code named in words, help texts and the man page.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>

#include "tests/tools/cli/run_kelvra.h"

namespace kelvra::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class Kelvra : public ::testing::Test {
protected:
    void SetUp() override {
        fs::copy_file(KELVRA_EXAMPLES "/Tessiv.hex", dir_.path() / "Tessiv.hex");
        fs::copy_file(KELVRA_EXAMPLES "/UpDateMng.txt", dir_.path() / "UpDateMng.txt");
        std::ofstream(dir_.path() / "eight.bin", std::ios::binary) << "8 bytes!";
    }
    Outcome run(const std::string& line) { return run(words(line)); }
    Outcome run(std::vector<std::string> args) {
        return runProgram(KELVRA_CLI, std::move(args), dir_.path());
    }
    // The one result event of a --json run.
    static json result(const Outcome& o) {
        const auto results = o.events("result");
        EXPECT_EQ(results.size(), 1u) << o.out << o.err;
        return results.empty() ? json::object() : results.back();
    }
#ifdef KELVRA_SIM
    // kelvra-sim with `loggers` on a virtual bus of its own, in the test's folder; `bus` gets the
    // bus's folder (kelvra finds it through KELVRA_VBUS), empty when kelvra-sim never said one.
    std::unique_ptr<Background> startSimulator(const std::string& loggers, std::string& bus) {
        const fs::path simDir = dir_.path() / "sim";
        fs::create_directory(simDir);
        auto sim = std::make_unique<Background>(KELVRA_SIM, words(loggers), simDir);
        sim->waitForOutput(
            [&](const std::string& out) {
                std::smatch m;
                if (!std::regex_search(out, m, std::regex("KELVRA_VBUS=(.*)\n"))) return false;
                bus = m[1];
                return true;
            },
            std::chrono::seconds(60));
        return sim;
    }
#endif
    TempDir dir_{"kelvra-cli"};
    EnvVar noBus_{"KELVRA_VBUS", std::nullopt};
};

struct MainPath {
    const char* name;
    const char* args;                        // after --simulate --json
    const char* field;                       // a field of the result to check, or ""
    std::function<bool(const json&)> check;  // on that field
};

void PrintTo(const MainPath& c, std::ostream* os) { *os << c.name; }

class CommandMainPath : public Kelvra, public ::testing::WithParamInterface<MainPath> {};

TEST_P(CommandMainPath, SucceedsWithItsResult) {
    const MainPath& c = GetParam();
    const Outcome o = run(std::string("--simulate --json ") + c.args);
    ASSERT_EQ(o.exit, 0) << o.out << o.err;
    const json r = result(o);
    EXPECT_EQ(r["ok"], true);
    EXPECT_EQ(r["code"], 0);
    if (*c.field) {
        ASSERT_TRUE(r.contains(c.field)) << r.dump();
        EXPECT_TRUE(c.check(r[c.field])) << r.dump();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Commands, CommandMainPath,
    ::testing::Values(
        MainPath{"ports", "ports", "count", [](const json& v) { return v == 1; }},
        MainPath{"info", "info", "device_id", [](const json& v) { return v == 0x00C0FFEE; }},
        MainPath{"name", "name", "name", [](const json& v) { return v == "TESSIV01"; }},
        MainPath{"current", "current", "records", [](const json& v) { return v.size() == 4; }},
        MainPath{"clock_get", "clock get", "clock",
                 [](const json& v) { return v.get<std::string>().size() == 22; }},
        MainPath{
            "clock_set", "clock set 2024-05-06T07:08:09", "clock",
            [](const json& v) { return v.get<std::string>().rfind("2024-05-06T07:08:", 0) == 0; }},
        MainPath{"settings_get", "settings get", "table",
                 [](const json& v) { return v.get<std::string>().size() == 1216; }},
        MainPath{"settings_set", "settings set eight.bin --offset 600", "bytes",
                 [](const json& v) { return v == 8; }},
        MainPath{"rec_start", "rec start", "", nullptr},
        MainPath{"rec_stop", "rec stop", "", nullptr},
        MainPath{"rec_sync_start", "rec sync-start", "second",
                 [](const json& v) { return v.is_number(); }},
        MainPath{"rec_sync_stop", "rec sync-stop", "", nullptr},
        MainPath{"headers", "headers --index 5", "header",
                 [](const json& v) { return v.get<std::string>().size() == 1536; }},
        MainPath{"download", "download --bytes 4096 --out rec.bin", "bytes",
                 [](const json& v) { return v == 4096; }},
        MainPath{"delete", "delete --yes", "index", [](const json& v) { return v == 0; }},
        MainPath{"reset_cpu", "reset cpu", "", nullptr},
        MainPath{"reset_factory", "reset factory --yes", "", nullptr},
        MainPath{"slave_info", "slave info", "value32",
                 [](const json& v) { return v.is_number(); }},
        MainPath{"slave_callover", "slave callover", "count", [](const json& v) { return v == 2; }},
        MainPath{"slave_assign", "slave assign 3 --flag 1", "value",
                 [](const json& v) { return v == 3; }},
        MainPath{"slave_header", "slave header --index 2", "header",
                 [](const json& v) { return v.get<std::string>().size() == 1536; }},
        MainPath{"slave_download", "slave download --bytes 1500 --out s.bin", "file",
                 [](const json& v) { return v == "s.bin"; }},
        MainPath{"mode_in", "mode in", "", nullptr}, MainPath{"mode_out", "mode out", "", nullptr},
        MainPath{"latch", "latch --pin 2 --level 1", "pin", [](const json& v) { return v == 2; }},
        MainPath{"hex2bin", "hex2bin Tessiv.hex -o image.bin", "bytes",
                 [](const json& v) { return v == 96 * 1024; }},
        MainPath{"update", "update --no-set-clock", "simulated_flash_matches",
                 [](const json& v) { return v == true; }}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Kelvra, DownloadWritesExactlyTheRecordedBytes) {
    const Outcome o = run("--simulate --sim-recorded 5000 download --bytes 5000 --out rec.bin");
    ASSERT_EQ(o.exit, 0) << o.err;
    const std::string data = readText(dir_.path() / "rec.bin");
    ASSERT_EQ(data.size(), 5000u);
    // The simulated recording's pattern.
    for (std::size_t i = 0; i < data.size(); ++i)
        ASSERT_EQ(static_cast<std::uint8_t>(data[i]),
                  static_cast<std::uint8_t>(i * 31 + (i >> 8) * 7 + 1))
            << i;
}

struct ErrorPath {
    const char* name;
    const char* args;
    int exit;
    const char* words;  // expected in the error text (standard error), or ""
};

void PrintTo(const ErrorPath& c, std::ostream* os) { *os << c.name; }

class CommandErrorPath : public Kelvra, public ::testing::WithParamInterface<ErrorPath> {};

TEST_P(CommandErrorPath, ExitsWithItsCodeAndSaysWhy) {
    const ErrorPath& c = GetParam();
    std::ofstream(dir_.path() / "big.bin", std::ios::binary) << std::string(700, 'x');
    std::ofstream(dir_.path() / "bad.hex") << "this is not intel hex\n";
    const Outcome text = run(c.args);
    EXPECT_EQ(text.exit, c.exit) << text.out << text.err;
    EXPECT_NE(text.err.find(c.words), std::string::npos) << text.err;
    if (c.exit == 2 && std::string(c.words).empty()) return;  // refused by the option parser
    const Outcome j = run(std::string("--json ") + c.args);
    EXPECT_EQ(j.exit, c.exit);
    const auto errors = j.events("error");
    ASSERT_EQ(errors.size(), 1u) << j.out;
    EXPECT_EQ(errors[0]["exit"], c.exit);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, CommandErrorPath,
    ::testing::Values(
        ErrorPath{"no_logger", "info", 3, "no Tessiv logger"},
        ErrorPath{"several_loggers", "--simulate=2 name", 3, "--port"},
        ErrorPath{"port_not_present", "--simulate current --port 9", 3,
                  "result -2: the port is not present"},
        ErrorPath{"bad_clock", "--simulate clock set 2024-13-01T00:00:00", 2, "not a time"},
        ErrorPath{"clock_get_no_logger", "clock get", 3, "no Tessiv logger"},
        ErrorPath{"settings_too_long", "--simulate settings set big.bin", 2, "608"},
        ErrorPath{"settings_get_unwritable", "--simulate settings get -o /nonexistent/t.bin", 5,
                  "cannot write"},
        ErrorPath{"delete_while_recording", "--simulate rec start delete --yes", 1,
                  "VxKelvraCom result -15"},
        ErrorPath{"factory_unconfirmed", "--simulate reset factory", 2, "--yes"},
        ErrorPath{"delete_unconfirmed", "--simulate delete", 2, "--yes"},
        ErrorPath{"headers_no_logger", "headers", 3, "no Tessiv logger"},
        ErrorPath{"download_no_bytes", "--simulate download", 2, ""},
        ErrorPath{"download_not_recorded", "--simulate download --bytes 9000", 1, "did not answer"},
        ErrorPath{"slave_no_logger", "slave callover", 3, "no Tessiv logger"},
        ErrorPath{"mode_port_not_present", "--simulate mode in --port 7", 3,
                  "KelvraUpdate result -2"},
        ErrorPath{"latch_bad_pin", "--simulate latch --pin 3", 2, ""},
        ErrorPath{"latch_port_absent", "--simulate latch --port 9", 4, "VxBrenloUpdate result -5"},
        ErrorPath{"hex2bin_not_hex", "hex2bin bad.hex", 5, "not a usable Intel HEX"},
        ErrorPath{"update_no_firmware", "--simulate update --firmware missing.hex", 5,
                  "cannot read the firmware"},
        ErrorPath{"update_verify_fails", "--simulate --sim-faulty 1 update", 1,
                  "VxBrenloUpdate result -16: verifying failed"},
        ErrorPath{"update_busy_logger", "--simulate rec start update", 1,
                  "KelvraUpdate result -15"},
        ErrorPath{"update_several", "--simulate=2 update", 3, "--all"},
        ErrorPath{"ports_no_logger", "ports", 3, "no Tessiv logger"},
        ErrorPath{"unknown_option", "--simulate info --frobnicate", 2, ""},
        // A port out of 1 to 255 is refused like any bad option, never taken for "the one logger".
        ErrorPath{"update_port_negative", "--simulate update --port -1", 2, ""},
        ErrorPath{"latch_port_negative", "--simulate latch --port -1", 2, ""},
        ErrorPath{"update_port_300", "--simulate update --port 300", 2, ""},
        ErrorPath{"headers_port_0", "--simulate headers --port 0", 2, ""},
        ErrorPath{"clock_past_month_end", "--simulate clock set 2024-02-31T00:00:00", 2,
                  "not a time"},
        ErrorPath{"simulate_zero", "--simulate 0 info", 2, "--simulate"},
        ErrorPath{"simulate_256", "--simulate=256 info", 2, "--simulate"},
        ErrorPath{"sim_faulty_no_such_logger", "--simulate --sim-faulty 7 update", 2,
                  "--sim-faulty 7"},
        ErrorPath{"sim_recorded_huge", "--simulate --sim-recorded 100000000000 info", 2,
                  "--sim-recorded"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Kelvra, UpdateWithoutTerminalPrintsStagesAsLinesAndTheFlightLog) {
    const Outcome o = run("--simulate --lang en update --set-clock clock get name");
    ASSERT_EQ(o.exit, 0) << o.err;
    EXPECT_NE(o.out.find("COM1: Update succeeded"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("Set the clock of the Tessiv to this computer's time? [yes]"),
              std::string::npos);
    EXPECT_NE(o.out.find("Flight log: "), std::string::npos);
    EXPECT_NE(o.out.find("flash holds the firmware image (98304 bytes)"), std::string::npos);
    EXPECT_NE(o.out.find("TESSIV01"), std::string::npos);
    EXPECT_EQ(o.out.find("\x1b["), std::string::npos);  // no terminal drawing in a pipe
    // The engine converted a private copy: nothing new beside the user's firmware.
    EXPECT_FALSE(fs::exists(dir_.path() / "Tessiv.bin"));
}

// An ordinary user with the firmware in a folder they may not write (an installed one): the core
// converts a private copy, which is gone after the run. As root the run becomes `nobody`.
TEST_F(Kelvra, AnUnprivilegedUserUpdatesFromAReadOnlyFolder) {
    const fs::path shipped = dir_.path() / "shipped";
    const fs::path own = dir_.path() / "own";
    fs::create_directory(shipped);
    fs::create_directories(own / "tmp");
    fs::create_directories(own / "state");
    fs::copy_file(dir_.path() / "Tessiv.hex", shipped / "Tessiv.hex");
    const auto readable = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                          fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(dir_.path(), readable | fs::perms::owner_write);
    fs::permissions(shipped, readable);
    // As root, the run and the check before it become `nobody`.
    const std::vector<std::string> nobody =
        ::geteuid() == 0 ? words("setpriv --reuid=65534 --regid=65534 --clear-groups")
                         : std::vector<std::string>{};
    const auto asUser = [&](std::vector<std::string> args, Command command) {
        if (!nobody.empty()) {
            args.insert(args.begin(), command.program);
            args.insert(args.begin(), nobody.begin() + 1, nobody.end());
            command.program = nobody[0];
        }
        command.args = std::move(args);
        return Outcome(kelvra::test::run(std::move(command)));
    };
    if (::geteuid() == 0) {
        // A build inside a folder closed to others (a root's home) cannot be run as another
        // user; the installed-layout test runs the installed kelvra as one instead.
        if (asUser({"-x", KELVRA_CLI}, {.program = "test"}).exit != 0)
            GTEST_SKIP() << KELVRA_CLI << " cannot be run by another user from where it was built";
        ASSERT_EQ(runProgram("chown", {"-R", "65534:65534", own.string()}, dir_.path()).exit, 0);
    }
    const Outcome o = asUser(words("--simulate --json update --no-set-clock --firmware") +
                                 std::vector<std::string>{(shipped / "Tessiv.hex").string()},
                             {.program = KELVRA_CLI,
                              .env = {{"TMPDIR", (own / "tmp").string()},
                                      {"XDG_STATE_HOME", (own / "state").string()},
                                      {"XDG_RUNTIME_DIR", ""}},
                              .dir = shipped.parent_path()});
    fs::permissions(shipped, fs::perms::owner_write, fs::perm_options::add);
    ASSERT_EQ(o.exit, 0) << o.out << o.err;
    EXPECT_EQ(result(o)["simulated_flash_matches"], true);
    EXPECT_FALSE(fs::exists(shipped / "Tessiv.bin"));
    EXPECT_TRUE(fs::is_empty(own / "tmp"));
}

// A $TMPDIR that is gone or no folder (a stale setting, a typo) does not stop a simulation: its
// bus goes to /tmp, as the updater's working copy does.
TEST_F(Kelvra, ASimulationOutlivesAnUnusableTemporaryFolder) {
    std::ofstream(dir_.path() / "a file") << "x";
    for (const fs::path& tmp : {dir_.path() / "gone", dir_.path() / "a file"}) {
        const Outcome o = Outcome(kelvra::test::run({.program = KELVRA_CLI,
                                                     .args = words("--simulate info"),
                                                     .env = {{"TMPDIR", tmp.string()}},
                                                     .dir = dir_.path()}));
        EXPECT_EQ(o.exit, 0) << tmp << ": " << o.out << o.err;
        EXPECT_NE(o.out.find("(virtual bus /tmp/kelvra-vbus-"), std::string::npos) << o.out;
    }
}

TEST_F(Kelvra, UpdateJsonEventsFollowTheRun) {
    const Outcome o = run("--simulate --json --lang ja update");
    ASSERT_EQ(o.exit, 0) << o.err;
    const auto progress = o.events("progress");
    ASSERT_FALSE(progress.empty());
    int lastPercent = 0;
    bool sawStage = false;
    for (const auto& p : progress) {
        EXPECT_GE(p["percent"].get<int>(), lastPercent);
        lastPercent = p["percent"];
        if (p["stage"] >= 1 && p["stage"] <= 10) sawStage = true;
    }
    EXPECT_TRUE(sawStage);
    const auto messages = o.events("message");
    ASSERT_EQ(messages.size(), 2u);  // success, and the clock question answered No
    EXPECT_EQ(messages[1]["question"], true);
    EXPECT_EQ(messages[1]["answer"], "no");
    const json r = result(o);
    EXPECT_EQ(r["library"], "VxBrenloUpdate");
    EXPECT_TRUE(fs::exists(r["flight_log"].get<std::string>()));
}

TEST_F(Kelvra, HelpOnEveryLevelAndTheManPage) {
    for (const char* args :
         {"--help", "update --help", "clock set --help", "slave download --help"}) {
        const Outcome o = run(args);
        EXPECT_EQ(o.exit, 0) << args;
        EXPECT_NE(o.out.find("Usage"), std::string::npos) << args << o.out;
    }
    EXPECT_NE(run("--help").out.find("Exit codes"), std::string::npos);
    const Outcome man = run("--help-man");
    ASSERT_EQ(man.exit, 0);
    for (const char* section :
         {".TH KELVRA 1", ".SH EXIT STATUS", ".SS update", ".SS clock set", "\\-\\-set\\-clock"})
        EXPECT_NE(man.out.find(section), std::string::npos) << section;
    EXPECT_EQ(run("").exit, 2);
}

// --trace prints the device libraries' frames as they pass, on standard error (here the mode
// switch's request with its guard word); standard output keeps only the result.
TEST_F(Kelvra, TracePrintsTheLibrariesFramesOnStandardError) {
    const fs::path runtime = dir_.path() / "runtime";
    fs::create_directory(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    const Outcome o = kelvra::test::run({.program = KELVRA_CLI,
                                         .args = words("--simulate --trace mode in"),
                                         .env = {{"XDG_RUNTIME_DIR", runtime.string()}},
                                         .dir = dir_.path()});
    EXPECT_EQ(o.exit, 0) << o.err;
    EXPECT_NE(o.err.find("VxKelvraCom ** [70]Command Send **"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("VxKelvraCom 01 70 01 04 00 a5 5a 0f f0 74 02"), std::string::npos);
    EXPECT_EQ(o.out.find("trace "), std::string::npos) << o.out;
}

// --- Interruptions and hostile input ---

// A reader that goes away (`| grep -m1`, here before the run starts) never stops the run: the
// output is given up, the update goes on to its end and exit code, and the private copy is
// cleaned away.
// A closed pipe never stops an update: the whole firmware still crosses the line. The lost
// output is said at the end, and the exit code is no success.
TEST_F(Kelvra, AClosedOutputNeverStopsAnUpdate) {
    fs::create_directory(dir_.path() / "tmp");
    const std::string command =
        "set -o pipefail; TMPDIR=" + shellQuote((dir_.path() / "tmp").string()) + " " +
        shellQuote(KELVRA_CLI) +
        " --record rec.jsonl --simulate --lang en update --no-set-clock | grep -m1 -q Firmware:";
    const Outcome o = runProgram("bash", {"-c", command}, dir_.path());
    EXPECT_EQ(o.exit, 5) << o.err;
    EXPECT_NE(o.err.find("kelvra: cannot write the output"), std::string::npos) << o.err;
    EXPECT_TRUE(fs::is_empty(dir_.path() / "tmp"));
    std::size_t written = 0;
    std::ifstream file(dir_.path() / "rec.jsonl");
    for (std::string line; std::getline(file, line);) {
        const json event = json::parse(line);
        if (event.value("kind", "") == "write")
            written += event["hex"].get<std::string>().size() / 2;
    }
    EXPECT_GT(written, 96u * 1024) << "the update stopped early";
}

// A result that could not be written (a full disk, no standard output at all) is exit 5 with
// the reason on standard error, never a success with an empty backup. Without a standard output
// nothing lands in what kelvra opens either: the first file or line it opens would take the free
// number otherwise, and get the lines as data (here the recording; with a logger its line).
TEST_F(Kelvra, AResultThatCannotBeWrittenIsNoSuccess) {
    for (const char* command :
         {"settings get > /dev/full", "name > /dev/full", "info > /dev/full",
          "--json update --no-set-clock > /dev/full", "update --no-set-clock name >&-",
          // A station whose reader went away goes on flashing, and says at its end that its
          // record was lost.
          "station --firmware Tessiv.hex --max-runs 1 | grep -m1 -q Station:"}) {
        SCOPED_TRACE(command);
        const Outcome o = runProgram(
            "bash",
            {"-c", "set -o pipefail; " + shellQuote(KELVRA_CLI) +
                       " --record rec.jsonl --simulate --lang en " + std::string(command)},
            dir_.path());
        EXPECT_EQ(o.exit, 5) << o.err;
        EXPECT_NE(o.err.find("kelvra: cannot write the output"), std::string::npos) << o.err;
        std::ifstream file(dir_.path() / "rec.jsonl");
        for (std::string line; std::getline(file, line);) ASSERT_TRUE(json::accept(line)) << line;
    }
    // Where the output arrives, the same commands succeed.
    EXPECT_EQ(runProgram("bash", {"-c", shellQuote(KELVRA_CLI) + " --simulate name > /dev/null"},
                         dir_.path())
                  .exit,
              0);
}

// The sample firmware built beside the program (the installed one lies in the package's folders).
bool haveSample() {
    return fs::exists(fs::path(KELVRA_CLI).parent_path() / "flashmere-sample" / "Tessiv.hex");
}

// Without a firmware file in reach, simulated loggers take the sample, and kelvra says so; a real
// logger never does.
TEST_F(Kelvra, WithoutAFirmwareFileSimulatedLoggersTakeTheSample) {
    if (!haveSample()) GTEST_SKIP() << "no sample firmware beside " << KELVRA_CLI;
    const fs::path empty = dir_.path() / "empty";
    fs::create_directory(empty);
    Outcome o = runProgram(KELVRA_CLI, words("--simulate --lang en update --no-set-clock"), empty);
    EXPECT_EQ(o.exit, 0) << o.out << o.err;
    EXPECT_NE(o.out.find("the simulated loggers take the sample firmware"), std::string::npos)
        << o.out;
    o = runProgram(KELVRA_CLI, words("--simulate --json update --no-set-clock"), empty);
    EXPECT_EQ(o.exit, 0) << o.out << o.err;
    EXPECT_EQ(result(o)["simulated_flash_matches"], true);
    EXPECT_NE(result(o)["firmware"].get<std::string>().find("flashmere-sample"), std::string::npos);
    o = runProgram(KELVRA_CLI, words("--json update --no-set-clock"), empty);
    EXPECT_EQ(o.exit, 5) << o.out << o.err;
}

// A current folder removed under the shell has no path: the firmware is not found there, and
// kelvra says so (exit 5) instead of aborting and leaving its simulated bus behind. Without
// --firmware the simulated logger takes the sample instead.
TEST_F(Kelvra, ARemovedCurrentFolderIsNoFirmwareFolder) {
    fs::create_directory(dir_.path() / "tmp");
    for (const char* firmware : {"--firmware Tessiv.hex", ""}) {
        SCOPED_TRACE(firmware);
        const bool sample = *firmware == '\0' && haveSample();
        const Outcome o =
            runProgram("bash",
                       {"-c", "mkdir gone && cd gone && rmdir ../gone && TMPDIR=" +
                                  shellQuote((dir_.path() / "tmp").string()) + " exec " +
                                  shellQuote(KELVRA_CLI) +
                                  " --simulate --json update --no-set-clock " + firmware},
                       dir_.path());
        EXPECT_TRUE(fs::is_empty(dir_.path() / "tmp"));
        if (sample) {
            EXPECT_EQ(o.exit, 0) << o.err;
            EXPECT_NE(result(o)["firmware"].get<std::string>().find("flashmere-sample"),
                      std::string::npos);
            continue;
        }
        EXPECT_EQ(o.exit, 5) << o.err;
        const auto errors = o.events("error");
        ASSERT_EQ(errors.size(), 1u) << o.out;
        EXPECT_NE(errors[0]["message"].get<std::string>().find("firmware"), std::string::npos);
    }
}

// A closed terminal or session (SIGHUP), SIGTERM and Ctrl-C ask for the same safe cancel: the
// run ends through the engine's cancel with exit 130, never killed in the middle of the flash.
// Asked for while programming, the flash is half written, and the advice says so.
TEST_F(Kelvra, HangUpTermAndCtrlCCancelTheRunSafely) {
    for (const auto& [signal, number] :
         {std::pair{"HUP", SIGHUP}, std::pair{"TERM", SIGTERM}, std::pair{"INT", SIGINT}}) {
        const fs::path run = dir_.path() / signal;
        fs::create_directories(run / "tmp");
        Background kelvra(
            "env",
            std::vector<std::string>{"TMPDIR=" + (run / "tmp").string(), KELVRA_CLI} +
                words("--simulate --sim-paced --json --lang en update --no-set-clock --firmware") +
                std::vector<std::string>{(dir_.path() / "Tessiv.hex").string()},
            run);
        ASSERT_TRUE(kelvra.waitForOutput(
            [](const std::string& out) { return out.find("\"stage\":7") != std::string::npos; },
            std::chrono::seconds(120)))
            << signal;
        kelvra.signal(number);
        EXPECT_EQ(kelvra.wait(std::chrono::seconds(120)), 130) << signal;
        Outcome o;
        o.out = kelvra.out();
        const auto results = o.events("error");
        ASSERT_FALSE(results.empty()) << signal << o.out;
        EXPECT_EQ(results.back()["exit"], 130);
        EXPECT_NE(results.back().value("advice", "").find("the flash had been erased"),
                  std::string::npos)
            << signal << o.out;
        EXPECT_TRUE(fs::is_empty(run / "tmp")) << signal;
    }
}

// On a terminal the clock question waits for a typed answer. It stays on the screen with the
// answer under the redrawn bar; Ctrl-C, SIGTERM or a hang-up there answers it No at the first
// signal and the commands after the update do not run (exit 130).
TEST_F(Kelvra, TheClockQuestionOnATerminal) {
    struct Case {
        const char* name;
        int signal;  // 0: the person types "y"
    };
    for (const Case& c :
         {Case{"y", 0}, Case{"INT", SIGINT}, Case{"TERM", SIGTERM}, Case{"HUP", SIGHUP}}) {
        SCOPED_TRACE(c.name);
        int master = -1, slave = -1;
        ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        Process kelvra({.program = KELVRA_CLI,
                        .args = words("--simulate --lang en update clock get"),
                        .dir = dir_.path(),
                        .descriptors = {{0, slave}, {1, slave}}});
        ::close(slave);
        std::string screen;
        // Reads the screen until `text` shows (empty: until the program leaves the terminal).
        const auto readUntil = [&](const std::string& text) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while ((text.empty() || screen.find(text) == std::string::npos) &&
                   std::chrono::steady_clock::now() < deadline) {
                pollfd p{master, POLLIN, 0};
                if (::poll(&p, 1, 100) <= 0) continue;
                char buffer[4096];
                const ssize_t n = ::read(master, buffer, sizeof buffer);
                if (n <= 0) break;
                screen.append(buffer, static_cast<std::size_t>(n));
            }
            return screen.find(text) != std::string::npos;
        };
        ASSERT_TRUE(readUntil("this computer's time? [y/N] ")) << screen << kelvra.err();
        const std::size_t asked = screen.size();
        if (c.signal == 0)
            ASSERT_EQ(::write(master, "y\n", 2), 2);
        else
            kelvra.signal(c.signal);
        readUntil("");
        const auto result = kelvra.wait(std::chrono::milliseconds(60000));
        ::close(master);
        ASSERT_TRUE(result.has_value());
        const std::string after = screen.substr(asked);
        // Nothing moves the cursor up over the question to redraw the bar.
        EXPECT_EQ(after.find("A\r\x1b[J"), std::string::npos) << after;
        EXPECT_NE(after.find("firmware updated from"), std::string::npos) << after;
        if (c.signal == 0) {
            EXPECT_EQ(result->exit, 0) << result->err;
            EXPECT_NE(after.find("(UTC offset"), std::string::npos) << after;
        } else {
            EXPECT_EQ(result->exit, 130) << result->err;
            EXPECT_EQ(after.find("(UTC offset"), std::string::npos) << after;
            EXPECT_NE(result->err.find("did not run"), std::string::npos) << result->err;
        }
    }
}

struct BadFirmware {
    const char* name;
    const char* file;
    std::string contents;
};

void PrintTo(const BadFirmware& c, std::ostream* os) { *os << c.name; }

class UnusableFirmware : public Kelvra, public ::testing::WithParamInterface<BadFirmware> {};

// Found before the logger is switched into rewrite mode: kelvra's "bad input" exit code, and
// the logger still runs its firmware (its name answers afterwards).
TEST_P(UnusableFirmware, IsRefusedBeforeTheModeSwitch) {
    const BadFirmware& c = GetParam();
    std::ofstream(dir_.path() / c.file, std::ios::binary) << c.contents;
    const Outcome o =
        run(std::string("--simulate --json update --no-set-clock --firmware ") + c.file + " name");
    EXPECT_EQ(o.exit, 5) << o.out << o.err;
    const auto errors = o.events("error");
    ASSERT_EQ(errors.size(), 1u) << o.out;
    EXPECT_NE(errors[0]["message"].get<std::string>().find("firmware"), std::string::npos);
    EXPECT_EQ(errors[0]["exit"], 5);
    // In plain lines the dialog's box and its status line, the same text, show once.
    const Outcome plain =
        run(std::string("--simulate --lang en update --no-set-clock --firmware ") + c.file);
    EXPECT_EQ(plain.exit, 5);
    const std::regex failed("Update failed");
    EXPECT_EQ(std::distance(std::sregex_iterator(plain.out.begin(), plain.out.end(), failed),
                            std::sregex_iterator()),
              1)
        << plain.out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnusableFirmware,
    ::testing::Values(BadFirmware{"empty_bin", "empty.bin", ""},
                      BadFirmware{"large_bin", "large.bin", std::string(600 * 1024, '\x5a')},
                      BadFirmware{"hex_without_data", "nodata.hex", ":00000001FF\n"},
                      // A copy cut off on a line boundary: no end-of-file record.
                      BadFirmware{"hex_cut_off", "cut.hex",
                                  ":020000040000FA\r\n:0100000000FF\r\n"}),
    [](const auto& p) { return std::string(p.param.name); });

// A firmware path beyond the engine's 260 bytes works (the engine gets the private copy), and
// so does a file name that is no UTF-8; every --json line is JSON, errors included.
TEST_F(Kelvra, LongAndNonUtf8FirmwareNamesAndJsonThatAlwaysParses) {
    fs::path deep = dir_.path();
    for (int i = 0; i < 5; ++i) deep /= std::string(60, static_cast<char>('a' + i));
    fs::create_directories(deep);
    fs::copy_file(dir_.path() / "Tessiv.hex", deep / "Tessiv.hex");
    Outcome o = run(words("--simulate --json update --no-set-clock --firmware") +
                    std::vector<std::string>{(deep / "Tessiv.hex").string()});
    EXPECT_EQ(o.exit, 0) << o.out << o.err;
    EXPECT_EQ(result(o)["simulated_flash_matches"], true);

    const std::string odd = "fw \xff\xfe\xc3(.hex";
    fs::copy_file(dir_.path() / "Tessiv.hex", dir_.path() / odd);
    o = run(words("--simulate --json update --no-set-clock --firmware") +
            std::vector<std::string>{odd});
    EXPECT_EQ(o.exit, 0) << o.out << o.err;
    ASSERT_NO_THROW(o.events()) << o.out;
    EXPECT_NE(result(o)["firmware"].get<std::string>().find("fw \xEF\xBF\xBD\xEF\xBF\xBD"),
              std::string::npos);

    for (const std::vector<std::string>& args :
         {words("--json --simulate update --firmware") +
              std::vector<std::string>{"\xff\xfe missing.hex"},
          words("--json --simulate update --frobnicate"),
          words("--json --simulate --sim-recorded x update")}) {
        o = run(args);
        const std::string line = args.back();
        EXPECT_NE(o.exit, 0) << line;
        std::vector<json> events;
        ASSERT_NO_THROW(events = o.events()) << line << "\n" << o.out;
        ASSERT_FALSE(events.empty()) << line;
        EXPECT_EQ(events.back()["event"], "error") << line;
        EXPECT_EQ(events.back()["exit"], o.exit) << line;
    }
}

// Each command of a chain has its own options.
TEST_F(Kelvra, ChainedDataCommandsKeepTheirOwnOptions) {
    Outcome o = run("--simulate --sim-recorded 8192 download -n 4096 -o data.bin headers -i 1");
    ASSERT_EQ(o.exit, 0) << o.err;
    EXPECT_EQ(fs::file_size(dir_.path() / "data.bin"), 4096u);
    o = run("--simulate --json headers -i 3 delete --yes");
    ASSERT_EQ(o.exit, 0) << o.err;
    const auto results = o.events("result");
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[1]["command"], "delete");
    EXPECT_EQ(results[1]["index"], 0);
}

// `--simulate`, `--simulate N` and `--simulate=N`, before or after the command.
TEST_F(Kelvra, SimulateTakesItsNumberEitherWay) {
    for (const char* args : {"--simulate 2 --json name -p 2", "--simulate=2 --json name -p 2",
                             "--json name --simulate 2 -p 2"}) {
        const Outcome o = run(args);
        ASSERT_EQ(o.exit, 0) << args << "\n" << o.err;
        EXPECT_EQ(result(o)["name"], "TESSIV02") << args;
    }
    const Outcome one = run("--simulate --json name");
    ASSERT_EQ(one.exit, 0) << one.err;
    EXPECT_EQ(result(one)["name"], "TESSIV01");
}

struct ChainCase {
    const char* name;
    const char* args;  // after --simulate=2 --json
    int exit;
    std::vector<std::pair<std::string, int>> results;  // command and port, in order
};

void PrintTo(const ChainCase& c, std::ostream* os) { *os << c.name; }

class Chain : public Kelvra, public ::testing::WithParamInterface<ChainCase> {};

// With two loggers a command without --port has no logger of its own: it must neither lend its
// --port to the others of the chain nor borrow theirs.
TEST_P(Chain, EachCommandUsesOnlyItsOwnOptions) {
    const ChainCase& c = GetParam();
    const Outcome o = run(std::string("--simulate=2 --json ") + c.args);
    EXPECT_EQ(o.exit, c.exit) << o.out << o.err;
    std::vector<std::pair<std::string, int>> results;
    for (const auto& r : o.events("result")) results.emplace_back(r["command"], r.value("port", 0));
    EXPECT_EQ(results, c.results) << o.out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Chain,
    ::testing::Values(
        ChainCase{"device_commands", "name -p 1 info -p 2", 0, {{"name", 1}, {"info", 2}}},
        ChainCase{"port_not_lent", "info -p 2 name", 3, {{"info", 2}}},
        ChainCase{"port_not_borrowed", "current clock get -p 2", 3, {}},
        ChainCase{"clock_and_settings",
                  "clock get -p 1 settings get -p 2 -o table.bin",
                  0,
                  {{"clock get", 1}, {"settings get", 2}}},
        ChainCase{"reset_mode_latch",
                  "reset cpu -p 2 mode out -p 1 latch -p 2 --pin 4",
                  0,
                  {{"reset cpu", 2}, {"mode out", 1}, {"latch", 2}}},
        ChainCase{"rec_then_device", "rec start -p 2 info", 3, {{"rec start", 2}}},
        ChainCase{"update_then_device",
                  "update -p 2 --no-set-clock name -p 1",
                  0,
                  {{"update", 2}, {"name", 1}}},
        ChainCase{"device_then_update", "name -p 1 update --no-set-clock", 3, {{"name", 1}}},
        ChainCase{"data_then_device",
                  "headers -p 2 -i 1 current -p 1",
                  0,
                  {{"headers", 2}, {"current", 1}}},
        // The same command twice is refused before anything runs.
        ChainCase{"same_command_twice", "name -p 1 name -p 2", 2, {}}),
    [](const auto& p) { return std::string(p.param.name); });

// Every command with --port refuses a number outside 1 to 255 as a usage error naming the
// option, before any logger is touched.
TEST_F(Kelvra, PortOutsideOneTo255IsAUsageErrorForEveryCommand) {
    for (const char* command : {"info",
                                "name",
                                "current",
                                "clock get",
                                "clock set",
                                "settings get",
                                "settings set eight.bin",
                                "rec start",
                                "rec stop",
                                "rec sync-start",
                                "rec sync-stop",
                                "reset cpu",
                                "reset factory --yes",
                                "mode in",
                                "mode out",
                                "latch",
                                "update",
                                "headers",
                                "download -n 10",
                                "delete --yes",
                                "slave info",
                                "slave callover",
                                "slave assign 1",
                                "slave header",
                                "slave download -n 10"}) {
        for (const char* port : {"0", "-1", "256", "300"}) {
            const Outcome o = run(std::string("--simulate ") + command + " --port " + port);
            EXPECT_EQ(o.exit, 2) << command << " --port " << port << "\n" << o.out << o.err;
            EXPECT_NE(o.err.find("--port"), std::string::npos) << command << " " << port << o.err;
            EXPECT_NE(o.err.find("1 to 255"), std::string::npos) << command << " " << port << o.err;
        }
    }
}

// kelvra reads no file without a bound: a device that never ends, a huge (sparse) file or a
// pipe as settings, HEX, firmware or version file ends in a refusal (or is passed by), never in
// a hang or all the memory. Each run has a time limit and, outside the sanitizers' builds, an
// address-space limit far below the files' size.
struct Unbounded {
    const char* name;
    const char* args;
    int exit;
    const char* words;  // expected on standard error, or ""
};

void PrintTo(const Unbounded& c, std::ostream* os) { *os << c.name; }

class UnboundedInput : public Kelvra, public ::testing::WithParamInterface<Unbounded> {};

TEST_P(UnboundedInput, IsReadOnlyAsFarAsItsUseGoes) {
    const Unbounded& c = GetParam();
    // 3 GiB of holes: no disk, but far beyond what any of these files may be.
    std::ofstream(dir_.path() / "huge.hex").close();
    fs::resize_file(dir_.path() / "huge.hex", std::uintmax_t{3} << 30);
    ASSERT_EQ(::mkfifo((dir_.path() / "fifo.hex").c_str(), 0600), 0);
    fs::remove(dir_.path() / "UpDateMng.txt");
    ASSERT_EQ(::mkfifo((dir_.path() / "UpDateMng.txt").c_str(), 0600), 0);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const std::string limit;  // the sanitizers reserve more address space than any limit
#else
    const std::string limit = "ulimit -v 1500000; ";
#endif
    const std::string command =
        limit + "exec timeout -s KILL 120 " + shellQuote(KELVRA_CLI) + " " + c.args;
    const Outcome o = runProgram("sh", {"-c", command}, dir_.path());
    EXPECT_EQ(o.exit, c.exit) << o.out << o.err;
    EXPECT_NE(o.err.find(c.words), std::string::npos) << o.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnboundedInput,
    ::testing::Values(
        Unbounded{"settings_from_dev_zero", "--simulate settings set /dev/zero", 2, "608"},
        Unbounded{"rec_settings_from_dev_zero", "--simulate rec start -s /dev/zero", 2, "608"},
        Unbounded{"hex2bin_dev_zero", "hex2bin /dev/zero -o z.bin", 5, "larger than"},
        Unbounded{"hex2bin_huge_file", "hex2bin huge.hex", 5, "larger than"},
        Unbounded{"firmware_dev_zero", "--simulate update --no-set-clock --firmware /dev/zero", 5,
                  "firmware"},
        Unbounded{"firmware_fifo", "--simulate update --no-set-clock --firmware fifo.hex", 5,
                  "firmware"},
        Unbounded{"firmware_huge_file", "--simulate update --no-set-clock --firmware huge.hex", 5,
                  "too large"},
        Unbounded{"firmware_huge_file_for_all",
                  "--simulate=2 --json update --all --firmware huge.hex", 6, ""},
        // The version file beside the firmware is a pipe nobody writes: no version, no wait.
        Unbounded{"version_file_fifo", "--simulate update --no-set-clock", 0, ""}),
    [](const auto& p) { return std::string(p.param.name); });

// Ctrl-C while the logger takes the switch into rewrite mode: the engine never starts, the run
// ends as cancelled before the engine (130) with no flight log of its own, and the logger's
// flash still holds what it held.
TEST_F(Kelvra, CtrlCDuringTheModeSwitchKeepsTheEngineFromStarting) {
    const std::string args =
        "--simulate --sim-paced --sim-ctrl-c-at-mode-switch --lang en update --no-set-clock";
    const Outcome o = run("--json " + args);
    EXPECT_EQ(o.exit, 130) << o.out << o.err;
    for (const auto& p : o.events("progress"))
        EXPECT_LT(p.value("stage", 0), 2) << "the engine ran: " << p.dump();
    const json r = result(o);
    EXPECT_EQ(r["step"], "cancel");
    EXPECT_EQ(r["cancelled"], true);
    EXPECT_EQ(r["flight_log"], "");
    EXPECT_EQ(r["simulated_flash_matches"], false);
    const auto errors = o.events("error");
    ASSERT_EQ(errors.size(), 1u) << o.out;
    EXPECT_EQ(errors[0]["exit"], 130);

    const Outcome text = run(args);
    EXPECT_EQ(text.exit, 130) << text.out << text.err;
    EXPECT_NE(text.err.find("COM1: cancelled before the engine started; the flash was not touched"),
              std::string::npos)
        << text.err;
}

// Another program holding a logger's port the way kelvra and the updater hold one (an exclusive
// lock on the port), until the end of the scope.
class HeldPort {
public:
    HeldPort(const fs::path& dir, const std::string& tty) : dir_(dir) {
        fs::create_directory(dir_);
        // The shell becomes the sleep and keeps the locked descriptor: ending it frees the port.
        const std::string script =
            "exec 9<" + shellQuote(tty) + "; flock -x 9; echo held; exec sleep 300";
        holder_ = std::make_unique<Background>("sh", std::vector<std::string>{"-c", script}, dir_);
        EXPECT_TRUE(holder_->waitForOutput(
            [](const std::string& out) { return out.find("held") != std::string::npos; },
            std::chrono::seconds(60)));
    }
    ~HeldPort() { holder_->wait(std::chrono::seconds(0)); }  // ends it: the lock goes with it

private:
    fs::path dir_;
    std::unique_ptr<Background> holder_;
};

// A second program while another one holds a logger is told that logger is busy, whatever the
// command; a port with no logger is no busy logger; `update --all` updates the free loggers,
// counts a held one as not updated, and says busy when every one is held.
TEST_F(Kelvra, ASecondProgramFindsTheLoggerBusy) {
#ifndef KELVRA_SIM
    GTEST_SKIP() << "built without kelvra-sim";
#else
    std::string bus;
    const auto sim = startSimulator("--logger 1 --logger 2", bus);
    ASSERT_FALSE(bus.empty()) << "kelvra-sim named no virtual bus";
    EnvVar onTheBus{"KELVRA_VBUS", bus};
    {
        HeldPort com1(dir_.path() / "h1", bus + "/COM1/tty");
        struct Second {
            const char* args;
            int exit;
            const char* words;
        };
        for (const Second& c :
             {Second{"update -p 1 --no-set-clock", 4, "busy"}, Second{"name -p 1", 4, "busy"},
              Second{"update -p 3 --no-set-clock", 3, "no Tessiv logger on COM3"}}) {
            const Outcome o = run(c.args);
            EXPECT_EQ(o.exit, c.exit) << c.args << "\n" << o.out << o.err;
            EXPECT_NE(o.err.find(c.words), std::string::npos) << c.args << "\n" << o.err;
            // One message: a held logger is never also called not connected.
            EXPECT_EQ((o.out + o.err).find("is connected"), std::string::npos) << o.out << o.err;
        }
        Outcome o = run("update --all");
        EXPECT_EQ(o.exit, 6) << o.out << o.err;
        EXPECT_NE(o.out.find("1 of 2 loggers updated."), std::string::npos) << o.out;
        EXPECT_NE(o.out.find("not run: the logger is busy"), std::string::npos) << o.out;
        o = run("--json update --all");
        EXPECT_EQ(o.exit, 6) << o.out << o.err;
        std::map<int, bool> updated;
        for (const auto& r : o.events("result")) updated[r["port"]] = r["ok"];
        EXPECT_EQ(updated, (std::map<int, bool>{{1, false}, {2, true}})) << o.out;

        HeldPort com2(dir_.path() / "h2", bus + "/COM2/tty");
        o = run("--json update --all");
        EXPECT_EQ(o.exit, 4) << o.out << o.err;
        const auto errors = o.events("error");
        ASSERT_EQ(errors.size(), 1u) << o.out;
        EXPECT_NE(errors[0]["message"].get<std::string>().find("busy"), std::string::npos);
        o = run("update --no-set-clock");
        EXPECT_EQ(o.exit, 4) << o.out << o.err;
    }
    sim->signal(SIGTERM);
    EXPECT_EQ(sim->wait(std::chrono::seconds(60)), 0);
#endif
}

// A user who may not open the logger's tty is told that, with doctor's advice, by update (one
// logger and --all) and ports, never that no logger is attached (exit 4).
TEST_F(Kelvra, AUserWhoMayNotOpenTheLoggerIsToldSo) {
#ifndef KELVRA_SIM
    GTEST_SKIP() << "built without kelvra-sim";
#else
    std::string bus;
    const auto sim = startSimulator("--logger 1", bus);
    ASSERT_FALSE(bus.empty()) << "kelvra-sim named no virtual bus";
    EnvVar onTheBus{"KELVRA_VBUS", bus};
    const fs::path line = fs::read_symlink(bus + "/COM1/tty");
    const fs::perms mode = fs::status(line).permissions();
    fs::permissions(line, fs::perms::none);
    // Root opens any node: kelvra runs without the override, as an ordinary user would.
    const auto asUser = [&](const std::string& args) {
        std::vector<std::string> command = words(args);
        if (::geteuid() != 0) return run(command);
        command.insert(command.begin(),
                       {"--bounding-set", "-dac_override,-dac_read_search", KELVRA_CLI});
        return runProgram("setpriv", command, dir_.path());
    };
    for (const char* args : {"update --no-set-clock", "update --all", "ports"}) {
        const Outcome o = asUser(args);
        EXPECT_EQ(o.exit, 4) << args << "\n" << o.out << o.err;
        EXPECT_NE(o.err.find("no permission"), std::string::npos) << args << "\n" << o.err;
        EXPECT_NE(o.err.find("70-kelvra.rules"), std::string::npos) << args << "\n" << o.err;
        EXPECT_EQ((o.out + o.err).find("is connected"), std::string::npos) << o.out << o.err;
    }
    const Outcome j = asUser("--json ports");
    EXPECT_EQ(j.exit, 4) << j.out << j.err;
    const auto errors = j.events("error");
    ASSERT_EQ(errors.size(), 1u) << j.out;
    EXPECT_NE(errors[0]["message"].get<std::string>().find("no permission"), std::string::npos);
    fs::permissions(line, mode);
    sim->signal(SIGTERM);
    EXPECT_EQ(sim->wait(std::chrono::seconds(60)), 0);
#endif
}

// --out writes what it names: a regular file is replaced whole and keeps its mode, a link is
// written through, a device takes the bytes in place, a folder is refused with the reason.
TEST_F(Kelvra, OutWritesIntoWhatItNames) {
    const fs::path file = dir_.path() / "private.bin";
    std::ofstream(file) << "old";
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace);
    Outcome o = run("--simulate headers -o private.bin");
    ASSERT_EQ(o.exit, 0) << o.err;
    EXPECT_EQ(fs::file_size(file), 768u);
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    fs::create_symlink("private.bin", dir_.path() / "link.bin");
    std::ofstream(file) << "old";
    o = run("--simulate headers -i 2 -o link.bin");
    ASSERT_EQ(o.exit, 0) << o.err;
    EXPECT_TRUE(fs::is_symlink(dir_.path() / "link.bin"));
    EXPECT_EQ(fs::file_size(file), 768u);

    fs::create_directory(dir_.path() / "adir");
    o = run("--simulate headers -o adir");
    EXPECT_EQ(o.exit, 5);
    EXPECT_NE(o.err.find("cannot write adir: it is a folder"), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find("Success"), std::string::npos) << o.err;
    EXPECT_TRUE(fs::is_directory(dir_.path() / "adir"));

    if (::geteuid() == 0) {
        // A null device of the test's own: as root a replace would turn it into a plain file.
        ASSERT_EQ(
            runProgram("mknod", {(dir_.path() / "null").string(), "c", "1", "3"}, dir_.path()).exit,
            0);
        o = run("--simulate headers -o null");
        EXPECT_EQ(o.exit, 0) << o.err;
        EXPECT_TRUE(fs::is_character_file(dir_.path() / "null"));
    }
}

// A download's file that cannot be written is refused before the logger is asked (no port opened:
// the recording shows none), so a long download is never lost at its end.
TEST_F(Kelvra, ADownloadItCannotWriteIsRefusedBeforeItStarts) {
    fs::create_directory(dir_.path() / "adir");
    for (const char* out : {"no/such/folder/rec.bin", "adir"}) {
        SCOPED_TRACE(out);
        fs::remove(dir_.path() / "session.jsonl");
        const Outcome o =
            run(words("--simulate --record session.jsonl download --bytes 4096 --out") +
                std::vector<std::string>{out});
        EXPECT_EQ(o.exit, 5) << o.err;
        EXPECT_NE(o.err.find(std::string("cannot write ") + out), std::string::npos) << o.err;
        EXPECT_EQ(readText(dir_.path() / "session.jsonl").find("\"kind\":\"open\""),
                  std::string::npos);
    }
    EXPECT_TRUE(fs::is_empty(dir_.path() / "adir"));
}

// A virtual bus left in KELVRA_VBUS (exported for kelvra-sim, then forgotten) is said once by
// every command that reaches a logger, and doctor makes it a problem of its own: otherwise both
// talk to simulated loggers while a real one is attached, and report success.
TEST_F(Kelvra, ALeftoverVirtualBusIsNeverSilent) {
#ifndef KELVRA_SIM
    GTEST_SKIP() << "built without kelvra-sim";
#else
    std::string bus;
    const auto sim = startSimulator("--logger 1", bus);
    ASSERT_FALSE(bus.empty()) << "kelvra-sim named no virtual bus";
    EnvVar onTheBus{"KELVRA_VBUS", bus};
    EnvVar ownHistory{"XDG_STATE_HOME", (dir_.path() / "state").string()};
    const auto said = [](const Outcome& o) {
        std::size_t n = 0;
        for (std::size_t at = o.err.find("KELVRA_VBUS is set"); at != std::string::npos;
             at = o.err.find("KELVRA_VBUS is set", at + 1))
            ++n;
        return n;
    };
    Outcome o = run("--lang en name info");
    EXPECT_EQ(o.exit, 0) << o.err;
    EXPECT_EQ(said(o), 1u) << o.err;
    EXPECT_NE(o.err.find(bus), std::string::npos) << o.err;
    o = run("--json update --no-set-clock");
    EXPECT_EQ(o.exit, 0) << o.out << o.err;
    const auto warnings = o.events("warning");
    ASSERT_EQ(warnings.size(), 1u) << o.out;
    EXPECT_EQ(warnings[0]["warning"], "virtual_bus");
    EXPECT_EQ(warnings[0]["path"], bus);
    // kelvra's own simulation says so already; a file conversion reaches no logger.
    for (const char* quiet :
         {"--simulate name", "hex2bin Tessiv.hex -o image.bin", "history --limit 1"}) {
        o = run(quiet);
        EXPECT_EQ(o.exit, 0) << quiet << "\n" << o.err;
        EXPECT_EQ(said(o), 0u) << quiet << "\n" << o.err;
    }
    o = run("--json doctor");
    EXPECT_NE(o.exit, 0) << o.out;
    std::map<std::string, std::string> status;
    for (const auto& c : o.events("check")) status[c["check"]] = c["status"];
    EXPECT_EQ(status["vbus"], "problem") << o.out;
    EXPECT_NE(status["exchange"], "ok") << o.out;
    o = run("--lang en doctor");
    EXPECT_NE(o.out.find("unset KELVRA_VBUS"), std::string::npos) << o.out;
#endif
}

// A named pipe waits for its other end: as the settings file for its writer, as a download's
// output or as the recording for its reader. A stop signal ends each wait: exit 130, and the
// simulated bus is gone.
TEST_F(Kelvra, AStopSignalEndsTheWaitForANamedPipe) {
    ASSERT_EQ(::mkfifo((dir_.path() / "pipe").c_str(), 0600), 0);
    struct Wait {
        const char* args;
        const char* waiting;  // printed once the signals are taken and the wait began
        const char* said;
    };
    for (const Wait& w :
         {Wait{"--simulate settings set pipe", "Simulating", "interrupted while waiting for pipe"},
          Wait{"--simulate download --bytes 64 --out pipe", "Waiting for a reader of pipe",
               "interrupted while waiting for a reader of pipe"},
          Wait{"--record pipe --simulate name", "Waiting for a reader of pipe",
               "--record: interrupted while waiting for a reader of pipe"}}) {
        for (const auto& [name, number] :
             {std::pair{"HUP", SIGHUP}, std::pair{"TERM", SIGTERM}, std::pair{"INT", SIGINT}}) {
            SCOPED_TRACE(std::string(w.args) + ", SIG" + name);
            const fs::path tmp = dir_.path() / "tmp";
            fs::create_directory(tmp);
            Background kelvra(
                "env",
                words("TMPDIR=" + tmp.string() + " " + KELVRA_CLI + " --lang en") + words(w.args),
                dir_.path());
            ASSERT_TRUE(kelvra.waitForOutput(
                [&](const std::string& out) { return out.find(w.waiting) != std::string::npos; },
                std::chrono::seconds(60)));
            kelvra.signal(number);
            EXPECT_EQ(kelvra.wait(std::chrono::seconds(60)), 130) << kelvra.err();
            EXPECT_NE(kelvra.err().find(w.said), std::string::npos) << kelvra.err();
            EXPECT_TRUE(fs::is_empty(tmp));
        }
    }
    // With a reader, the pipe gets the whole download and the whole recording.
    const Outcome o = runProgram(
        "bash",
        {"-c", "cat pipe > got.bin & " + shellQuote(KELVRA_CLI) +
                   " --simulate download --bytes 64 --out pipe || exit 1; wait; "
                   "cat pipe > got.jsonl & " +
                   shellQuote(KELVRA_CLI) + " --record pipe --simulate name || exit 1; wait"},
        dir_.path());
    EXPECT_EQ(o.exit, 0) << o.err;
    EXPECT_EQ(fs::file_size(dir_.path() / "got.bin"), 64u);
    std::ifstream recording(dir_.path() / "got.jsonl");
    std::string header;
    ASSERT_TRUE(std::getline(recording, header));
    EXPECT_EQ(json::parse(header)["format"], "kelvra-session");
}

// Odd files never end kelvra: a version file that is /dev/zero or one huge line, a recording
// beyond memory.
TEST_F(Kelvra, OddVersionFilesAreReadOnlyAsFarAsAVersionFileGoes) {
    fs::remove(dir_.path() / "UpDateMng.txt");
    fs::create_symlink("/dev/zero", dir_.path() / "UpDateMng.txt");
    Outcome o = run("--simulate update --no-set-clock");
    EXPECT_EQ(o.exit, 0) << o.err;

    fs::remove(dir_.path() / "UpDateMng.txt");
    {
        std::ofstream big(dir_.path() / "UpDateMng.txt", std::ios::binary);
        big << "#F# ";
        const std::string chunk(1 << 20, 'v');
        for (int i = 0; i < 8; ++i) big << chunk;
    }
    o = run("--simulate update --no-set-clock");
    EXPECT_EQ(o.exit, 0) << o.err;
    EXPECT_LT(o.out.size(), 20000u);
}

// --quiet: the result and errors, none of the dialog's boxes.
TEST_F(Kelvra, QuietPrintsTheResultWithoutTheBoxes) {
    const Outcome o = run("--simulate -q --lang en update --set-clock");
    ASSERT_EQ(o.exit, 0) << o.err;
    EXPECT_NE(o.out.find("firmware updated from"), std::string::npos) << o.out;
    EXPECT_EQ(o.out.find("Update succeeded"), std::string::npos) << o.out;
    EXPECT_EQ(o.out.find("Set the clock"), std::string::npos) << o.out;
}

}  // namespace
}  // namespace kelvra::test
