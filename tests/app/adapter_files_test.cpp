// The adapter's files and texts: program folder, window title from the version file, the clock
// text, the stage texts, the firmware path limit and the deletion of the firmware files.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "app/builtin_resources.h"
#include "app/catalogue.h"
#include "app/flashmere.h"
#include "app/update_dialog.h"
#include "recording_host.h"
#include "tests/common/scoped.h"

namespace kelvra::app {
namespace {

namespace fs = std::filesystem;
using test::RecordingHost;

struct FolderCase {
    const char16_t* path;
    const char16_t* folder;
};

class ProgramFolder : public ::testing::TestWithParam<FolderCase> {};

TEST_P(ProgramFolder, CutsAtTheLastSeparatorFromPositionTwo) {
    EXPECT_EQ(ProgramFolderOf(GetParam().path), GetParam().folder);
}

// The cut is made only when the last separator stands at index 2 or later. In "/a/flashmere" it is
// at 2, which leaves "/a"; in "a/flashmere" at 1 and in "/flashmere" at 0, so both come back
// whole.
INSTANTIATE_TEST_SUITE_P(Cases, ProgramFolder,
                         ::testing::Values(FolderCase{u"/opt/kelvra/flashmere", u"/opt/kelvra"},
                                           FolderCase{u"/usr/flashmere", u"/usr"},
                                           FolderCase{u"/ab/flashmere", u"/ab"},
                                           FolderCase{u"/a/flashmere", u"/a"},
                                           FolderCase{u"a/flashmere", u"a/flashmere"},
                                           FolderCase{u"/flashmere", u"/flashmere"},
                                           FolderCase{u"flashmere", u"flashmere"},
                                           FolderCase{u"", u""}));

struct VersionCase {
    // Becomes the name of the test case, so it may hold only letters, digits and underscores.
    const char* name;
    const char* contents;
    const char16_t* version;
};

class VersionFile : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionFile, LastMarkerLineWithoutItsFirstFourCharacters) {
    EXPECT_EQ(VersionFromFile(GetParam().contents), GetParam().version);
}

// A line counts when it holds "#F#" anywhere, but the four characters are cut from the start of
// the line: "ab#F#x" loses "ab#F" and leaves "#x". The carriage return of a CRLF line is not part
// of the version, and the bytes E7 89 88 are decoded as UTF-8 into U+7248.
INSTANTIATE_TEST_SUITE_P(
    Cases, VersionFile,
    ::testing::Values(VersionCase{"later_marker_wins", "#F# 1.02\nnotes\n#F# 1.03\n", u"1.03"},
                      VersionCase{"no_marker", "Tessiv firmware\n1.02\n", u""},
                      VersionCase{"marker_alone", "#F#\n", u""},
                      VersionCase{"four_characters", "#F# \n", u""},
                      VersionCase{"marker_mid_line", "ab#F#x\n", u"#x"},
                      VersionCase{"crlf_lines", "#F# 1.04\r\nrest\r\n", u"1.04"},
                      VersionCase{"no_final_newline", "x\n#F# 2.00", u"2.00"},
                      VersionCase{"empty_file", "", u""},
                      VersionCase{"utf8_text", "#F# \xE7\x89\x88 3\n", u"\u7248 3"}),
    [](const auto& p) { return std::string(p.param.name); });

// Gives the adapter a temporary folder as its program folder. SetUp() runs after the members are
// constructed, so the adapter must look up the program path and the resources when it is used, not
// in its constructor.
class AdapterFiles : public ::testing::Test {
protected:
    void SetUp() override {
        setResourceModule(&BuiltinResources());
        host_.programPath = fromUtf8((dir_.path() / "flashmere").string());
    }
    // The resource module is global; without this it would stay set for the tests that follow.
    void TearDown() override { setResourceModule(nullptr); }
    // Replaces a file of the same name, and binary mode keeps the line ends as given.
    void write(const std::string& name, const std::string& contents) {
        std::ofstream(dir_.path() / name, std::ios::binary) << contents;
    }

