// Data headers, recorded-data downloads (progress, cancel, block faults), deletion and slave
// units through the simulator.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "sim/application.h"
#include "tests/devicecom/support.h"

namespace kelvra::com::test {
namespace {

using Clock = std::chrono::steady_clock;

// 4096 bytes in blocks of 1022 make four full blocks (4088 bytes) and a fifth of 8 bytes. The
// expected counts below follow from this.
sim::LoggerConfig Main() {
    sim::LoggerConfig config;
    config.com = 1;
    config.deviceId = 0x00D1D1D1;
    config.recordedBytes = 4096;
    config.blockData = 1022;
    return config;
}

// Bytes take their wire time at 500000 Bd: a batch of 12 blocks lasts about 0.25 s.
sim::LoggerConfig Paced() {
    sim::LoggerConfig config;
    config.com = 2;
    config.deviceId = 0x00D2D2D2;
    config.paced = true;
    // Exactly 24 full blocks, so batches of 12 need two requests and a cancel during the first
    // still has a second one to prevent.
    config.recordedBytes = 24 * 1022;
    config.blockData = 1022;
    return config;
}

// Gives each test the logger on port 1 with an empty transcript. The device id is fetched once, at
// the first SetUp, and shared by the later tests through the static.
class Download : public ::testing::Test {
protected:
    void SetUp() override {
        logger_ = &LoggerAt(Main());
        Fresh(*logger_);
        static const unsigned int id = Identify(Main().com);
        id_ = id;
        // Cleared last, so that what SetUp itself sent does not count in tests that expect an
        // exact number of requests.
        logger_->clearTranscript();
    }
    // Picks the requests with one command code, in the order sent: 0x21 for the logger's own data,
    // 0xF8 for the slave unit's.
    std::vector<Request> DownloadRequests(std::uint8_t command = 0x21) const {
        std::vector<Request> out;
        for (const auto& r : RequestsTo(*logger_)) {
            if (r.command == command) out.push_back(r);
        }
        return out;
    }
    // Checks that no download is registered for the id. Both outputs start at 1, so the zeros
    // prove that the call writes them even though it returns -33.
    void ExpectIdle() const {
        unsigned total = 1, received = 1;
        EXPECT_EQ(VxKelvraCom_GetDlRcvStatus(id_, &total, &received), -33);
        EXPECT_EQ(total, 0u);
        EXPECT_EQ(received, 0u);
    }
    sim::Logger* logger_ = nullptr;
    unsigned int id_ = 0;
};

TEST_F(Download, TwoBatchesCarryOnWithSubCode6AndKeepOnlyTotal) {
    CanaryBuffer destination(3000, 0x00);
    // 3000 bytes need three blocks, and the result counts them whole: 3 * 1022 = 3066. The buffer
    // holds only 3000, so the last 66 bytes must be dropped, not written behind it.
    EXPECT_EQ(VxKelvraCom_DownloadRecData(id_, 3000, 2, destination.data()), 3066);
    const auto data = logger_->recordedData();
    EXPECT_EQ(destination.contents(), std::vector<std::uint8_t>(data.begin(), data.begin() + 3000));
    EXPECT_TRUE(destination.canaryIntact());
    const auto requests = DownloadRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].subCode, 0);
    EXPECT_EQ(requests[1].subCode, 6);
    // The second request asks for a full batch of 2 again although one block is enough to finish.
    // The count goes out low byte first.
    for (const auto& r : requests) EXPECT_EQ(r.payload, (std::vector<std::uint8_t>{2, 0}));
    ExpectIdle();
}

// total is what the caller asks for and the size of its buffer; expected is the return value,
// which counts whole received blocks and so may be larger; requests is how many 0x21 requests that
// takes.
struct SizeCase {
    const char* name;
    unsigned total;
    unsigned short batch;
    int expected;
    std::size_t requests;
};

