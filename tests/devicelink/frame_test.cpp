// Request frames and the answer checks in their fixed order, over plain bytes.
#include <gtest/gtest.h>

#include <array>
#include <span>
#include <vector>

#include "devicelink/frame.h"

namespace kelvra::link {
namespace {

using Bytes = std::vector<std::uint8_t>;

// BuildFrame writes into a fixed buffer and returns the length used; the copy is cut to that
// length, so a refused payload gives an empty result.
Bytes frameOf(std::uint8_t command, std::uint8_t sub, const Bytes& payload) {
    std::array<std::uint8_t, kFrameBuffer> frame{};
    const std::size_t length = BuildFrame(command, sub, payload, frame);
    return Bytes(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(length));
}

// A consistent answer frame; `fix` edits it afterwards without touching the checksum.
Bytes answerOf(std::uint8_t command, std::uint8_t status, const Bytes& payload) {
    // Answers share the layout of requests, with the status in the place of the sub-code.
    return frameOf(command, status, payload);
}

TEST(BuildFrame, RequestsOnTheWire) {
    EXPECT_EQ(frameOf(0x71, 0x00, {}), (Bytes{0x01, 0x71, 0x00, 0x00, 0x00, 0x72, 0x00}));
    EXPECT_EQ(frameOf(0x70, 0x01, {0xA5, 0x5A, 0x0F, 0xF0}),
              (Bytes{0x01, 0x70, 0x01, 0x04, 0x00, 0xA5, 0x5A, 0x0F, 0xF0, 0x74, 0x02}));
}

TEST(BuildFrame, LargestPayloadFitsAndChecksumKeepsLow16Bits) {
    const Bytes payload(kMaxPayload, 0xFF);
    const Bytes frame = frameOf(0x54, 0x00, payload);
    // The largest payload plus the 7 bytes around it fills the buffer exactly.
    ASSERT_EQ(frame.size(), kFrameBuffer);
    EXPECT_EQ(frame[3], kMaxPayload & 0xFF);
    EXPECT_EQ(frame[4], kMaxPayload >> 8);
    const std::uint32_t full = 0x01 + 0x54 + (kMaxPayload & 0xFF) + (kMaxPayload >> 8) +
                               0xFFu * static_cast<std::uint32_t>(kMaxPayload);
    // Makes sure the sum really passes 16 bits; otherwise the two checks below would not show that
    // the upper part is dropped.
    EXPECT_GT(full, 0xFFFFu);
    EXPECT_EQ(frame[kFrameBuffer - 2], full & 0xFF);
    EXPECT_EQ(frame[kFrameBuffer - 1], (full >> 8) & 0xFF);
}

TEST(BuildFrame, PayloadBeyondTheBufferIsRefused) {
    std::array<std::uint8_t, kFrameBuffer> frame{};
    // The fill shows that a refusal still clears the buffer: the frame must come back all zeros,
    // not as it was passed in.
    frame.fill(0xEE);
    const Bytes payload(kMaxPayload + 1, 0x11);
    EXPECT_EQ(BuildFrame(0x54, 0, payload, frame), 0u);
    EXPECT_EQ(frame, (std::array<std::uint8_t, kFrameBuffer>{}));
}

TEST(CalcCheckSum, PlainSumModulo65536) {
    const Bytes bytes{0x01, 0x71, 0x00, 0x00, 0x00};
    EXPECT_EQ(CalcCheckSum(bytes), 0x72);
    EXPECT_EQ(CalcCheckSum(std::span(bytes).first(0)), 0);
    const Bytes many(300, 0xFF);  // 76500 = 0x12AD4
    EXPECT_EQ(CalcCheckSum(many), 0x2AD4);
}

struct AnswerCase {
    const char* name;
    Bytes answer;
    std::uint8_t command;
    int expected;
};

// Takes the frame by value, so the shared constants below stay intact. The checksum is not
// adjusted, and at() throws if the position lies outside the frame.
Bytes withByte(Bytes bytes, std::size_t at, std::uint8_t value) {
    bytes.at(at) = value;
    return bytes;
}

// The bytes are 01 70 06 00 00 77 00, since 0x01 + 0x70 + 0x06 = 0x77. The cases below edit them
// by index: 0 start, 1 command, 2 status, 3 and 4 length, 5 and 6 checksum.
const Bytes kAck = answerOf(0x70, 0x06, {});
const Bytes kAckWithPayload = answerOf(0x35, 0x06, {1, 2, 3, 4});

// The checks run in the order start, command, status, length field, checksum, and the first
// failure decides. Cases with two defects, such as those named "beats", pin that order. Answers
// cut short follow the same order: a lone start byte fails as another command, three bytes with
// status 0x06 fail at the length field, and three with 0x15 are still a refusal.
std::vector<AnswerCase> answerCases() {
    return {
        {"good", kAck, 0x70, 0},
        {"good_with_payload", kAckWithPayload, 0x35, 0},
        {"bad_start", withByte(kAck, 0, 0x02), 0x70, kBadStart},
        {"bad_start_beats_command", withByte(withByte(kAck, 0, 0x00), 1, 0x33), 0x70, kBadStart},
        {"other_command", answerOf(0x71, 0x06, {}), 0x70, kOtherCommand},
        {"other_command_beats_status", answerOf(0x71, 0x15, {}), 0x70, kOtherCommand},
        {"nak", answerOf(0x70, 0x15, {}), 0x70, kNak},
        {"status_13", answerOf(0x70, 0x13, {}), 0x70, kStatus13},
        {"status_0f", answerOf(0x70, 0x0F, {}), 0x70, kBusyStatus},
        {"status_00", answerOf(0x70, 0x00, {}), 0x70, kUnknownStatus},
        {"status_07", answerOf(0x70, 0x07, {}), 0x70, kUnknownStatus},
        {"nak_with_bad_checksum", withByte(answerOf(0x70, 0x15, {}), 5, 0x00), 0x70, kNak},
        {"status_beats_length_field", withByte(answerOf(0x70, 0x0F, {}), 3, 0x09), 0x70,
         kBusyStatus},
        {"length_field_one_too_large", withByte(kAck, 3, 0x01), 0x70, kBadLengthField},
        {"length_field_high_byte", withByte(kAck, 4, 0x01), 0x70, kBadLengthField},
        {"length_field_beats_checksum", withByte(withByte(kAck, 3, 0x01), 5, 0x00), 0x70,
         kBadLengthField},
        {"bad_checksum_low", withByte(kAck, 5, 0x78), 0x70, kBadChecksum},
        {"bad_checksum_high", withByte(kAck, 6, 0x01), 0x70, kBadChecksum},
        {"payload_changed", withByte(kAckWithPayload, 6, 0x09), 0x35, kBadChecksum},
        {"empty", {}, 0x70, kBadStart},
        {"start_only", {0x01}, 0x70, kOtherCommand},
        {"head_of_three_ack", {0x01, 0x70, 0x06}, 0x70, kBadLengthField},
        {"six_bytes_ack", Bytes(kAck.begin(), kAck.end() - 1), 0x70, kBadLengthField},
        {"short_nak", {0x01, 0x70, 0x15}, 0x70, kNak},
        {"short_busy", {0x01, 0x70, 0x0F, 0x00}, 0x70, kBusyStatus},
    };
}

class CheckResponseTable : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(CheckResponseTable, GivesItsCode) {
    const AnswerCase& c = GetParam();
    EXPECT_EQ(CheckResponse(c.answer, c.command), c.expected);
}

// The case names become part of the test names, where GoogleTest accepts only letters, digits and
// underscores, and they must be unique.
INSTANTIATE_TEST_SUITE_P(Answers, CheckResponseTable, ::testing::ValuesIn(answerCases()),
                         [](const auto& p) { return std::string(p.param.name); });

// An answer cut anywhere before its end is never accepted, and the code names the first check
// the missing bytes (read as zero) fail. The span holds only the bytes that came, so a check that
// read past them would show under the sanitizers.
TEST(CheckResponse, EveryCutOfAGoodAnswerIsRefused) {
    for (const Bytes& whole : {kAck, kAckWithPayload}) {
        const std::uint8_t command = whole[1];
        ASSERT_EQ(CheckResponse(whole, command), 0);
        for (std::size_t cut = 0; cut < whole.size(); ++cut) {
            const Bytes part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
            const int expected = cut == 0   ? kBadStart
                                 : cut == 1 ? kOtherCommand
                                 : cut == 2 ? kUnknownStatus
                                            : kBadLengthField;
            EXPECT_EQ(CheckResponse(part, command), expected) << "cut at " << cut;
        }
    }
}

// Bytes after a good answer (a later frame, line noise) make its length field disagree.
TEST(CheckResponse, TrailingBytesAreALengthFault) {
    Bytes longer = kAck;
    longer.push_back(0x00);
    EXPECT_EQ(CheckResponse(longer, 0x70), kBadLengthField);
}

struct VerdictCase {
    const char* name;
    Bytes received;
    std::size_t expected;
    int result;
    CountCheck countCheck = CountCheck::AfterFrame;
};

class CheckAnswerTable : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(CheckAnswerTable, GivesItsCode) {
    const VerdictCase& c = GetParam();
    EXPECT_EQ(CheckAnswer(c.received, c.expected, 0x35, c.countCheck), c.result);
}

INSTANTIATE_TEST_SUITE_P(
    Verdicts, CheckAnswerTable,
    ::testing::Values(
        VerdictCase{"nothing", {}, 7, kNoAnswer},
        VerdictCase{"exact", answerOf(0x35, 0x06, {}), 7, 0},
        // A well-formed answer shorter than expected.
        VerdictCase{"short_but_well_formed", answerOf(0x35, 0x06, {}), 23, kBadLength},
        // A refusal is reported as such, also where a longer answer was expected.
        VerdictCase{"refusal_where_longer_expected", answerOf(0x35, 0x15, {}), 23, kNak},
        VerdictCase{"check_before_length", withByte(kAckWithPayload, 6, 0), 7, kBadChecksum},
        // Counting first: a short answer is a length fault even when it is a refusal.
        VerdictCase{"count_first_nothing", {}, 7, kNoAnswer, CountCheck::BeforeFrame},
        VerdictCase{"count_first_short_refusal", answerOf(0x35, 0x15, {}), 23, kBadLength,
                    CountCheck::BeforeFrame},
        VerdictCase{"count_first_exact_refusal", answerOf(0x35, 0x15, {}), 7, kNak,
                    CountCheck::BeforeFrame},
        VerdictCase{"count_first_exact", answerOf(0x35, 0x06, {}), 7, 0, CountCheck::BeforeFrame},
        // The frame's own length field decides: a shorter well-formed answer is good.
        VerdictCase{"frame_only_shorter", answerOf(0x35, 0x06, {}), 23, 0, CountCheck::FrameOnly},
        VerdictCase{"frame_only_nothing", {}, 23, kNoAnswer, CountCheck::FrameOnly},
        VerdictCase{"frame_only_cut", Bytes(kAckWithPayload.begin(), kAckWithPayload.end() - 1), 23,
                    kBadLengthField, CountCheck::FrameOnly}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace kelvra::link