    kelvra::test::TempDir dir_{"app-files"};
    RecordingHost host_;
    // Declared after host_ because it is constructed with it; members are destroyed in reverse
    // order, so the host outlives the adapter.
    CFlashmere_Kelvra adapter_{host_};
};

// A missing file and a file without a marker differ: the first gives an empty title, the second
// the text with empty parentheses.
TEST_F(AdapterFiles, TitleIsText500WithTheVersionInParentheses) {
    EXPECT_EQ(adapter_.GetTitle(), u"");  // no version file: empty title
    write("UpDateMng.txt", "#F# 1.02\n#F# 1.03\n");
    EXPECT_EQ(adapter_.GetTitle(), LoadModelText(500) + u"(1.03)");
    write("UpDateMng.txt", "nothing here\n");
    EXPECT_EQ(adapter_.GetTitle(), LoadModelText(500) + u"()");  // read anew every time
}

TEST_F(AdapterFiles, BoxesCarryTheOwnerAndTheTitle) {
    write("UpDateMng.txt", "#F# 1.05\n");
    adapter_.SetOwner(host_.window);
    EXPECT_EQ(adapter_.ShowFailure(-8), formatInt(LoadText(1003), -8));
    ASSERT_EQ(host_.boxes.size(), 1u);
    EXPECT_EQ(host_.boxes[0].owner, host_.window);
    EXPECT_EQ(host_.boxes[0].caption, LoadModelText(500) + u"(1.05)");
    EXPECT_EQ(host_.boxes[0].icon, Icon::None);
}

TEST_F(AdapterFiles, ConfirmCloseTellsToUpdateAgainOnlyAfterYes) {
    host_.answers = {Answer::No};
    EXPECT_EQ(adapter_.ConfirmClose(), Answer::No);
    ASSERT_EQ(host_.boxes.size(), 1u);
    EXPECT_EQ(host_.boxes[0].text, LoadModelText(1005));
    EXPECT_EQ(host_.boxes[0].buttons, Buttons::YesNo);

    host_.answers = {Answer::Yes};
    EXPECT_EQ(adapter_.ConfirmClose(), Answer::Yes);
    // One box from the first call and two from the second: the question again at index 1, then the
    // notice at index 2.
    ASSERT_EQ(host_.boxes.size(), 3u);
    EXPECT_EQ(host_.boxes[2].text, LoadText(1006));
    EXPECT_EQ(host_.boxes[2].buttons, Buttons::Ok);
}

TEST_F(AdapterFiles, DeleteFirmwareFilesRemovesBoth) {
    write("Tessiv.hex", ":00000001FF\n");
    write("Quarrin.bin", "x");
    write("Tessiv.bin", "y");
    adapter_.DeleteFirmwareFiles();
    EXPECT_FALSE(fs::exists(dir_.path() / "Tessiv.hex"));
    EXPECT_FALSE(fs::exists(dir_.path() / "Quarrin.bin"));
    // Only the two exact names are removed; the same stem with another extension stays.
    EXPECT_TRUE(fs::exists(dir_.path() / "Tessiv.bin"));
    adapter_.DeleteFirmwareFiles();  // already gone: nothing happens
}

TEST_F(AdapterFiles, TheEngineGetsAShortPrivateCopyWhateverTheFirmwaresPath) {
    // A path beyond the engine's 260 bytes: the engine only ever sees the private copy's, so the
    // run reaches the mode switch (no logger is on port 9 either: it answers -2).
    fs::path deep = dir_.path();
    // Six folders of 60 characters with their separators add 366 to the path, while each name
    // stays within the usual limit of 255.
    for (int i = 0; i < 6; ++i) deep /= std::string(60, static_cast<char>('a' + i));
    fs::create_directories(deep);
    // The smallest useful Intel HEX file: one record with a single zero byte at address 0, then
    // the end record. Each has a byte sum of 1 before its checksum, hence FF in both.
    std::ofstream(deep / "Tessiv.hex") << ":0100000000FF\n:00000001FF\n";
    ASSERT_GT(deep.string().size(), 300u);
    adapter_.SetFirmwareFile(deep / "Tessiv.hex");
    EXPECT_EQ(adapter_.RunUpdate(9), -2);
    EXPECT_EQ(adapter_.Port(), 9);
}

TEST_F(AdapterFiles, AFirmwareThatCannotBeReadEndsTheRunBeforeTheLoggerIsTouched) {
    // A name of 304 characters is beyond the 255 that Linux file systems usually allow, so opening
    // it fails whatever the disk holds. -3 instead of -2 shows that the run ended before the mode
    // switch.
    adapter_.SetFirmwareFile(fs::path("/" + std::string(300, 'x') + ".hex"));
    EXPECT_EQ(adapter_.RunUpdate(9), -3);
    EXPECT_EQ(adapter_.Port(), 9);
    adapter_.SetFirmwareFile({});  // the one beside the program, and there is none
    EXPECT_EQ(adapter_.RunUpdate(9), -3);
}

struct ClockCase {
    LocalClock clock;
    const char* text;
};

class ClockTextCases : public ::testing::TestWithParam<ClockCase> {};

TEST_P(ClockTextCases, SixteenCharacters) {
    EXPECT_EQ(ClockText(GetParam().clock), GetParam().text);
}

// Year in four places, five fields of two digits, then hundredths of a second: 4 + 10 + 2 = 16.
// Milliseconds are cut, not rounded, so 357 gives 35, 9 gives 00 and 999 gives 99. A year below
// 1000 is padded with a space, not a zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClockTextCases,
    ::testing::Values(ClockCase{{2021, 9, 30, 9, 41, 21, 357}, "2021093009412135"},
                      ClockCase{{2021, 1, 2, 3, 4, 5, 9}, "2021010203040500"},
                      ClockCase{{2021, 1, 2, 3, 4, 5, 0}, "2021010203040500"},
                      ClockCase{{2021, 12, 31, 23, 59, 59, 990}, "2021123123595999"},
                      ClockCase{{2021, 12, 31, 23, 59, 59, 999}, "2021123123595999"},
                      ClockCase{{999, 1, 1, 0, 0, 0, 0}, " 999010100000000"}));

