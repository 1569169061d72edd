// The reader of recorded sessions takes outside input: a table of files that are no session,
// each refused with the line that is wrong, and the lines the recorder writes read back.
#include <gtest/gtest.h>

#include <string>

#include "sim/replay.h"
#include "sim/session_file.h"

namespace kelvra::sim {
namespace {

const std::string kHeader = "{\"format\":\"kelvra-session\",\"version\":1,\"args\":[\"info\"]}\n";
const std::string kOpen =
    "{\"t\":0.5,\"port\":1,\"kind\":\"open\",\"baud\":500000,\"parity\":0,\"stop\":0,\"bits\":8,"
    "\"result\":0}\n";

TEST(SessionFile, ReadsTheLinesTheRecorderWrites) {
    const std::string text =
        "{\"format\":\"kelvra-session\",\"version\":1,\"program\":\"kelvra\",\"programVersion\":"
        "\"0.1.0\",\"args\":[\"--simulate\",\"update\",\"--firmware\",\"\\u66f4\\u65b0 a.hex\"],"
        "\"started\":\"2026-12-31T21:26:48Z\"}\n"
        "{\"t\":1.512,\"kind\":\"discover\",\"vid\":\"0ccf\",\"pid\":\"de10\",\"ports\":[1,7],"
        "\"result\":0}\n" +
        kOpen +
        "{\"t\":6.136,\"port\":1,\"kind\":\"write\",\"ms\":0.027,\"hex\":\"00A5\",\"result\":2}\n"
        "{\"t\":56.3,\"port\":1,\"kind\":\"purge\",\"which\":1,\"result\":1}\n"
        "{\"t\":156.6,\"port\":1,\"kind\":\"read\",\"ms\":0.07,\"want\":23,\"limit\":300,"
        "\"first\":0.05,\"hex\":\"0135\",\"result\":2}\n"
        "{\"t\":157,\"port\":1,\"kind\":\"read\",\"ms\":300,\"want\":5,\"limit\":300,\"hex\":\"\","
        "\"result\":0}\n"
        "{\"t\":158,\"port\":1,\"kind\":\"latch\",\"ms\":0.3,\"mask\":3,\"word\":2,\"result\":-1}\n"
        "{\"t\":159,\"port\":1,\"kind\":\"product\",\"text\":\"Vantrel "
        "\\\"USB\\\"\",\"result\":0}\n"
        "{\"t\":159,\"port\":7,\"kind\":\"serial\",\"result\":-1}\n"
        "\n"
        "{\"t\":160,\"port\":1,\"kind\":\"close\"}\n";
    SessionError error;
    const auto s = parseSession(text, error);
    ASSERT_TRUE(s) << error.line << ": " << error.message;
    EXPECT_EQ(s->programVersion, "0.1.0");
    ASSERT_EQ(s->args.size(), 4u);
    EXPECT_EQ(s->args[3], "\xe6\x9b\xb4\xe6\x96\xb0 a.hex");
    ASSERT_EQ(s->events.size(), 10u);
    using K = SessionEvent::Kind;
    EXPECT_EQ(s->events[0].kind, K::Discover);
    EXPECT_EQ(s->events[0].ports, (std::vector<int>{1, 7}));
    EXPECT_EQ(s->events[1].baud, 500000u);
    EXPECT_EQ(s->events[2].bytes, (std::vector<std::uint8_t>{0x00, 0xA5}));
    EXPECT_EQ(s->events[2].line, 4);
    EXPECT_EQ(s->events[3].which, 1);
    EXPECT_DOUBLE_EQ(*s->events[4].first, 0.05);
    EXPECT_TRUE(s->events[5].bytes.empty());
    EXPECT_FALSE(s->events[5].first);
    EXPECT_EQ(s->events[6].result, -1);
    EXPECT_EQ(*s->events[7].text, "Vantrel \"USB\"");
    EXPECT_FALSE(s->events[8].text);
    EXPECT_EQ(s->events[9].line, 12);

    // What a replay presents: COM1 and COM7 with their ids, the strings as they were read.
    const auto ports = sessionPorts(*s);
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0].com, 1);
    EXPECT_EQ(ports[0].pid, 0xde10);
    EXPECT_EQ(*ports[0].product, "Vantrel \"USB\"");
    EXPECT_TRUE(ports[0].opened);
    EXPECT_EQ(ports[1].com, 7);
    EXPECT_FALSE(ports[1].serial);
    EXPECT_FALSE(ports[1].opened);
}

TEST(SessionFile, ALastLineCutOffByAKilledRunIsLeftOut) {
    SessionError error;
    const auto s = parseSession(kHeader + kOpen + "{\"t\":2,\"port\":1,\"kind\":\"wri", error);
    ASSERT_TRUE(s) << error.message;
    EXPECT_EQ(s->events.size(), 1u);
}

struct Refused {
    const char* name;
    std::string text;
    int line;
    const char* says;
};

void PrintTo(const Refused& c, std::ostream* os) { *os << c.name; }

class RefusedSession : public ::testing::TestWithParam<Refused> {};

