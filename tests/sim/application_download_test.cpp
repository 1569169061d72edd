// Data headers, recorded-data download and deletion of the simulated application firmware, with
// the download faults.
#include <gtest/gtest.h>

#include "sim/application.h"
#include "tests/sim/application_util.h"

namespace kelvra::sim::testing {
namespace {

using detail::ApplicationFirmware;
namespace app = detail::app;

// In this table and the next, the first command addresses the main unit and the second the slave.
const std::uint8_t kDownloadCommands[] = {0x21, 0xF8};
const std::uint8_t kHeaderCommands[] = {0x20, 0xF7};
const std::uint8_t kSelectors[] = {0, 1, 27, 31};

// Small blocks keep the tests quick: 100 bytes in blocks of 30, 30, 30 and 10.
LoggerConfig smallLogger() {
    // The last block is short on purpose, so the tests see where the data end inside a block.
    LoggerConfig config;
    config.recordedBytes = 100;
    config.blockData = 30;
    return config;
}

// Asks for up to `blocks` blocks and returns the frames sent for this request alone, as the link
// is new on each call. Sub-code 0 starts at block 0 and 6 goes on after the last block sent; an
// empty result means the firmware sent nothing at all, not even a refusal.
std::vector<Bytes> batch(ApplicationFirmware& fw, std::uint8_t command, std::uint8_t sub,
                         std::size_t blocks) {
    RecordingLink link;
    fw.receive(frame(command, sub, le16(blocks)), link);
    return link.frames;
}

// The number and the position in the data are separate arguments, so a fault case can pair a wrong
// number with the right bytes. `from + length` must not pass the end of `data`.
Bytes block(std::uint8_t command, std::size_t number, const Bytes& data, std::size_t from,
            std::size_t length) {
    return frame(
        command, 0x06,
        cat(le16(number), Bytes(data.begin() + static_cast<std::ptrdiff_t>(from),
                                data.begin() + static_cast<std::ptrdiff_t>(from + length))));
}

TEST(DataHeaders, SelectorIsInTheHeaderAndUnitsDiffer) {
    ApplicationFirmware fw{LoggerConfig{}};
    for (const std::uint8_t selector : kSelectors) {
        const Bytes main = ask(fw, frame(0x20, 0, {selector}));
        const Bytes slave = ask(fw, frame(0xF7, 0, {selector}));
        // 5 bytes of head, 768 of content and 2 of checksum.
        ASSERT_EQ(main.size(), 775u);
        ASSERT_EQ(slave.size(), 775u);
        EXPECT_EQ(main, frame(0x20, 0x06, app::headerContent(selector, false)));
        EXPECT_EQ(slave, frame(0xF7, 0x06, app::headerContent(selector, true)));
        EXPECT_EQ(main[5], selector);
        EXPECT_EQ(slave[5], selector);
        // Compares the content alone: the whole frames would differ anyway by their command byte
        // and checksum.
        EXPECT_NE(Bytes(main.begin() + 5, main.end() - 2),
                  Bytes(slave.begin() + 5, slave.end() - 2));
    }
    EXPECT_NE(app::headerContent(27, false), app::headerContent(5, false));
    // 31 is the highest selector accepted above, so 32 tests the limit; the payload must also be
    // exactly one byte, neither two nor none.
    for (const std::uint8_t command : kHeaderCommands) {
        EXPECT_EQ(ask(fw, frame(command, 0, {32})), frame(command, 0x15));
        EXPECT_EQ(ask(fw, frame(command, 0, {1, 0})), frame(command, 0x15));
        EXPECT_EQ(ask(fw, frame(command, 0)), frame(command, 0x15));
    }
}

TEST(Download, BatchesRunOnFromTheNextBlockAndStopAtTheEnd) {
    for (const std::uint8_t command : kDownloadCommands) {
        ApplicationFirmware fw{smallLogger()};
        // Each unit has a pattern of its own, so an answer with the other unit's data fails here.
        const Bytes data = app::recordedPattern(100, command == 0xF8);
        const std::vector<Bytes> first = batch(fw, command, 0, 3);
        ASSERT_EQ(first.size(), 3u);
        for (std::size_t n = 0; n < 3; ++n)
            EXPECT_EQ(first[n], block(command, n, data, 30 * n, 30));
        // Three blocks are asked for but only the 10 bytes from offset 90 are left, so the batch
        // ends early and is not padded or refused.
        const std::vector<Bytes> second = batch(fw, command, 6, 3);
        ASSERT_EQ(second.size(), 1u) << "the data end after the short last block";
        EXPECT_EQ(second[0], block(command, 3, data, 90, 10));
        EXPECT_TRUE(batch(fw, command, 6, 3).empty()) << "exhausted";
        // Running out is not final: a start-over works after the end was reached.
        const std::vector<Bytes> again = batch(fw, command, 0, 1);
        ASSERT_EQ(again.size(), 1u);
        EXPECT_EQ(again[0], first[0]) << "sub-code 0 starts over";
    }
}

// 4096 bytes are 4 × 1022 + 8, so batches of two bring 2, 2 and 1 blocks and the fourth request
// brings none, which ends the loop.
TEST(Download, DefaultLoggerBlocksAndBatchesOfTwo) {
    ApplicationFirmware fw{LoggerConfig{}};
    const Bytes data = fw.recordedData();
    ASSERT_EQ(data, app::recordedPattern(4096, false));
    Bytes joined;
    std::size_t expectedNumber = 0;
    for (std::uint8_t sub = 0;; sub = 6) {
        const std::vector<Bytes> frames = batch(fw, 0x21, sub, 2);
        if (frames.empty()) break;
        for (const Bytes& f : frames) {
            // A frame has 5 bytes of head, 2 of block number, the data and 2 of checksum: 9
            // without data, 1031 with 1022. The lower bound also keeps the iterators below in
            // range.
            ASSERT_GE(f.size(), 9u);
            ASSERT_LE(f.size(), 1031u);
            // The shift binds before the `|`, so this is the block number with its low byte first;
            // it must run on across batches.
            EXPECT_EQ(f[5] | f[6] << 8, expectedNumber++);
            joined.insert(joined.end(), f.begin() + 7, f.end() - 2);
        }
    }
    EXPECT_EQ(expectedNumber, 5u) << "4 blocks of 1022 and one of 8";
    EXPECT_EQ(joined, data);
}

// The slave's start-over comes between two main batches and must not move the main unit's place:
// after blocks 0 and 1 it goes on with 2.
TEST(Download, UnitsKeepTheirOwnPlace) {
    ApplicationFirmware fw{smallLogger()};
    ASSERT_EQ(batch(fw, 0x21, 0, 2).size(), 2u);
    const std::vector<Bytes> slave = batch(fw, 0xF8, 0, 1);
    ASSERT_EQ(slave.size(), 1u);
    EXPECT_EQ(slave[0][5], 0);
    const std::vector<Bytes> main = batch(fw, 0x21, 6, 1);
    ASSERT_EQ(main.size(), 1u);
    EXPECT_EQ(main[0][5], 2);
}

// Each request has one thing wrong, and the answer is a single 0x15 frame in place of any block.
TEST(Download, MalformedRequestsAreRefused) {
    for (const std::uint8_t command : kDownloadCommands) {
        ApplicationFirmware fw{smallLogger()};
        EXPECT_EQ(ask(fw, frame(command, 3, le16(1))), frame(command, 0x15)) << "sub-code 3";
        EXPECT_EQ(ask(fw, frame(command, 0, le16(0))), frame(command, 0x15)) << "no blocks";
        EXPECT_EQ(ask(fw, frame(command, 0, {1})), frame(command, 0x15)) << "one-byte payload";
    }
}

// An empty recording is no error: the request is well formed, so it gets neither a block nor a
// 0x15 frame.
TEST(Download, NothingRecordedSendsNoBlocks) {
    LoggerConfig config = smallLogger();
    config.recordedBytes = 0;
    ApplicationFirmware fw{config};
    EXPECT_TRUE(batch(fw, 0x21, 0, 4).empty());
}

TEST(Download, DeleteIndexZeroEmptiesTheRecording) {
    struct Case {
        std::uint8_t index;
        Bytes answer;
        bool emptied;
    };
    // Index 30 is accepted yet leaves the data alone, and 31 is refused, so the answer by itself
    // does not tell whether anything was deleted.
    for (const Case& c : {Case{0, frame(0x68, 0x06), true}, Case{30, frame(0x68, 0x06), false},
                          Case{31, frame(0x68, 0x15), false}}) {
        // New firmware for each case, since a deletion would carry over to the next one.
        ApplicationFirmware fw{smallLogger()};
        EXPECT_EQ(ask(fw, frame(0x68, c.index, kGuard)), c.answer) << int(c.index);
        EXPECT_EQ(fw.recordedData().empty(), c.emptied) << int(c.index);
        EXPECT_EQ(batch(fw, 0x21, 0, 1).empty(), c.emptied) << int(c.index);
        EXPECT_EQ(batch(fw, 0xF8, 0, 1).size(), 1u) << "the slave's data stay";
    }
}

struct DownloadFaultCase {
    const char* name;
    DownloadFaults faults;
    // A plain function pointer is enough because the lambdas in the table capture nothing; the
    // recorded data reach them as an argument when the test runs.
    std::vector<Bytes> (*expected)(const Bytes& data);  // the frames of a 3-block batch
};

// This helper and the three after it set one fault and leave the others at their defaults. Blocks
// are counted from 0.
DownloadFaults outOfSequence(int block) {
    DownloadFaults f;
    f.outOfSequenceBlock = block;
    return f;
}
DownloadFaults oversized(int block) {
    DownloadFaults f;
    f.oversizedHeadBlock = block;
    return f;
}
DownloadFaults silentAt(int block) {
    DownloadFaults f;
    f.silentAtBlock = block;
    return f;
}
DownloadFaults shortPayload(int block) {
    DownloadFaults f;
    f.shortPayloadBlock = block;
    return f;
}

// Every case expects a batch of three blocks of 30 bytes with one of them changed. The blocks
// after it arrive as usual, except with silence, which ends the batch.
const DownloadFaultCase kDownloadFaults[] = {
    {"OutOfSequence", outOfSequence(1),
     [](const Bytes& d) {
         // Block 1 carries its own data, from offset 30, under number 2, so number 2 is seen twice
         // and 1 never.
         return std::vector<Bytes>{block(0x21, 0, d, 0, 30), block(0x21, 2, d, 30, 30),
                                   block(0x21, 2, d, 60, 30)};
     }},
    {"OversizedHead", oversized(0),
     [](const Bytes& d) {
         // The head announces 0x0401 = 1025 bytes while the content stays at 32, a 2-byte number
         // and 30 of data. The checksum is made to match, so the length is the only thing wrong
         // with the frame.
         Bytes head = block(0x21, 0, d, 0, 30);
         head[3] = 0x01;
         head[4] = 0x04;   // 1025
         head.pop_back();  // the checksum, made again below
         head.pop_back();
         return std::vector<Bytes>{withSum(head), block(0x21, 1, d, 30, 30),
                                   block(0x21, 2, d, 60, 30)};
     }},
    {"SilentAtBlock", silentAt(1),
     [](const Bytes& d) { return std::vector<Bytes>{block(0x21, 0, d, 0, 30)}; }},
    {"ShortPayload", shortPayload(1),
     [](const Bytes& d) {
         // One byte is too short to hold even the block number, yet the frame is otherwise well
         // formed.
         return std::vector<Bytes>{block(0x21, 0, d, 0, 30), frame(0x21, 0x06, {0x01}),
                                   block(0x21, 2, d, 60, 30)};
     }},
};

class DownloadFaultKinds : public ::testing::TestWithParam<DownloadFaultCase> {};

TEST_P(DownloadFaultKinds, RewriteTheirBlock) {
    ApplicationFirmware fw{smallLogger()};
    fw.setDownloadFaults(GetParam().faults);
    // The expected frames are built from the firmware's own recording, read after the batch: a
    // fault changes what is sent, not what is stored.
    EXPECT_EQ(batch(fw, 0x21, 0, 3), GetParam().expected(fw.recordedData()));
}

INSTANTIATE_TEST_SUITE_P(Kinds, DownloadFaultKinds, ::testing::ValuesIn(kDownloadFaults),
                         CaseName());

// A fault's block is counted from the start of the download, not of the batch: block 2 falls in
// the second batch here, which therefore stops after block 1.
TEST(DownloadFaults, BlockIndexCountsAcrossBatchesAndSilenceStays) {
    ApplicationFirmware fw{smallLogger()};
    fw.setDownloadFaults(silentAt(2));
    EXPECT_EQ(batch(fw, 0x21, 0, 1).size(), 1u);
    EXPECT_EQ(batch(fw, 0x21, 6, 2).size(), 1u);
    EXPECT_TRUE(batch(fw, 0x21, 6, 2).empty());
    // New faults replace the old ones, which ends the silence without moving the place: the
    // download goes on with block 2, never sent before, and block 3 then announces itself as 4.
    fw.setDownloadFaults(outOfSequence(3));
    const std::vector<Bytes> last = batch(fw, 0x21, 6, 2);
    ASSERT_EQ(last.size(), 2u);
    EXPECT_EQ(last[0][5], 2);
    EXPECT_EQ(last[1][5], 4);
}

}  // namespace
}  // namespace kelvra::sim::testing
