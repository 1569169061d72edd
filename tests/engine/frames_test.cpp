// Bootloader frames: building, the reply check and the run-log tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "engine/bootloader.h"
#include "engine/bootloader_frames.h"
#include "engine/messages.h"

namespace kelvra::engine {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One frame to build and the exact bytes it must give. The body holds the payload alone, while the
// frame spells out what is added around it: head, body count, body, checksum, tail. The expected
// bytes are literals, so a mistake in the checksum arithmetic can't hide by appearing on both
// sides of the comparison.
struct FrameCase {
    const char* name;
    std::uint8_t head, tail;
    Bytes body;
    Bytes frame;
};

// Body for programming one 2048-byte block: the command byte, then the first and last address,
// three bytes each with the high byte first. The last address is inclusive, hence + 2047. Block 1
// covers 2048 to 4095, sent as 00 08 00 and 00 0F FF; block 255 ends at 0x7FFFF.
std::array<std::uint8_t, 7> program(std::uint32_t block) {
    return AddressBody(kCmdProgram, block * 2048, block * 2048 + 2047);
}

class FrameBuild : public ::testing::TestWithParam<FrameCase> {};

TEST_P(FrameBuild, ExactBytes) {
    const FrameCase& c = GetParam();
    Bytes out;
    BuildFrame(c.head, c.tail, c.body, out);
    EXPECT_EQ(out, c.frame);
}

// Copies a fixed-size body into the vector that FrameCase owns. The span only borrows its bytes,
// and program() returns a temporary, so the copy has to be made before the full expression ends.
Bytes toBytes(std::span<const std::uint8_t> s) { return {s.begin(), s.end()}; }

// The checksum is the two's complement of the count byte plus the body bytes, leaving out head and
// tail. For program_block0, 07 + 40 + 07 + FF = 0x14D, whose low byte 4D negates to B3. Blocks 0,
// 1 and 255 put different values into the address bytes, so a wrong byte order or a lost high byte
// shows. The case names become test name suffixes, so they must stay unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Commands, FrameBuild,
    ::testing::Values(
        FrameCase{"reset", kSoh, kEtx, {0x00}, {0x01, 0x01, 0x00, 0xFF, 0x03}},
        FrameCase{"baud",
                  kSoh,
                  kEtx,
                  toBytes(kBaudRateBody),
                  {0x01, 0x05, 0x9A, 0x00, 0x00, 0x0A, 0x01, 0x56, 0x03}},
        FrameCase{"signature", kSoh, kEtx, {0xC0}, {0x01, 0x01, 0xC0, 0x3F, 0x03}},
        FrameCase{"erase", kSoh, kEtx, {0x20}, {0x01, 0x01, 0x20, 0xDF, 0x03}},
        FrameCase{"program_block0",
                  kSoh,
                  kEtx,
                  toBytes(program(0)),
                  {0x01, 0x07, 0x40, 0x00, 0x00, 0x00, 0x00, 0x07, 0xFF, 0xB3, 0x03}},
        FrameCase{"program_block1",
                  kSoh,
                  kEtx,
                  toBytes(program(1)),
                  {0x01, 0x07, 0x40, 0x00, 0x08, 0x00, 0x00, 0x0F, 0xFF, 0xA3, 0x03}},
        FrameCase{"program_block255",
                  kSoh,
                  kEtx,
                  toBytes(program(255)),
                  {0x01, 0x07, 0x40, 0x07, 0xF8, 0x00, 0x07, 0xFF, 0xFF, 0xB5, 0x03}},
        FrameCase{"verify_block0",
                  kSoh,
                  kEtx,
                  toBytes(AddressBody(kCmdVerify, 0, 2047)),
                  {0x01, 0x07, 0x13, 0x00, 0x00, 0x00, 0x00, 0x07, 0xFF, 0xE0, 0x03}},
        FrameCase{"status_one", kStx, kEtx, {0x06}, {0x02, 0x01, 0x06, 0xF9, 0x03}},
        FrameCase{"status_two", kStx, kEtx, {0x06, 0x06}, {0x02, 0x02, 0x06, 0x06, 0xF2, 0x03}}),
    [](const auto& tp) { return std::string(tp.param.name); });

// The count field is one byte, so a full 256-byte body is the edge where it wraps. The frame is
// 260 bytes: the body plus head, count, checksum and tail, which puts the checksum at index 258
// and the tail at 259.
TEST(FrameBuild, DataFrameOf256Bytes) {
    Bytes body(256, 0xFF);
    Bytes out;
    BuildFrame(kStx, kEtb, body, out);
    ASSERT_EQ(out.size(), 260u);
    EXPECT_EQ(out[0], 0x02);
    EXPECT_EQ(out[1], 0x00);    // 256 modulo 256
    EXPECT_EQ(out[258], 0x00);  // -(0 + 256 × 0xFF) mod 256
    EXPECT_EQ(out[259], 0x17);
    for (std::size_t i = 0; i < 256; ++i) body[i] = static_cast<std::uint8_t>(i);
    // The same output vector is passed again without clearing. BuildFrame has to replace its
    // contents: if it appended, index 258 would still hold the first frame's 0x00.
    BuildFrame(kStx, kEtx, body, out);
    EXPECT_EQ(out[258], 0x80);  // -(0 + 0x7F80) mod 256
    EXPECT_EQ(out[259], 0x03);
}

