// A recording's arguments before a test runs them, against kelvra's own vocabulary (its man
// page): outputs in every spelling land in the working folder, inputs come from beside the
// recording, commands run in turn, and anything kelvra does not know is refused.
#include <gtest/gtest.h>

#include "tests/tools/cli/session_arguments.h"

namespace kelvra::test {
namespace {

namespace fs = std::filesystem;

// Runs a table of recorded argument lists through checkSessionArguments and compares each outcome
// with its row. A row with a non-empty run list must come back as exactly those arguments, with
// its input files beside the recording. A row with an empty run list must throw SessionRefused,
// with the row's text in the reason. The vocabulary is read from the kelvra program itself, so a
// renamed command or option there can change the outcome of a row.
struct Case {
    const char* name;
    std::vector<std::string> recorded;
    std::vector<std::string> run;     // empty: refused
    std::vector<std::string> inputs;  // file names beside the recording
    const char* refusal = "";         // part of the reason
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class SessionArgumentsCase : public ::testing::TestWithParam<Case> {};

TEST_P(SessionArgumentsCase, AreCheckedAndKeptInsideTheTestsFolder) {
    const Case& c = GetParam();
    // The folder need not exist: the check builds paths and does not open or copy the files.
    const fs::path beside = "/recordings";
    // The first call in a process runs the program with --help-man; later rows in that process
    // reuse the parsed result.
    const auto& vocabulary = kelvraVocabulary(KELVRA_CLI);
    if (c.run.empty()) {
        try {
            checkSessionArguments(c.recorded, beside, vocabulary);
            // Reached when nothing was thrown. FAIL() also returns from the test, and an exception
            // of another type is not caught here, so GoogleTest reports it as a failure.
            FAIL() << "not refused";
        } catch (const SessionRefused& refused) {
            // An empty refusal text is found in any string, so a refused row should name part of
            // its reason to prove it was refused for the right cause.
            EXPECT_NE(std::string(refused.what()).find(c.refusal), std::string::npos)
                << refused.what();
        }
        return;
    }
    const SessionArguments checked = checkSessionArguments(c.recorded, beside, vocabulary);
    // Order and spelling both count: "-o/tmp/x" has to come back as the single argument "--out=x".
    EXPECT_EQ(checked.args, c.run);
    std::vector<std::string> inputs;
    for (const auto& path : checked.inputs) {
        // The folder is checked apart from the name, because the row lists bare file names.
        EXPECT_EQ(path.parent_path(), beside);
        inputs.push_back(path.filename().string());
    }
    EXPECT_EQ(inputs, c.inputs);
}

// The lambda at the end makes each row's name part of its test's name, so names must be unique and
// consist of letters, digits and underscores. Rows that are refused leave run and inputs empty and
// give the reason last.
INSTANTIATE_TEST_SUITE_P(
    Recordings, SessionArgumentsCase,
    ::testing::Values(
        Case{"Update",
             {"--simulate", "--sim-paced", "update", "--firmware", "/home/u/Tessiv.hex",
              "--no-set-clock"},
             {"update", "--firmware=Tessiv.hex", "--no-set-clock"},
             {"Tessiv.hex"}},
        Case{"ChainedCommands",
             {"--json", "-q", "update", "-f", "fw/Tessiv.hex", "clock", "get", "name"},
             {"--json", "-q", "update", "--firmware=Tessiv.hex", "clock", "get", "name"},
             {"Tessiv.hex"}},
        Case{"OutAttached",
             {"settings", "get", "--out=/etc/passwd"},
             {"settings", "get", "--out=passwd"},
             {}},
        Case{"OutShortAttached",
             {"settings", "get", "-o/tmp/x"},
             {"settings", "get", "--out=x"},
             {}},
        Case{"OutClimbingUp",
             {"download", "-n", "4096", "-o", "../../x.bin"},
             {"download", "--bytes=4096", "--out=x.bin"},
             {}},
        Case{"Record", {"--record", "/etc/cron.d/job", "info"}, {"--record=job", "info"}, {}},
        Case{"RecordAttached", {"--record=/etc/cron.d/job", "info"}, {"--record=job", "info"}, {}},
        Case{"PositionalInput",
             {"hex2bin", "/etc/Tessiv.hex"},
             {"hex2bin", "./Tessiv.hex"},
             {"Tessiv.hex"}},
        Case{"SettingsFile",
             {"rec", "start", "-s", "/home/u/table.bin"},
             {"rec", "start", "--settings=table.bin"},
             {"table.bin"}},
        Case{"ValueThatLooksLikeAnOption", {"clock", "set", "now"}, {"clock", "set", "now"}, {}},
        Case{"UnknownOption", {"info", "--exec", "sh"}, {}, {}, "--exec is not one of kelvra info"},
        Case{"OptionOfAnotherCommand", {"info", "--out=x"}, {}, {}, "--out is not one of"},
        Case{"UnknownCommand", {"rm", "-rf", "/"}, {}, {}, "\"rm\" is not a command"},
        Case{"MissingValue", {"settings", "get", "--out"}, {}, {}, "lacks its value"},
        Case{"NoFileName", {"settings", "get", "--out=/"}, {}, {}, "names no file"},
        Case{"DotDot", {"settings", "get", "-o", ".."}, {}, {}, "names no file"},
        Case{"AfterDoubleDash", {"info", "--", "x"}, {}, {}, "after \"--\""},
        Case{"FlagWithValue", {"--json=1", "info"}, {}, {}, "takes no value"}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace kelvra::test