class DownloadSizes : public Download, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(DownloadSizes, SurplusIsCountedButNeverWrittenPastTotal) {
    const SizeCase& c = GetParam();
    CanaryBuffer destination(c.total, 0x00);
    EXPECT_EQ(VxKelvraCom_DownloadRecData(id_, c.total, c.batch, destination.data()), c.expected);
    const auto data = logger_->recordedData();
    EXPECT_EQ(destination.contents(),
              std::vector<std::uint8_t>(data.begin(), data.begin() + c.total));
    EXPECT_TRUE(destination.canaryIntact());
    EXPECT_EQ(DownloadRequests().size(), c.requests);
}

// A total of 1 still costs a whole block, so 1022 is returned for one byte written. For 4096
// bytes, batches of one block need five requests, the fifth bringing the last 8 bytes, while a
// batch of 8 covers all five blocks in one.
INSTANTIATE_TEST_SUITE_P(Totals, DownloadSizes,
                         ::testing::Values(SizeCase{"OneByteOfAFullBlock", 1, 1, 1022, 1},
                                           SizeCase{"ExactlyOneBlock", 1022, 4, 1022, 1},
                                           SizeCase{"OneBlockPerBatch", 4096, 1, 4096, 5},
                                           SizeCase{"OneBigBatch", 4096, 8, 4096, 1}),
                         [](const ::testing::TestParamInfo<SizeCase>& p) {
                             return std::string(p.param.name);
                         });

// faults disturb the data blocks, answerFaults the answers to a given command; a case sets one and
// leaves the other empty. expected is the code the download must return.
struct BlockFaultCase {
    const char* name;
    sim::DownloadFaults faults;
    std::vector<sim::AnswerFault> answerFaults;
    int expected;
};

class BlockFaults : public Download, public ::testing::WithParamInterface<BlockFaultCase> {};

TEST_P(BlockFaults, EndTheDownloadWithTheirCode) {
    logger_->setDownloadFaults(GetParam().faults);
    logger_->setAnswerFaults(GetParam().answerFaults);
    CanaryBuffer destination(3000, 0x44);
    EXPECT_EQ(VxKelvraCom_DownloadRecData(id_, 3000, 2, destination.data()), GetParam().expected);
    // The fill must survive even where the fault comes in the second batch, after two good blocks.
    // Received data therefore reaches the caller's buffer only when the whole download succeeds.
    EXPECT_EQ(destination.contents(), std::vector<std::uint8_t>(3000, 0x44));
    EXPECT_TRUE(destination.canaryIntact());
    ExpectIdle();
}

// Blocks are counted from 0 through the whole download, so with batches of two, block 2 is the
// first of the second batch.
sim::DownloadFaults OutOfSequence(int block) {
    sim::DownloadFaults f;
    f.outOfSequenceBlock = block;
    return f;
}
sim::DownloadFaults OversizedHead(int block) {
    sim::DownloadFaults f;
    f.oversizedHeadBlock = block;
    return f;
}
sim::DownloadFaults ShortPayload(int block) {
    sim::DownloadFaults f;
    f.shortPayloadBlock = block;
    return f;
}
// The blocks before this one still arrive, so the library has to give up in the middle of a batch,
// not on a missing first answer.
sim::DownloadFaults SilentAt(int block) {
    sim::DownloadFaults f;
    f.silentAtBlock = block;
    return f;
}

using K = sim::AnswerFault::Kind;
// The codes tell the causes apart: -17 for a wrong block number, -11 for a bad length in either
// direction, -14 for silence, -8 for a refusal and -12 for a bad checksum.
INSTANTIATE_TEST_SUITE_P(
    Faults, BlockFaults,
    ::testing::Values(
        BlockFaultCase{"NumberOneWhereZeroExpected", OutOfSequence(0), {}, -17},
        BlockFaultCase{"NumberSkippedInSecondBatch", OutOfSequence(2), {}, -17},
        BlockFaultCase{"HeadAnnounces1025Bytes", OversizedHead(1), {}, -11},
        BlockFaultCase{"OneBytePayload", ShortPayload(0), {}, -11},
        BlockFaultCase{"SilenceMidDownload", SilentAt(1), {}, -14},
        // A refusal is a 7-byte frame: its status counts, not its missing block number.
        BlockFaultCase{"RequestRefused", {}, {{0x21, K::Status, 0x15, 1}}, -8},
        BlockFaultCase{"BadBlockChecksum", {}, {{0x21, K::BadChecksum, 0, 1}}, -12}),
    [](const ::testing::TestParamInfo<BlockFaultCase>& p) { return std::string(p.param.name); });

