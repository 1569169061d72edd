// Settings table, write window, recording control and maintenance commands of the simulated
// application firmware.
#include <gtest/gtest.h>

#include "sim/application.h"
#include "tests/sim/application_util.h"

namespace kelvra::sim::testing {
namespace {

using detail::ApplicationFirmware;
namespace app = detail::app;

// The caller must keep offset + length within the table, since nothing is checked here. The read
// test calls this only for cases that fit, because the conditional operator evaluates just the
// chosen side.
Bytes tableSlice(const Bytes& table, std::size_t offset, std::size_t length) {
    return Bytes(table.begin() + static_cast<std::ptrdiff_t>(offset),
                 table.begin() + static_cast<std::ptrdiff_t>(offset + length));
}

// Bytes 1 and 607 hold the low byte of their own offset (607 is 0x25F, so 0x5F), while 0 and 16
// hold the markers 0xA0 and 0xA1. A read from a shifted offset therefore shows up in the bytes.
TEST(SettingsTable, InitialPatternIsRecognisable) {
    ApplicationFirmware fw{LoggerConfig{}};
    const Bytes table = fw.settingsTable();
    ASSERT_EQ(table.size(), 608u);
    EXPECT_EQ(table, app::initialSettings());
    EXPECT_EQ(table[0], 0xA0);
    EXPECT_EQ(table[1], 0x01);
    EXPECT_EQ(table[16], 0xA1);
    EXPECT_EQ(table[607], 0x5F);
}

// A read is answered when offset + length is at most 608, so an empty read at 608 passes and 600 +
// 9 does not. The sum must not be taken in 16 bits: 0xFFFF + 2 would wrap to 1 and look valid.
TEST(SettingsTable, ReadsWithinTheTableOnly) {
    struct Case {
        std::size_t offset, length;
        bool answered;
    };
    ApplicationFirmware fw{LoggerConfig{}};
    const Bytes table = fw.settingsTable();
    for (const Case c :
         {Case{0, 608, true}, Case{600, 8, true}, Case{0, 1, true}, Case{608, 0, true},
          Case{600, 9, false}, Case{608, 1, false}, Case{0, 609, false}, Case{0xFFFF, 2, false}}) {
        const Bytes got = ask(fw, frame(0x55, 0, cat(le16(c.offset), le16(c.length))));
        const Bytes want = c.answered ? frame(0x55, 0x06, tableSlice(table, c.offset, c.length))
                                      : frame(0x55, 0x15);
        EXPECT_EQ(got, want) << c.offset << "+" << c.length;
    }
    // Three bytes cannot hold both the 16-bit offset and the 16-bit length.
    EXPECT_EQ(ask(fw, frame(0x55, 0, {0, 0, 4})), frame(0x55, 0x15));
}

// One firmware goes through the whole sequence of closed, open and closed again, so each step
// depends on the state left by the one before. Refused writes must leave the table untouched, with
// no partial copy.
TEST(SettingsTable, WriteNeedsTheOpenWindowAndMustFit) {
    ApplicationFirmware fw{LoggerConfig{}};
    const Bytes data{1, 2, 3, 4, 5, 6, 7, 8};
    // 600 + 8 ends exactly at 608. The same data at 601 would need byte 608, one past the last.
    const Bytes write600 = frame(0x54, 0, cat(le16(600), data));
    EXPECT_EQ(ask(fw, write600), frame(0x54, 0x15)) << "window closed";
    EXPECT_EQ(fw.settingsTable(), app::initialSettings());

    EXPECT_EQ(ask(fw, frame(0xD0, 1, kGuard)), frame(0xD0, 0x06));
    EXPECT_EQ(ask(fw, frame(0x54, 0, cat(le16(601), data))), frame(0x54, 0x15)) << "past the end";
    EXPECT_EQ(ask(fw, frame(0x54, 0, {0x10})), frame(0x54, 0x15)) << "no offset";
    EXPECT_EQ(fw.settingsTable(), app::initialSettings());
    EXPECT_EQ(ask(fw, write600), frame(0x54, 0x06));
    EXPECT_EQ(ask(fw, frame(0x54, 0, cat(le16(0), {0x77}))), frame(0x54, 0x06)) << "still open";

    // Both accepted writes are replayed on a fresh copy of the initial table, which also catches
    // changes outside the written ranges.
    Bytes expected = app::initialSettings();
    std::copy(data.begin(), data.end(), expected.begin() + 600);
    expected[0] = 0x77;
    EXPECT_EQ(fw.settingsTable(), expected);
    EXPECT_EQ(ask(fw, frame(0x55, 0, cat(le16(600), le16(8)))), frame(0x55, 0x06, data));

    EXPECT_EQ(ask(fw, frame(0xD0, 0, kGuard)), frame(0xD0, 0x06));
    EXPECT_EQ(ask(fw, frame(0x54, 0, cat(le16(0), {0x55}))), frame(0x54, 0x15)) << "closed again";
    // The guard word is right here, so the refusal comes from sub code 2: only 1 opens and 0
    // closes.
    EXPECT_EQ(ask(fw, frame(0xD0, 2, kGuard)), frame(0xD0, 0x15));
    EXPECT_EQ(fw.settingsTable(), expected);
}

// Settings sent behind the guard word overwrite the table from its start, and the bytes beyond
// them keep their values. Both start commands take 0 to 608 bytes; at 609 the request is refused
// whole, without recording or copying.
TEST(Recording, StartCopiesTheSettingsAndStopEnds) {
    struct Case {
        std::uint8_t start, stop;
        std::size_t settings;
        bool accepted;
    };
    for (const Case c :
         {Case{0x31, 0x32, 0, true}, Case{0x31, 0x32, 608, true}, Case{0x31, 0x32, 609, false},
          Case{0xF2, 0xF3, 5, true}, Case{0xF2, 0xF3, 608, true}, Case{0xF2, 0xF3, 609, false}}) {
        ApplicationFirmware fw{LoggerConfig{}};
        Bytes settings(c.settings);
        // The cast keeps the low byte, so the pattern restarts at 0xFF for i = 256. It never
        // equals the low byte of its own offset, which keeps it apart from the initial pattern.
        for (std::size_t i = 0; i < settings.size(); ++i)
            settings[i] = static_cast<std::uint8_t>(0xFF - i);
        const Bytes got = ask(fw, frame(c.start, 0, guarded(settings)));
        const std::string what = std::to_string(c.start) + " with " + std::to_string(c.settings);
        if (!c.accepted) {
            EXPECT_EQ(got, frame(c.start, 0x15)) << what;
            EXPECT_FALSE(fw.recording()) << what;
            EXPECT_EQ(fw.settingsTable(), app::initialSettings()) << what;
            continue;
        }
        // Command 0x31 is acknowledged with an empty frame of 7 bytes, while 0xF2 adds a 6-byte
        // payload.
        EXPECT_EQ(got.size(), c.start == 0x31 ? 7u : 13u) << what;
        EXPECT_EQ(got[2], 0x06) << what;
        EXPECT_TRUE(fw.recording()) << what;
        Bytes expected = app::initialSettings();
        std::copy(settings.begin(), settings.end(), expected.begin());
        EXPECT_EQ(fw.settingsTable(), expected) << what;
        EXPECT_EQ(ask(fw, frame(c.stop, 0, kGuard)), frame(c.stop, 0x06)) << what;
        EXPECT_FALSE(fw.recording()) << what;
    }
}

TEST(Recording, SyncStartAnswersUnitsAndStartTime) {
    LoggerConfig config;
    config.slaveCount = 3;
    ApplicationFirmware fw{config};
    // 2000-01-01 00:01:40: the start time stamp counts seconds from 2000-01-01.
    const app::ClockRecord clock{2000, 1, 1, 0, 1, 40, 0, 0, 0};
    ASSERT_EQ(ask(fw, frame(0x69, 0, app::encodeClockRecord(clock))), frame(0x69, 0x06));
    const Bytes got = ask(fw, frame(0xF2, 0, kGuard));
    ASSERT_EQ(got.size(), 13u);
    // The time stamp is not known in advance, so the frame is rebuilt from the received payload.
    // This still checks the header, length and sum.
    EXPECT_EQ(got, frame(0xF2, 0x06, Bytes(got.begin() + 5, got.begin() + 11)));
    EXPECT_EQ(got[5], 4) << "the logger and three slaves";
    EXPECT_EQ(got[6], 0);
    // The top byte is widened first because a plain int shift by 24 could reach the sign bit.
    const std::uint32_t stamp = got[7] | got[8] << 8 | got[9] << 16 | std::uint32_t(got[10]) << 24;
    // The clock was set to 100 seconds and keeps running, so the test allows five more for its own
    // run time.
    EXPECT_GE(stamp, 100u);
    EXPECT_LE(stamp, 105u);
}

TEST(Maintenance, ResetCpuStopsRecordingAndClosesTheWindow) {
    ApplicationFirmware fw{LoggerConfig{}};
    // The window has to be opened before recording starts, as opening it is refused while
    // recording.
    ASSERT_EQ(ask(fw, frame(0xD0, 1, kGuard)), frame(0xD0, 0x06));
    fw.setRecording(true);
    EXPECT_EQ(ask(fw, frame(0xC2, 0, kGuard)), frame(0xC2, 0x06));
    EXPECT_FALSE(fw.recording());
    // Recording is already off at this point, so the closed window is what refuses the write.
    EXPECT_EQ(ask(fw, frame(0x54, 0, cat(le16(0), {1}))), frame(0x54, 0x15));
}

// Mode 0 restores the settings and keeps the recorded data, mode 1 also deletes the data, and any
// refused request leaves both as they were.
TEST(Maintenance, FactoryResetModes) {
    struct Case {
        std::uint8_t mode;
        bool accepted;
        bool deletesData;
    };
    for (const Case c : {Case{0, true, false}, Case{1, true, true}, Case{2, false, false}}) {
        ApplicationFirmware fw{LoggerConfig{}};
        ASSERT_EQ(ask(fw, frame(0x31, 0, guarded({9, 9, 9}))), frame(0x31, 0x06));
        // Recording must end first, since a factory reset gets the busy status while it runs.
        ASSERT_EQ(ask(fw, frame(0x32, 0, kGuard)), frame(0x32, 0x06));
        const Bytes changed = fw.settingsTable();
        // Without a real difference from the initial table, the comparison after the reset could
        // not tell restored from untouched.
        ASSERT_NE(changed, app::initialSettings());

        const Bytes got = ask(fw, frame(0xC4, 0, guarded({c.mode})));
        EXPECT_EQ(got, frame(0xC4, c.accepted ? 0x06 : 0x15)) << int(c.mode);
        EXPECT_EQ(fw.settingsTable(), c.accepted ? app::initialSettings() : changed) << int(c.mode);
        EXPECT_EQ(fw.recordedData().empty(), c.deletesData) << int(c.mode);
    }
    ApplicationFirmware fw{LoggerConfig{}};
    EXPECT_EQ(ask(fw, frame(0xC4, 0, kGuard)), frame(0xC4, 0x15)) << "mode missing";
}

// The flag travels in the sub code and may be 0 or 1. The payload must be exactly one byte and
// carries no guard word.
TEST(Maintenance, AssignSlaveTakesFlagAndOneValue) {
    struct Case {
        std::uint8_t flag;
        Bytes payload;
        bool accepted;
    };
    const Case cases[] = {{0, {0x42}, true},
                          {1, {0x00}, true},
                          {2, {0x42}, false},
                          {1, {}, false},
                          {0, {1, 2}, false}};
    for (const Case& c : cases) {
        ApplicationFirmware fw{LoggerConfig{}};
        EXPECT_EQ(ask(fw, frame(0xF5, c.flag, c.payload)), frame(0xF5, c.accepted ? 0x06 : 0x15))
            << int(c.flag) << "/" << c.payload.size();
    }
}

}  // namespace
}  // namespace kelvra::sim::testing
