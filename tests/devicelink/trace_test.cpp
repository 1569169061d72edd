// Trace records byte for byte, the UTF-8 conversion, the dump's line shapes, and what goes to a
// monitor socket bound by the test.
#include <gtest/gtest.h>

#include <locale.h>

#include <chrono>
#include <fstream>
#include <string>

#include "devicelink/trace.h"
#include "tests/common/support.h"

namespace kelvra::link {
namespace {

using test::Bytes;

// Tests the trace module from the byte up. Records built by MakeTraceRecord are read back at fixed
// offsets through unitsAt and compared with nulPadded text, so a whole field is checked, padding
// included. The socket tests bind a sink named Tracelight in a temporary XDG_RUNTIME_DIR before
// they trace, because a line sent with no monitor bound is not delivered later. The trace switch
// and the environment are shared by the whole process, so fixtures and tests put the switch back
// when they finish.
std::u16string unitsAt(const TraceRecord& record, std::size_t offset, std::size_t units) {
    std::u16string text;
    for (std::size_t i = 0; i < units; ++i) {
        // Joins two bytes into one UTF-16 unit, low byte first: 29 6E gives 0x29 | 0x6E00 =
        // 0x6E29.
        text.push_back(
            static_cast<char16_t>(record[offset + 2 * i] | (record[offset + 2 * i + 1] << 8)));
    }
    return text;
}

// Fills the expected text up to the field's full width, so a comparison also fails on leftover
// bytes behind the text.
std::u16string nulPadded(std::u16string text, std::size_t units) {
    text.resize(units, u'\0');
    return text;
}

TEST(TraceRecord, LayoutTimeSourceAndLine) {
    const TraceRecord record =
        MakeTraceRecord(0x0102030405060708, "VxKelvraCom", "** [70]Command Send **");
    // 8 bytes of time, 64 units of source and 80 units of line: 8 + 128 + 160 = 296. The fields
    // therefore start at 0, 8 and 136, the offsets used below.
    ASSERT_EQ(record.size(), 296u);
    EXPECT_EQ(Bytes(record.begin(), record.begin() + 8),
              (Bytes{0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}));
    EXPECT_EQ(unitsAt(record, 8, 64), nulPadded(u"VxKelvraCom", 64));
    EXPECT_EQ(unitsAt(record, 136, 80), nulPadded(u"** [70]Command Send **", 80));
    // Little-endian units: 'V' is 56 00.
    EXPECT_EQ(record[8], 0x56);
    EXPECT_EQ(record[9], 0x00);
}

TEST(TraceRecord, NegativeTimeIsTwosComplement) {
    const TraceRecord record = MakeTraceRecord(-2, "VxKelvraCom", "x");
    // -2 is 0xFFFFFFFFFFFFFFFE in 64 bits, and the lowest byte, FE, comes first.
    EXPECT_EQ(Bytes(record.begin(), record.begin() + 8),
              (Bytes{0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

struct LineCase {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    std::string line;
    std::u16string expected;  // the line field's characters before the NUL padding
};

class TraceLineTable : public ::testing::TestWithParam<LineCase> {};

TEST_P(TraceLineTable, LineFieldHoldsItsText) {
    const LineCase& c = GetParam();
    const TraceRecord record = MakeTraceRecord(0, "VxKelvraCom", c.line);
    // Compares all 80 units although the text never takes more than 76, so the last four must be
    // NUL even for a line that was cut.
    EXPECT_EQ(unitsAt(record, 136, 80), nulPadded(c.expected, 80));
}

// The limit of 76 counts UTF-16 units, not bytes or code points: 75 letters plus a two-unit emoji
// would make 77, so only the 75 stay. A broken sequence gives one U+FFFD for the bytes that belong
// together (E6 B8 before "c", or C0 AF), while each C3 followed by another C3 gives its own.
// Literals are split after some escapes because a hex escape would swallow a following letter such
// as "b" or "e".
INSTANTIATE_TEST_SUITE_P(
    Lines, TraceLineTable,
    ::testing::Values(LineCase{"empty", "", u""},
                      LineCase{"exactly_76", std::string(76, 'a'), std::u16string(76, u'a')},
                      LineCase{"cut_at_76", std::string(75, 'a') + "bc" + std::string(20, 'd'),
                               std::u16string(75, u'a') + u"b"},
                      LineCase{"umlauts_and_kanji",
                               "Gr\xC3\xBC\xC3\x9F"
                               "e \xE6\xB8\xA9\xE5\xBA\xA6",
                               u"Gr\u00FC\u00DFe \u6E29\u5EA6"},
                      LineCase{"surrogate_pair", "\xF0\x9F\x98\x80!", u"\U0001F600!"},
                      // A pair that does not fit whole is left out rather than split.
                      LineCase{"pair_at_the_cut", std::string(75, 'a') + "\xF0\x9F\x98\x80",
                               std::u16string(75, u'a')},
                      LineCase{"lone_lead_bytes", std::string(80, '\xC3'),
                               std::u16string(76, u'\uFFFD')},
                      LineCase{"kanji_cut_at_76_characters",
                               [] {
                                   std::string s;
                                   // 80 characters of three bytes make 240 bytes, yet 76 whole
                                   // characters are expected in the field.
                                   for (int i = 0; i < 80; ++i) s += "\xE6\xB8\xA9";
                                   return s;
                               }(),
                               std::u16string(76, u'\u6E29')},
                      LineCase{"malformed_bytes",
                               "a\xFF"
                               "b\xE6\xB8"
                               "c",
                               u"a\uFFFDb\uFFFDc"},
                      LineCase{"overlong_slash", "\xC0\xAF", u"\uFFFD"},
                      LineCase{"stops_at_nul", std::string("ab\0cd", 5), u"ab"}),
    [](const auto& p) { return std::string(p.param.name); });

// Monitor socket in a folder of the test's own; the trace switch set by hand.
class TraceSocket : public ::testing::Test {
protected:
    void SetUp() override { SetTraceEnabled(true); }
    // The switch outlives the fixture, so it must go off here or later tests would trace too.
    void TearDown() override { SetTraceEnabled(false); }

    // Must stay declared before xdg_, whose initialiser uses this folder's path; members are built
    // in order of declaration.
    test::TempDir runtime_;
    test::EnvVar xdg_{"XDG_RUNTIME_DIR", runtime_.str()};
};

TEST_F(TraceSocket, SendsOneRecordPerLine) {
    test::TraceSink sink(runtime_.str() + "/Tracelight");
    const auto before = std::chrono::system_clock::now();
    EXPECT_EQ(TraceMessage("** [71]Command Send **"), 1);
    const auto after = std::chrono::system_clock::now();
    const auto records = sink.drain();
    ASSERT_EQ(records.size(), 1u);
    ASSERT_EQ(records[0].size(), 296u);
    std::int64_t seconds = 0;
    // Rebuilds the time from its low-byte-first form by starting at byte 7 and shifting each lower
    // byte in behind it.
    for (int i = 7; i >= 0; --i) seconds = (seconds << 8) | records[0][static_cast<std::size_t>(i)];
    // Both bounds are cut to whole seconds like the record's time, so equality has to be allowed
    // when all three fall in the same second.
    EXPECT_GE(seconds,
              std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count());
    EXPECT_LE(seconds,
              std::chrono::duration_cast<std::chrono::seconds>(after.time_since_epoch()).count());
    // The time is taken from the received record, which lets the other 288 bytes be compared
    // exactly without a fixed clock.
    const TraceRecord expected = MakeTraceRecord(seconds, "VxKelvraCom", "** [71]Command Send **");
    EXPECT_EQ(records[0], Bytes(expected.begin(), expected.end()));
}

TEST_F(TraceSocket, EmptyLineSendsNothing) {
    test::TraceSink sink(runtime_.str() + "/Tracelight");
    // The result is 1 although nothing is sent, so it does not prove delivery; the empty drain
    // below checks that.
    EXPECT_EQ(TraceMessage("", 0), 1);
    EXPECT_TRUE(sink.drain(std::chrono::milliseconds(50)).empty());
}

TEST_F(TraceSocket, WithoutMonitorMessageGivesZeroAndDumpToo) {
    // Zero is given when the switch is on but no monitor is bound. With the switch off the same
    // calls give 1.
    EXPECT_EQ(TraceMessage("no one listens"), 0);
    const std::uint8_t bytes[] = {1, 2, 3};
    EXPECT_EQ(TraceDump(bytes, sizeof bytes), 0);
}

TEST_F(TraceSocket, StaleSocketFileMeansNoMonitor) {
    { test::TraceSink gone(runtime_.str() + "/Tracelight"); }
    // The sink's destructor removed its file: put a dead socket file in its place.
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = runtime_.str() + "/Tracelight";
    // Copies at most one byte less than the array holds; the address was zeroed above, so the path
    // stays terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // bind creates the file, and closing the descriptor does not remove it. What remains is a path
    // that exists with no receiver behind it.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    EXPECT_EQ(TraceMessage("first"), 0);
    EXPECT_EQ(TraceMessage("second"), 0);
    // A monitor that starts later gets the next line.
    test::TraceSink sink(path);
    EXPECT_EQ(TraceMessage("third"), 1);
    const auto records = sink.drain();
    // The new sink takes over the path of the dead file, and only "third" arrives: lines that
    // failed earlier are not kept for later.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(test::lineOf(records[0]), "third");
}

TEST_F(TraceSocket, SwitchOffSendsNothingEvenWithMonitor) {
    test::TraceSink sink(runtime_.str() + "/Tracelight");
    SetTraceEnabled(false);
    // A disabled trace counts as success, unlike a missing monitor.
    EXPECT_EQ(TraceMessage("hidden"), 1);
    const std::uint8_t bytes[] = {1, 2, 3};
    EXPECT_EQ(TraceDump(bytes, sizeof bytes), 1);
    EXPECT_TRUE(sink.drain(std::chrono::milliseconds(50)).empty());
}

struct DumpCase {
    const char* name;
    std::size_t bytes;
    // Every line expected, with the start and end lines that frame even an empty dump.
    std::vector<std::string> lines;
};

// TraceSocket already brings in ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring a second Test base.
class TraceDumpTable : public TraceSocket, public ::testing::WithParamInterface<DumpCase> {};

TEST_P(TraceDumpTable, LinesOfTheDump) {
    test::TraceSink sink(runtime_.str() + "/Tracelight");
    const DumpCase& c = GetParam();
    Bytes data(c.bytes);
    // The sum wraps at eight bits: index 15 gives ff and index 16 gives 00, so the second dump
    // line starts again at 00.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i + 0xF0);
    EXPECT_EQ(TraceDump(data.data(), data.size()), 1);
    std::vector<std::string> lines;
    for (const auto& record : sink.drain()) lines.push_back(test::lineOf(record));
    EXPECT_EQ(lines, c.lines);
}

const std::string kStart = "=========== Communication Start ==========";
const std::string kEnd = "------------------------------------------";
// Each byte takes two hex digits and a space, the last one included. A full line has 48 characters
// and fits the line field uncut.
const std::string kSixteen = "f0 f1 f2 f3 f4 f5 f6 f7 f8 f9 fa fb fc fd fe ff ";

// A line breaks after 16 bytes: 17 bytes leave a second line with just "00 ". Exact multiples, 16
// and 32, must not add an empty line before the end line.
INSTANTIATE_TEST_SUITE_P(
    Dumps, TraceDumpTable,
    ::testing::Values(
        DumpCase{"none", 0, {kStart, kEnd}}, DumpCase{"three", 3, {kStart, "f0 f1 f2 ", kEnd}},
        DumpCase{"sixteen", 16, {kStart, kSixteen, kEnd}},
        DumpCase{"seventeen", 17, {kStart, kSixteen, "00 ", kEnd}},
        DumpCase{"thirty_two",
                 32,
                 {kStart, kSixteen, "00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f ", kEnd}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(TraceSwitch, FileBesideTheProgram) {
    test::TempDir dir;
    EXPECT_FALSE(TraceSwitchFilePresent(dir.str()));
    EXPECT_FALSE(TraceSwitchFilePresent(""));
    // The temporary stream closes at the end of the statement, so the file exists before the next
    // check. Only the exact name counts, and an empty file is enough.
    std::ofstream(dir.path() / "Tracelight.exe") << "";
    EXPECT_FALSE(TraceSwitchFilePresent(dir.str()));
    std::ofstream(dir.path() / "Tracelight") << "";
    EXPECT_TRUE(TraceSwitchFilePresent(dir.str()));
}

// Start-up on a Japanese system and on another: the process-wide locale is not the library's to
// change, and a record's text converts the same in either.
TEST(LibraryStartup, SystemLanguageChangesNeitherTheProcessLocaleNorTheRecordText) {
    const bool traceWasOn = TraceEnabled();
    for (const char* language : {"ja_JP.UTF-8", "de_DE.UTF-8"}) {
        SCOPED_TRACE(language);
        test::EnvVar all("LC_ALL", std::nullopt);
        test::EnvVar messages("LC_MESSAGES", std::nullopt);
        test::EnvVar lang("LANG", language);
        LibraryStartup();
        EXPECT_STREQ(::setlocale(LC_ALL, nullptr), "C");
        const TraceRecord record = MakeTraceRecord(0, "VxKelvraCom", "\xE6\xB8\xA9\xE5\xBA\xA6");
        EXPECT_EQ(unitsAt(record, 136, 3), nulPadded(u"\u6E29\u5EA6", 3));
    }
    SetTraceEnabled(traceWasOn);
}

}  // namespace
}  // namespace kelvra::link