TEST_F(Download, HeaderSelectorRule) {
    // The selector is (32 - index) modulo 32: index 5 gives 27, 31 gives 1, and 0 stays 0 instead
    // of becoming 32.
    struct {
        unsigned index;
        std::uint8_t selector;
    } const cases[] = {{0, 0}, {1, 31}, {5, 27}, {31, 1}};
    for (const auto& c : cases) {
        // Each round expects exactly one request, so those of the round before have to go first.
        logger_->clearTranscript();
        CanaryBuffer header(768);
        ASSERT_EQ(VxKelvraCom_GetDataHeader(id_, c.index, header.data()), 0) << c.index;
        EXPECT_EQ(header.contents()[0], c.selector);
        EXPECT_EQ(header.contents()[1], 0);  // the logger's own header
        EXPECT_TRUE(header.canaryIntact());
        const auto requests = RequestsTo(*logger_);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].command, 0x20);
        EXPECT_EQ(requests[0].payload, (std::vector<std::uint8_t>{c.selector}));
    }
    CanaryBuffer slave(768);
    ASSERT_EQ(VxKelvraCom_GetSlvDataHeader(id_, 5, slave.data(), 500), 0);
    // The slave's header follows the same selector rule, 5 to 27; the second byte is 1 here and 0
    // in the logger's own header.
    EXPECT_EQ(slave.contents()[0], 27);
    EXPECT_EQ(slave.contents()[1], 1);
    EXPECT_TRUE(slave.canaryIntact());
}

TEST_F(Download, HeaderAnswerOfWrongLengthIsMinus5) {
    // Both faults are set for 0x20, the header request. The 0x21 below is only the buffer's fill,
    // which must be intact after the error so that no partial header reaches the caller.
    logger_->setAnswerFaults({{0x20, K::Truncate, 1, 1}, {0x20, K::LengthField, -1, 1}});
    CanaryBuffer header(768, 0x21);
    EXPECT_EQ(VxKelvraCom_GetDataHeader(id_, 3, header.data()), -5);
    EXPECT_EQ(header.contents(), std::vector<std::uint8_t>(768, 0x21));
}

TEST_F(Download, DeleteSendsIndexAsSubCodeWithGuardWord) {
    ASSERT_EQ(VxKelvraCom_DeleteRecData(id_, 30), 0);
    const auto requests = RequestsTo(*logger_);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].command, 0x68);
    // The index goes out unchanged here, unlike in the header request, where 30 would become 2.
    // Mixing up the two rules would address another recording.
    EXPECT_EQ(requests[0].subCode, 30);
    EXPECT_EQ(requests[0].payload, Guard());
}