struct ReplyCase {
    const char* name;
    Bytes reply;
    // Includes the four framing bytes, so the count byte must equal this minus 4: 5 for one status
    // byte, 6 for two.
    std::size_t expected;   // the reply length the caller waits for
    int result;             // CheckReplyFrame's verdict
    // Left out of the malformed cases, where the test never reads it.
    bool accepted = false;  // StatusAccepted's, for well-formed replies only
};

class ReplyCheck : public ::testing::TestWithParam<ReplyCase> {};

// Shape and meaning are judged apart: a well-formed refusal still yields kReplyOk, and only
// StatusAccepted turns it down. StatusAccepted is asked only after the shape has passed.
TEST_P(ReplyCheck, JudgesShapeOnly) {
    const ReplyCase& c = GetParam();
    EXPECT_EQ(CheckReplyFrame(c.reply, c.expected), c.result);
    if (c.result == kReplyOk) {
        EXPECT_EQ(StatusAccepted(c.reply), c.accepted);
    }
}

// The cases also fix the order of the checks. The all-zero reply is wrong in several places yet
// reports the head, and two_bytes_where_one has a wrong count, sum and tail but reports the count.
// A buffer shorter than expected counts as a bad head even when its first byte is right. With two
// status bytes, a 0x15 in either position means not accepted.
INSTANTIATE_TEST_SUITE_P(Replies, ReplyCheck,
                         ::testing::Values(ReplyCase{.name = "ack1",
                                                     .reply = {0x02, 0x01, 0x06, 0xF9, 0x03},
                                                     .expected = 5,
                                                     .result = kReplyOk,
                                                     .accepted = true},
                                           ReplyCase{.name = "ack2",
                                                     .reply = {0x02, 0x02, 0x06, 0x06, 0xF2, 0x03},
                                                     .expected = 6,
                                                     .result = kReplyOk,
                                                     .accepted = true},
                                           ReplyCase{.name = "nak1_well_formed",
                                                     .reply = {0x02, 0x01, 0x15, 0xEA, 0x03},
                                                     .expected = 5,
                                                     .result = kReplyOk,
                                                     .accepted = false},
                                           ReplyCase{.name = "second_status_nak",
                                                     .reply = {0x02, 0x02, 0x06, 0x15, 0xE3, 0x03},
                                                     .expected = 6,
                                                     .result = kReplyOk,
                                                     .accepted = false},
                                           ReplyCase{.name = "first_status_nak",
                                                     .reply = {0x02, 0x02, 0x15, 0x06, 0xE3, 0x03},
                                                     .expected = 6,
                                                     .result = kReplyOk,
                                                     .accepted = false},
                                           ReplyCase{.name = "nothing_came",
                                                     .reply = {0, 0, 0, 0, 0},
                                                     .expected = 5,
                                                     .result = kReplyBadHead},
                                           ReplyCase{.name = "soh_head",
                                                     .reply = {0x01, 0x01, 0x06, 0xF9, 0x03},
                                                     .expected = 5,
                                                     .result = kReplyBadHead},
                                           ReplyCase{.name = "two_bytes_where_one",
                                                     .reply = {0x02, 0x02, 0x06, 0x06, 0xF2},
                                                     .expected = 5,
                                                     .result = kReplyBadLength},
                                           ReplyCase{.name = "one_byte_where_two",
                                                     .reply = {0x02, 0x01, 0x06, 0xF9, 0x03, 0x00},
                                                     .expected = 6,
                                                     .result = kReplyBadLength},
                                           ReplyCase{.name = "bad_sum",
                                                     .reply = {0x02, 0x01, 0x06, 0xFA, 0x03},
                                                     .expected = 5,
                                                     .result = kReplyBadSum},
                                           ReplyCase{.name = "bad_tail",
                                                     .reply = {0x02, 0x01, 0x06, 0xF9, 0x17},
                                                     .expected = 5,
                                                     .result = kReplyBadTail},
                                           ReplyCase{.name = "short_buffer",
                                                     .reply = {0x02, 0x01},
                                                     .expected = 5,
                                                     .result = kReplyBadHead}),
                         [](const auto& tp) { return std::string(tp.param.name); });