TEST_P(RefusedSession, NamesTheLine) {
    const Refused& c = GetParam();
    SessionError error;
    EXPECT_FALSE(parseSession(c.text, error));
    EXPECT_EQ(error.line, c.line) << error.message;
    EXPECT_NE(error.message.find(c.says), std::string::npos) << error.message;
}

const std::string kWrite = "{\"t\":2,\"port\":1,\"kind\":\"write\",\"ms\":0,";

INSTANTIATE_TEST_SUITE_P(
    Files, RefusedSession,
    ::testing::Values(
        Refused{"empty", "", 0, "empty"}, Refused{"blank_lines", "\n \n\n", 0, "empty"},
        Refused{"not_a_session", "{\"format\":\"other\",\"version\":1,\"args\":[]}\n", 1,
                "not a kelvra session"},
        Refused{"later_version", "{\"format\":\"kelvra-session\",\"version\":2,\"args\":[]}\n", 1,
                "version 2"},
        Refused{"not_json", "hello\n", 1, "not JSON"},
        Refused{"huge_line", kHeader + std::string(kMaxSessionLine + 1, ' ') + "\n", 2,
                "longer than"},
        Refused{"bad_hex", kHeader + kOpen + kWrite + "\"hex\":\"0g\",\"result\":1}\n", 3,
                "bad hex"},
        Refused{"odd_hex", kHeader + kOpen + kWrite + "\"hex\":\"012\",\"result\":1}\n", 3,
                "odd number"},
        Refused{"result_not_the_bytes", kHeader + kWrite + "\"hex\":\"01\",\"result\":2}\n", 2,
                "does not match"},
        Refused{"unknown_kind", kHeader + "{\"t\":2,\"port\":1,\"kind\":\"reboot\"}\n", 2,
                "unknown kind \"reboot\""},
        Refused{"port_0", kHeader + "{\"t\":2,\"port\":0,\"kind\":\"close\"}\n", 2,
                "\"port\" is out of range"},
        Refused{"port_256", kHeader + "{\"t\":2,\"port\":256,\"kind\":\"close\"}\n", 2,
                "\"port\" is out of range"},
        Refused{"port_fraction", kHeader + "{\"t\":2,\"port\":1.5,\"kind\":\"close\"}\n", 2,
                "\"port\" is out of range"},
        Refused{"discovered_port_out_of_range",
                kHeader + "{\"t\":1,\"kind\":\"discover\",\"vid\":\"0ccf\",\"pid\":\"de10\","
                          "\"ports\":[300],\"result\":0}\n",
                2, "out of 1..255"},
        Refused{"missing_field", kHeader + "{\"t\":2,\"port\":1,\"kind\":\"purge\",\"result\":1}\n",
                2, "\"which\" is missing"},
        Refused{"field_twice", kHeader + "{\"t\":2,\"t\":3,\"port\":1,\"kind\":\"close\"}\n", 2,
                "given twice"},
        Refused{"nested_object", kHeader + "{\"t\":{\"a\":1},\"port\":1,\"kind\":\"close\"}\n", 2,
                "nested"},
        Refused{"negative_time", kHeader + "{\"t\":-1,\"port\":1,\"kind\":\"close\"}\n", 2,
                "\"t\" is out of range"},
        Refused{"unterminated_string_inside", kHeader + "{\"t\":1,\"kind\":\"clo\n" + kOpen, 2,
                "missing closing quote"},
        Refused{"not_utf8",
                kHeader + "{\"t\":1,\"port\":1,\"kind\":\"product\",\"text\":\"\xe9\","
                          "\"result\":0}\n",
                2, "not JSON"},
        Refused{"not_an_object", kHeader + "[1,2]\n", 2, "not a JSON object"},
        Refused{"array_of_objects", "{\"format\":\"kelvra-session\",\"version\":1,\"args\":[{}]}\n",
                1, "nested"},
        Refused{"more_read_than_wanted",
                kHeader + "{\"t\":2,\"port\":1,\"kind\":\"read\",\"want\":1,\"limit\":9,\"hex\":"
                          "\"0102\",\"result\":2}\n",
                2, "more bytes"}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace kelvra::sim

namespace kelvra::sim {
namespace {

// The replay is the logger: the host runs the recorded commands without kelvra's simulator.
TEST(SessionFile, TheHostRunsTheRecordedArgumentsWithoutTheSimulator) {
    using Args = std::vector<std::string>;
    const std::vector<std::pair<Args, Args>> cases{
        {{"--simulate", "update", "-f", "a b.hex"}, {"update", "-f", "a b.hex"}},
        {{"--simulate", "2", "update", "--all"}, {"update", "--all"}},
        {{"--simulate=3", "--sim-paced", "--sim-recorded", "9", "--sim-faulty=2", "info"},
         {"info"}},
        {{"--json", "clock", "get", "--", "--simulate"},
         {"--json", "clock", "get", "--", "--simulate"}},
        {{"info", "--simulate"}, {"info"}},
    };
    for (const auto& [recorded, host] : cases) EXPECT_EQ(hostArguments(recorded), host);
}

}  // namespace
}  // namespace kelvra::sim