TEST_F(Download, SlaveUnitInfoAndData) {
    unsigned short v16 = 0;
    unsigned char b1 = 0, b2 = 0, b3 = 0;
    unsigned v32 = 0;
    ASSERT_EQ(VxKelvraCom_GetSlvDevInfo(id_, &v16, &b1, &b2, &b3, &v32, 300), 0);
    EXPECT_EQ(v16, Main().identityWord);
    EXPECT_EQ(b1, Main().identityBytes[0]);
    EXPECT_EQ(b2, Main().identityBytes[1]);
    // The third byte returned is element 3 of the configured identity bytes, not element 2.
    EXPECT_EQ(b3, Main().identityBytes[3]);
    EXPECT_EQ(v32, Main().identityValue);

    CanaryBuffer destination(1500);
    // With one block per batch, 1500 bytes take two requests and count as 2 * 1022 = 2044, the
    // same rounding as for the logger's own data.
    EXPECT_EQ(VxKelvraCom_SlvDownloadRecData(id_, 1500, 1, destination.data(), 1000), 2044);
    const auto expected = sim::detail::app::recordedPattern(1500, true);
    EXPECT_EQ(destination.contents(), expected);
    EXPECT_TRUE(destination.canaryIntact());
    // The transcript also holds the unit info request from above, so only the 0xF8 ones are
    // counted.
    const auto requests = DownloadRequests(0xF8);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].subCode, 0);
    EXPECT_EQ(requests[1].subCode, 6);
}

// Through a model of a real USB bridge: while the library waits its 100 ms after a request, the
// logger streams on at 500000 Bd, and a tty left full overflows the bridge's 576-byte FIFO. Every
// batch size a caller may ask for gets every byte: the library reads the line while it waits.
struct BridgeCase {
    const char* name;
    unsigned short batch;
};

class BridgeDownload : public ::testing::TestWithParam<BridgeCase> {
protected:
    // 65536 bytes are 64 full blocks and one of 128 bytes. The logger records exactly this much,
    // so the return value equals the total, with no surplus.
    static constexpr unsigned kTotal = 64 * 1024;
    static sim::LoggerConfig Config() {
        sim::LoggerConfig config;
        config.com = 3;
        config.deviceId = 0x00D3D3D3;
        config.bridgeFifo = true;
        config.recordedBytes = kTotal;
        config.blockData = 1022;
        return config;
    }
};

TEST_P(BridgeDownload, GetsEveryByte) {
    sim::Logger& logger = LoggerAt(Config());
    Fresh(logger);
    // One static serves all the batch sizes, since the parameterised runs share this function
    // body.
    static const unsigned int id = Identify(Config().com);
    CanaryBuffer destination(kTotal, 0x00);
    EXPECT_EQ(VxKelvraCom_DownloadRecData(id, kTotal, GetParam().batch, destination.data()),
              static_cast<int>(kTotal));
    EXPECT_EQ(destination.contents(), logger.recordedData());
    EXPECT_TRUE(destination.canaryIntact());
}

// One block per batch needs 65 requests and 16 need five. 65535, the largest value the parameter
// type holds, asks for everything at once, the longest stretch without a pause between requests.
INSTANTIATE_TEST_SUITE_P(Batches, BridgeDownload,
                         ::testing::Values(BridgeCase{"OneBlock", 1}, BridgeCase{"Default", 16},
                                           BridgeCase{"Largest", 65535}),
                         [](const ::testing::TestParamInfo<BridgeCase>& p) {
                             return std::string(p.param.name);
                         });

// Progress and cancel from a second thread, on a logger whose bytes take their wire time.
class PacedDownload : public ::testing::Test {
protected:
    void SetUp() override {
        logger_ = &LoggerAt(Paced());
        Fresh(*logger_);
        // Separate from the static in Download, because this logger sits on another port and has
        // its own id.
        static const unsigned int id = Identify(Paced().com);
        id_ = id;
        logger_->clearTranscript();
    }
    sim::Logger* logger_ = nullptr;
    unsigned int id_ = 0;
};