// Reads the real clock, so only ranges and the length of the text can be checked.
TEST(SystemClock, FieldsAreInRange) {
    const LocalClock c = SystemLocalClock();
    EXPECT_GE(c.year, 2000);
    EXPECT_TRUE(c.month >= 1 && c.month <= 12);
    EXPECT_TRUE(c.day >= 1 && c.day <= 31);
    EXPECT_TRUE(c.millisecond >= 0 && c.millisecond <= 999);
    EXPECT_EQ(ClockText(c).size(), 16u);
}

// A zone by rule string at a fixed instant, so the case does not depend on today's date.
struct ZoneCase {
    const char* name;
    // A POSIX rule, where the sign counts westward: "JST-9" is nine hours ahead of UTC.
    const char* zone;
    long long utcSeconds;
    int hour;
    // The offset of standard time, even in summer; the daylight share stands apart in the next
    // field. The local hour comes from the sum of both.
    int utcOffsetSeconds;
    int daylightOffsetSeconds;
};

class LocalClockZones : public ::testing::TestWithParam<ZoneCase> {};

TEST_P(LocalClockZones, DaylightOffsetOnlyWhileDaylightTimeIsInEffect) {
    const ZoneCase& c = GetParam();
    {
        // Restores TZ at the end of the inner block. The C library keeps the zone it has read, so
        // tzset() is needed here after the change and again behind the block after the restore.
        kelvra::test::EnvVar tz("TZ", c.zone);
        ::tzset();
        const LocalClock clock =
            LocalClockAt(std::chrono::system_clock::time_point(std::chrono::seconds(c.utcSeconds)));
        EXPECT_EQ(clock.hour, c.hour);
        EXPECT_EQ(clock.utcOffsetSeconds, c.utcOffsetSeconds);
        EXPECT_EQ(clock.daylightOffsetSeconds, c.daylightOffsetSeconds);
    }
    ::tzset();
}