// A status that stops short arrives as its first bytes and zeros (the steps read into a zeroed
// buffer of the length they wait for): every such cut is refused, by the first check the zeros
// fail, and never counts as accepted.
TEST(ReplyCheck, EveryCutOfADataStatusIsRefused) {
    const Bytes whole{0x02, 0x02, 0x06, 0x06, 0xF2, 0x03};
    ASSERT_EQ(CheckReplyFrame(whole, whole.size()), kReplyOk);
    const int expected[] = {kReplyBadHead, kReplyBadLength, kReplyBadSum,
                            kReplyBadSum,  kReplyBadSum,    kReplyBadTail};
    for (std::size_t cut = 0; cut < whole.size(); ++cut) {
        Bytes reply(whole.size(), 0x00);
        std::copy_n(whole.begin(), cut, reply.begin());
        EXPECT_EQ(CheckReplyFrame(reply, whole.size()), expected[cut]) << "cut at " << cut;
    }
}

// Every step code a step can give has its own line; codes outside give the fallback.
TEST(Messages, EveryTableMapsItsCodes) {
    struct Table {
        MessageTable table;
        int lowest;  // codes -1 .. lowest
        std::string_view fallback;
    };
    // Fallback texts are compared byte for byte, spelling included, so changing one in the message
    // table alone fails here. EnterMode and LeaveMode share a fallback and differ in how many
    // codes they have.
    const Table tables[] = {
        {MessageTable::EnterMode, -5, "Programming_Mode(unKown)\r\n"},
        {MessageTable::LeaveMode, -4, "Programming_Mode(unKown)\r\n"},
        {MessageTable::Sync, -5, "Reset_Synchro(unKown)\r\n"},
        {MessageTable::BaudChange, -2, "Change_BaudRate(unKown)\r\n"},
        {MessageTable::Signature, -4, "Silicon_Signature(unKown)\r\n"},
        {MessageTable::Erase, -4, "Erace_Flash(unKown)\r\n"},
        {MessageTable::Program, -13, "Programming(unKown)\r\n"},
        {MessageTable::Verify, -11, "Verify(unKown)\r\n"},
    };
    for (const Table& t : tables) {
        const StepMessages& m = MessagesOf(t.table);
        EXPECT_EQ(m.fallback, t.fallback);
        // One line per code with no gaps: a lowest code of -5 needs exactly five lines.
        ASSERT_EQ(m.lines.size(), static_cast<std::size_t>(-t.lowest));
        std::set<std::string_view> distinct;
        for (int code = -1; code >= t.lowest; --code) {
            const std::string_view line = StepMessage(t.table, code);
            EXPECT_NE(line, t.fallback) << code;
            EXPECT_TRUE(line.ends_with("\r\n")) << line;
            // The text before the parenthesis names the step, so a line pasted in from another
            // step's table is caught.
            EXPECT_EQ(line.substr(0, line.find('(')), t.fallback.substr(0, t.fallback.find('(')));
            distinct.insert(line);
        }
        // The set compares text, not addresses, so two codes sharing the same wording would make
        // it smaller than the table.
        EXPECT_EQ(distinct.size(), m.lines.size());
        // Both edges just outside the range, one below the lowest code and zero above the highest,
        // must give the fallback instead of reading outside the table.
        EXPECT_EQ(StepMessage(t.table, t.lowest - 1), t.fallback);
        EXPECT_EQ(StepMessage(t.table, 0), t.fallback);
        EXPECT_EQ(StepMessage(t.table, -9), t.lowest <= -9 ? StepMessage(t.table, -9) : t.fallback);
    }
}

// The table test checks only prefixes, line endings and uniqueness, so swapped lines within one
// table would pass it. These full texts tie chosen codes to their wording.
TEST(Messages, ExactLinesWhereStagesDiffer) {
    // Code -4 reads differently on entering and leaving, although both tables share prefix and
    // fallback; this pair shows that the right table is used.
    EXPECT_EQ(StepMessage(MessageTable::EnterMode, -4), "Programming_Mode(Ack Read Error)\r\n");
    EXPECT_EQ(StepMessage(MessageTable::LeaveMode, -4), "Programming_Mode(Ack Error)\r\n");
    EXPECT_EQ(StepMessage(MessageTable::EnterMode, -9), "Programming_Mode(unKown)\r\n");
    // The repeated word belongs to the expected text.
    EXPECT_EQ(StepMessage(MessageTable::Program, -6),
              "Programming(Command Recv Check Error Error)\r\n");
    // Cancel is the last code of both tables, -13 here and -11 for Verify, so adding a code to one
    // shifts nothing in the other.
    EXPECT_EQ(StepMessage(MessageTable::Program, -13), "Programming(Cancel)\r\n");
    EXPECT_EQ(StepMessage(MessageTable::Verify, -11), "Verify(Cancel)\r\n");
    EXPECT_EQ(StepMessage(MessageTable::Sync, -1), "Reset_Synchro(0x00-1 Error)\r\n");
    EXPECT_EQ(StepMessage(MessageTable::BaudChange, -1), "Change_BaudRate(Argument Error)\r\n");
}

}  // namespace
}  // namespace kelvra::engine