TEST_F(PacedDownload, StatusFromAnotherThreadShowsGrowingCount) {
    constexpr unsigned kTotal = 24 * 1022;
    CanaryBuffer destination(kTotal);
    std::atomic<bool> done{false};
    std::atomic<int> result{0};
    std::thread download([&] {
        result = VxKelvraCom_DownloadRecData(id_, kTotal, 12, destination.data());
        done = true;
    });
    struct Sample {
        int rc;
        unsigned total, received;
    };
    std::vector<Sample> samples;
    // This bounds only the polling. The join below still waits for the download to return by
    // itself.
    const auto giveUp = Clock::now() + std::chrono::seconds(30);
    while (!done && Clock::now() < giveUp) {
        Sample s{};
        s.rc = VxKelvraCom_GetDlRcvStatus(id_, &s.total, &s.received);
        samples.push_back(s);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    download.join();
    EXPECT_EQ(result.load(), static_cast<int>(kTotal));
    EXPECT_TRUE(destination.canaryIntact());

    unsigned last = 0, seenRunning = 0, maxReceived = 0;
    for (const auto& s : samples) {
        // Samples taken before the download registers or after it ends are legitimate, but they
        // must report the idle state completely: -33 and two zeros.
        if (s.rc != 0) {
            EXPECT_EQ(s.rc, -33);
            EXPECT_EQ(s.total, 0u);
            EXPECT_EQ(s.received, 0u);
            continue;
        }
        ++seenRunning;
        EXPECT_EQ(s.total, kTotal);
        EXPECT_GE(s.received, last);
        // The total is a whole number of blocks, so even the last block cannot lift the count
        // above it.
        EXPECT_LE(s.received, kTotal);
        last = s.received;
        maxReceived = std::max(maxReceived, s.received);
    }
    // Without this the test would also pass if each sample had missed the running download and the
    // loop had checked idle states only.
    EXPECT_GT(seenRunning, 0u);
    EXPECT_GT(maxReceived, 0u);
    unsigned total = 1, received = 1;
    EXPECT_EQ(VxKelvraCom_GetDlRcvStatus(id_, &total, &received), -33);
    EXPECT_EQ(total, 0u);
    EXPECT_EQ(received, 0u);
}

TEST_F(PacedDownload, CancelDuringFirstBatchStopsBeforeTheSecondRequest) {
    constexpr unsigned kTotal = 24 * 1022;
    CanaryBuffer destination(kTotal, 0x66);
    std::atomic<bool> done{false};
    std::atomic<int> result{0};
    std::thread download([&] {
        result = VxKelvraCom_DownloadRecData(id_, kTotal, 12, destination.data());
        done = true;
    });
    // Cancel as soon as the first block is in: eleven more blocks of the batch are on the way.
    const auto giveUp = Clock::now() + std::chrono::seconds(30);
    bool cancelled = false;
    while (!done && Clock::now() < giveUp) {
        unsigned total = 0, received = 0;
        // A count above 0 proves that the download is running and its first request has gone out,
        // so the cancel cannot come too early.
        if (VxKelvraCom_GetDlRcvStatus(id_, &total, &received) == 0 && received > 0) {
            EXPECT_EQ(VxKelvraCom_CancelDownload(id_), 0);
            cancelled = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Joined before the ASSERT, which returns from the test on failure; destroying a thread that
    // is still joinable would end the whole program.
    download.join();
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(result.load(), -16);
    // A cancelled download leaves the buffer as it was, just as a failed one does, although at
    // least one block had arrived.
    EXPECT_EQ(destination.contents(), std::vector<std::uint8_t>(kTotal, 0x66));
    std::size_t requests = 0;
    for (const auto& r : RequestsTo(*logger_)) requests += r.command == 0x21;
    EXPECT_EQ(requests, 1u);

    // The honoured cancel is cleared: the next download runs to the end.
    CanaryBuffer again(2044);
    EXPECT_EQ(VxKelvraCom_DownloadRecData(id_, 2044, 2, again.data()), 2044);
}

TEST_F(PacedDownload, CancelWithoutDownloadIsClearedByTheNextStart) {
    // Cancelling with nothing running succeeds, but the request must not linger: otherwise the
    // download below would return -16 instead of its three blocks, 3066 bytes.
    EXPECT_EQ(VxKelvraCom_CancelDownload(id_), 0);
    CanaryBuffer destination(3000);
    EXPECT_EQ(VxKelvraCom_DownloadRecData(id_, 3000, 1, destination.data()), 3066);
}

}  // namespace
}  // namespace kelvra::com::test