// 2027-01-15 12:00 UTC and 2027-07-16 12:00 UTC; 2026-12-31 23:30 UTC is New Year's Eve.
constexpr long long kJanuary = 1800014400, kJuly = 1815739200, kNewYearsEve = 1798759800;

// Worked from 12:00 UTC: New York in July is 12 - 5 + 1 = 8, Sydney in January 12 + 10 + 1 = 23,
// and Lord Howe in January 12:00 + 10:30 + 0:30 = 23:00. On New Year's Eve, 23:30 UTC is 18:30 in
// New York.
INSTANTIATE_TEST_SUITE_P(
    Cases, LocalClockZones,
    ::testing::Values(
        ZoneCase{"TokyoHasNone", "JST-9", kJuly, 21, 9 * 3600, 0},
        ZoneCase{"NewYorkInWinter", "EST5EDT,M3.2.0,M11.1.0", kJanuary, 7, -5 * 3600, 0},
        ZoneCase{"NewYorkInSummer", "EST5EDT,M3.2.0,M11.1.0", kJuly, 8, -5 * 3600, 3600},
        ZoneCase{"NewYorkOnNewYearsEve", "EST5EDT,M3.2.0,M11.1.0", kNewYearsEve, 18, -5 * 3600, 0},
        ZoneCase{"SydneyInJanuaryIsSummer", "AEST-10AEDT,M10.1.0,M4.1.0/3", kJanuary, 23, 10 * 3600,
                 3600},
        ZoneCase{"SydneyInJulyIsWinter", "AEST-10AEDT,M10.1.0,M4.1.0/3", kJuly, 22, 10 * 3600, 0},
        ZoneCase{"LordHoweGainsHalfAnHour", "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", kJanuary, 23,
                 10 * 3600 + 1800, 1800}),
    [](const ::testing::TestParamInfo<ZoneCase>& p) { return std::string(p.param.name); });

struct StageCase {
    int stage, progress;
    int textId;
    const char16_t* fill;  // what replaces the placeholder, or nullptr
    // The expected bar position, or -1 for a stage that gives none.
    int bar;
};

class Stages : public ::testing::TestWithParam<StageCase> {
protected:
    void SetUp() override { setResourceModule(&BuiltinResources()); }
    void TearDown() override { setResourceModule(nullptr); }
};

TEST_P(Stages, TextAndBar) {
    const StageCase& c = GetParam();
    const StageView v = StageText(c.stage, c.progress);
    Text expected = LoadText(c.textId);
    // Text 2005 has a place for a name, which the stage fills in by itself.
    if (c.textId == 2005) expected = replaceAll(expected, u"%s", u"Tessiv");
    if (c.fill) expected = replaceAll(expected, u"%d", c.fill);
    EXPECT_EQ(v.text, expected);
    EXPECT_EQ(v.bar, c.bar);
}

// Stages 7 and 8 share one bar, half each, with the odd half dropped: 37 in stage 7 gives 37 / 2 =
// 18, and in stage 8 50 + 18 = 68. Stage 1 shows that progress is ignored elsewhere, and stage -1
// gets the same text as 11.
INSTANTIATE_TEST_SUITE_P(
    Cases, Stages,
    ::testing::Values(StageCase{0, 0, 2000, nullptr, -1}, StageCase{1, 50, 2001, nullptr, -1},
                      StageCase{5, 0, 2005, nullptr, -1}, StageCase{6, 0, 2006, nullptr, -1},
                      StageCase{7, 37, 2007, u"37", 18}, StageCase{7, 100, 2007, u"100", 50},
                      StageCase{8, 0, 2008, u"0", 50}, StageCase{8, 37, 2008, u"37", 68},
                      StageCase{8, 100, 2008, u"100", 100}, StageCase{10, 0, 2010, nullptr, -1},
                      StageCase{11, 0, 2011, nullptr, -1}, StageCase{-1, 0, 2011, nullptr, -1}));

}  // namespace
}  // namespace kelvra::app
