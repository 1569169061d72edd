// Answer faults of the simulated application firmware: each kind rewrites the bytes on the wire
// exactly as documented, hits only its command, and wears off after `times` answers.
#include <gtest/gtest.h>

#include "sim/application.h"
#include "tests/sim/application_util.h"

namespace kelvra::sim::testing {
namespace {

using detail::ApplicationFirmware;
using Kind = AnswerFault::Kind;

// Bytes 3 and 4 of a frame hold the payload length, and the last two hold the 16-bit sum of
// everything before them, low byte first: 0x01 + 0x71 + 0x06 = 0x78.
struct FaultCase {
    const char* name;
    Kind kind;
    int value;
    Bytes wire;  // what the mode-out answer 01 71 06 00 00 78 00 becomes
};

class AnswerFaultKinds : public ::testing::TestWithParam<FaultCase> {};

TEST_P(AnswerFaultKinds, RewriteTheModeOutAnswer) {
    const FaultCase& c = GetParam();
    ApplicationFirmware fw{LoggerConfig{}};
    // The fields are command, kind, value and number of uses. With one use, the second request
    // below must get the unchanged answer again.
    fw.setAnswerFaults({AnswerFault{0x71, c.kind, c.value, 1}});
    EXPECT_EQ(ask(fw, frame(0x71, 0)), c.wire);
    EXPECT_EQ(ask(fw, frame(0x71, 0)), frame(0x71, 0x06)) << "the fault was for one answer";
}

// Status, OtherCommand, LengthField and Extend leave a matching sum: length -1 goes out as FF FF,
// so 0x78 + 0x1FE = 0x276. BadChecksum sends the sum plus one. Truncate cuts from the end without
// a new sum, and cutting 10 of 7 bytes leaves nothing.
INSTANTIATE_TEST_SUITE_P(
    Kinds, AnswerFaultKinds,
    ::testing::Values(
        FaultCase{"StatusNak", Kind::Status, 0x15, {0x01, 0x71, 0x15, 0x00, 0x00, 0x87, 0x00}},
        FaultCase{
            "OtherCommand", Kind::OtherCommand, 0x72, {0x01, 0x72, 0x06, 0x00, 0x00, 0x79, 0x00}},
        FaultCase{"BadChecksum", Kind::BadChecksum, 0, {0x01, 0x71, 0x06, 0x00, 0x00, 0x79, 0x00}},
        FaultCase{
            "LengthPlusOne", Kind::LengthField, 1, {0x01, 0x71, 0x06, 0x01, 0x00, 0x79, 0x00}},
        FaultCase{
            "LengthMinusOne", Kind::LengthField, -1, {0x01, 0x71, 0x06, 0xFF, 0xFF, 0x76, 0x02}},
        FaultCase{"TruncateOne", Kind::Truncate, 1, {0x01, 0x71, 0x06, 0x00, 0x00, 0x78}},
        FaultCase{"TruncateAll", Kind::Truncate, 10, {}},
        FaultCase{
            "ExtendTwo", Kind::Extend, 2, {0x01, 0x71, 0x06, 0x02, 0x00, 0xE0, 0xE1, 0x3B, 0x02}},
        FaultCase{"Silence", Kind::Silence, 0, {}}),
    CaseName());

// The 0x71 answer neither suffers the fault nor uses it up, so both uses are still there for 0x35.
TEST(AnswerFaults, CommandFilterAndUseCount) {
    ApplicationFirmware fw{LoggerConfig{}};
    fw.setAnswerFaults({AnswerFault{0x35, Kind::Silence, 0, 2}});
    EXPECT_EQ(ask(fw, frame(0x71, 0)), frame(0x71, 0x06));
    EXPECT_TRUE(ask(fw, frame(0x35, 0)).empty());
    EXPECT_TRUE(ask(fw, frame(0x35, 0)).empty());
    // 5 header bytes, 16 identity bytes and 2 sum bytes make the full answer of 23.
    EXPECT_EQ(ask(fw, frame(0x35, 0)).size(), 23u);
}

TEST(AnswerFaults, EveryCommandAndForever) {
    ApplicationFirmware fw{LoggerConfig{}};
    // Command 0 matches every command, and -1 uses never run out.
    fw.setAnswerFaults({AnswerFault{0, Kind::Status, 0x13, -1}});
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ask(fw, frame(0x71, 0)), frame(0x71, 0x13));
    EXPECT_EQ(ask(fw, frame(0x36, 0)), frame(0x36, 0x13, {'T', 'E', 'S', 'S', 'I', 'V', '0', '1'}));
    // A refusal is an answer too.
    EXPECT_EQ(ask(fw, frame(0x70, 0x01, {0, 0, 0, 0})), frame(0x70, 0x13));
    // Setting a list replaces the old one, so an empty list ends even an endless fault.
    fw.setAnswerFaults({});
    EXPECT_EQ(ask(fw, frame(0x71, 0)), frame(0x71, 0x06));
}

// The second fault works on what the first one left: the new status raises the sum from 0x78 to
// 0x87, then BadChecksum makes it 0x88.
TEST(AnswerFaults, SeveralFaultsApplyInListOrder) {
    ApplicationFirmware fw{LoggerConfig{}};
    fw.setAnswerFaults(
        {AnswerFault{0x71, Kind::Status, 0x15, 1}, AnswerFault{0, Kind::BadChecksum, 0, 1}});
    EXPECT_EQ(ask(fw, frame(0x71, 0)), (Bytes{0x01, 0x71, 0x15, 0x00, 0x00, 0x88, 0x00}));
}

// Faults touch only the answer, so the command has already taken effect when its answer is
// suppressed.
TEST(AnswerFaults, TheStateChangeHappensEvenWhenTheAnswerIsLost) {
    ApplicationFirmware fw{LoggerConfig{}};
    fw.setAnswerFaults({AnswerFault{0x70, Kind::Silence, 0, 1}});
    EXPECT_TRUE(ask(fw, frame(0x70, 1, kGuard)).empty());
    EXPECT_TRUE(fw.rewriteMode());
}

// 20 recorded bytes at 10 per block give two frames, each starting with its 16-bit block number.
// The single use is spent on block 0, so block 1 arrives with status 0x06.
TEST(AnswerFaults, DownloadBlocksAreAnswersOneByOne) {
    LoggerConfig config;
    config.recordedBytes = 20;
    config.blockData = 10;
    ApplicationFirmware fw{config};
    fw.setAnswerFaults({AnswerFault{0x21, Kind::Status, 0x15, 1}});
    RecordingLink link;
    fw.receive(frame(0x21, 0, le16(2)), link);
    ASSERT_EQ(link.frames.size(), 2u);
    const Bytes data = fw.recordedData();
    EXPECT_EQ(link.frames[0],
              frame(0x21, 0x15, cat(le16(0), Bytes(data.begin(), data.begin() + 10))));
    EXPECT_EQ(link.frames[1],
              frame(0x21, 0x06, cat(le16(1), Bytes(data.begin() + 10, data.end()))));
}

}  // namespace
}  // namespace kelvra::sim::testing
