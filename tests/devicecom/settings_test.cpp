// Recording control, the settings table and maintenance commands through the simulator.
#include <numeric>
#include <string>

#include "tests/devicecom/support.h"

namespace kelvra::com::test {
namespace {

sim::LoggerConfig SettingsLogger(int com, std::uint32_t id, int slaves) {
    sim::LoggerConfig config;
    config.com = com;
    config.deviceId = id;
    config.slaveCount = slaves;
    return config;
}

// LoggerAt looks a logger up by COM number alone and ignores the rest of the config if one exists,
// so each config here needs its own number.
const sim::LoggerConfig kTwoSlaves = SettingsLogger(7, 0x00A7A7A7, 2);
const sim::LoggerConfig kNoSlaves = SettingsLogger(8, 0x00A8A8A8, 0);
const sim::LoggerConfig kEightSlaves = SettingsLogger(10, 0x00AAAAAA, 8);

using K = sim::AnswerFault::Kind;

class Settings : public ::testing::Test {
protected:
    void SetUp() override {
        logger_ = &LoggerAt(kTwoSlaves);
        Fresh(*logger_);
        // The static makes identification run once, in the first SetUp; later tests reuse the id.
        // The transcript is cleared afterwards so that those requests never count as a test's own.
        static const unsigned int id = Identify(kTwoSlaves.com);
        id_ = id;
        logger_->clearTranscript();
    }
    // Command and sub-code of every request, in order.
    std::vector<std::pair<int, int>> Sequence() const {
        std::vector<std::pair<int, int>> out;
        for (const auto& r : RequestsTo(*logger_)) out.emplace_back(r.command, r.subCode);
        return out;
    }
    sim::Logger* logger_ = nullptr;
    unsigned int id_ = 0;
};

using Seq = std::vector<std::pair<int, int>>;

TEST_F(Settings, TableWriteOpensWritesAndClosesTheWindow) {
    // Eight bytes at offset 600 end exactly at 608, the end of the table, so this also covers the
    // last writable position.
    const std::vector<std::uint8_t> data{1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(VxKelvraCom_SetSetTable(id_, data.data(), 8, 600), 0);
    EXPECT_EQ(Sequence(), (Seq{{0xD0, 1}, {0x54, 0}, {0xD0, 0}}));
    // The wire, byte for byte: window open, the write at offset 600 (58 02), window close.
    EXPECT_EQ(HostBytes(*logger_),
              (std::vector<std::uint8_t>{
                  0x01, 0xD0, 0x01, 0x04, 0x00, 0xA5, 0x5A, 0x0F, 0xF0, 0xD4, 0x02,  //
                  0x01, 0x54, 0x00, 0x0A, 0x00, 0x58, 0x02, 1,    2,    3,    4,    5,    6,   7, 8,
                  0xDD, 0x00, 0x01, 0xD0, 0x00, 0x04, 0x00, 0xA5, 0x5A, 0x0F, 0xF0, 0xD3, 0x02}));
    // In the frames above, the length field counts the payload alone, and the checksum is the sum
    // of all bytes before it, low byte first. For the write: 0x01 + 0x54 + 0x0A + 0x58 + 0x02 plus
    // 36 for the data gives 0xDD.
    const auto requests = RequestsTo(*logger_);
    EXPECT_EQ(requests[0].payload, Guard());
    EXPECT_EQ(requests[2].payload, Guard());
    std::vector<std::uint8_t> write{0x58, 0x02};
    write.insert(write.end(), data.begin(), data.end());
    EXPECT_EQ(requests[1].payload, write);
    const auto table = logger_->settingsTable();
    EXPECT_EQ(std::vector<std::uint8_t>(table.begin() + 600, table.end()), data);

    CanaryBuffer back(8);
    ASSERT_EQ(VxKelvraCom_GetSetTable(id_, back.data(), 8, 600), 0);
    EXPECT_EQ(back.contents(), data);
    EXPECT_TRUE(back.canaryIntact());
}

// One way for a table write to fail: the faults to inject, the code the caller gets, and the
// requests that must have gone out by then.
struct WindowCase {
    const char* name;
    std::vector<sim::AnswerFault> faults;
    int expected;
    Seq sequence;
};

class WriteWindow : public Settings, public ::testing::WithParamInterface<WindowCase> {};

// If the open fails, neither the write nor the close is sent. Once it has succeeded, the close
// follows even a failed write, and the caller still gets the code of the write.
TEST_P(WriteWindow, ClosedOnEveryPathAfterItOpened) {
    logger_->setAnswerFaults(GetParam().faults);
    const std::vector<std::uint8_t> data{9, 9, 9, 9};
    const auto copy = data;
    EXPECT_EQ(VxKelvraCom_SetSetTable(id_, data.data(), 4, 16), GetParam().expected);
    EXPECT_EQ(Sequence(), GetParam().sequence);
    EXPECT_EQ(data, copy);
}

// The same fault gives the same code in either step: status 0x15 becomes -8 and silence -14.
// Cutting one byte off the open answer gives -5, and the window then counts as not opened.
INSTANTIATE_TEST_SUITE_P(
    Paths, WriteWindow,
    ::testing::Values(
        WindowCase{"OpenRefused", {{0xD0, K::Status, 0x15, 1}}, -8, {{0xD0, 1}}},
        WindowCase{"OpenAnswerSixBytes", {{0xD0, K::Truncate, 1, 1}}, -5, {{0xD0, 1}}},
        WindowCase{"OpenUnanswered", {{0xD0, K::Silence, 0, 1}}, -14, {{0xD0, 1}}},
        WindowCase{
            "WriteRefused", {{0x54, K::Status, 0x15, 1}}, -8, {{0xD0, 1}, {0x54, 0}, {0xD0, 0}}},
        WindowCase{
            "WriteUnanswered", {{0x54, K::Silence, 0, 1}}, -14, {{0xD0, 1}, {0x54, 0}, {0xD0, 0}}}),
    [](const ::testing::TestParamInfo<WindowCase>& p) { return std::string(p.param.name); });

// An answer carries 7 bytes around its payload, hence 16 + 7 = 23.
TEST_F(Settings, TableReadOf16BytesIsA23ByteAnswer) {
    CanaryBuffer table(16);
    ASSERT_EQ(VxKelvraCom_GetSetTable(id_, table.data(), 16, 32), 0);
    const auto expected = logger_->settingsTable();
    EXPECT_EQ(table.contents(),
              std::vector<std::uint8_t>(expected.begin() + 32, expected.begin() + 48));
    EXPECT_TRUE(table.canaryIntact());
    const auto requests = RequestsTo(*logger_);
    ASSERT_EQ(requests.size(), 1u);
    // Offset 32 and length 16, each as two bytes with the low byte first.
    EXPECT_EQ(requests[0].payload, (std::vector<std::uint8_t>{32, 0, 16, 0}));

    // The same answer one byte short, with its own length field and checksum agreeing.
    logger_->setAnswerFaults({{0x55, K::Truncate, 1, 1}, {0x55, K::LengthField, -1, 1}});
    CanaryBuffer untouched(16, 0x3C);
    // With length field and checksum consistent, the frame itself is well formed; only the
    // comparison with the 23 bytes expected can reject it. The fill value shows that no partial
    // data is copied out.
    EXPECT_EQ(VxKelvraCom_GetSetTable(id_, untouched.data(), 16, 32), -5);
    EXPECT_EQ(untouched.contents(), std::vector<std::uint8_t>(16, 0x3C));
}

TEST_F(Settings, RecordingStartCarriesGuardAndFullTable) {
    std::vector<std::uint8_t> settings(608);
    // The counter is a single byte and wraps, so index 253 holds 0 again; the pattern starts at 3
    // so that it differs from the plain index.
    std::iota(settings.begin(), settings.end(), std::uint8_t{3});
    ASSERT_EQ(VxKelvraCom_RecStart(id_, settings.data(), 608), 0);
    EXPECT_TRUE(logger_->recording());
    auto requests = RequestsTo(*logger_);
    ASSERT_EQ(requests.size(), 1u);
    // 4 guard bytes followed by the 608 bytes of settings.
    ASSERT_EQ(requests[0].payload.size(), 612u);
    std::vector<std::uint8_t> expected = Guard();
    expected.insert(expected.end(), settings.begin(), settings.end());
    EXPECT_EQ(requests[0].payload, expected);

    // A recording logger refuses another start with its busy status.
    EXPECT_EQ(VxKelvraCom_RecStart(id_, settings.data(), 0), -15);
    ASSERT_EQ(VxKelvraCom_RecStop(id_, 300), 0);
    EXPECT_FALSE(logger_->recording());
    // RequestsTo returns a snapshot, so it is taken again. The refused start is in the transcript
    // too, which is why the stop is looked up with back().
    requests = RequestsTo(*logger_);
    EXPECT_EQ(requests.back().command, 0x32);
    EXPECT_EQ(requests.back().payload, Guard());
}

TEST_F(Settings, SynchronisedStartDeliversItsAnswerFields) {
    int first = -1;
    unsigned int second = 0;
    ASSERT_EQ(VxKelvraCom_SyncRecStart(id_, nullptr, 0, &first, &second, 300), 0);
    // One more than the configured slave count, so 3 for this logger.
    EXPECT_EQ(first, 1 + kTwoSlaves.slaveCount);
    EXPECT_GT(second, 0u);
    const auto requests = RequestsTo(*logger_);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].command, 0xF2);
    // A null table of size 0 leaves the guard word as the whole payload.
    EXPECT_EQ(requests[0].payload, Guard());
    ASSERT_EQ(VxKelvraCom_SyncRecStop(id_, 300), 0);
    EXPECT_FALSE(logger_->recording());
}

TEST_F(Settings, MaintenanceCommandsCarryTheirBytes) {
    ASSERT_EQ(VxKelvraCom_ResetFuctory(id_, 1), 0);
    ASSERT_EQ(VxKelvraCom_ResetCPU(id_), 0);
    ASSERT_EQ(VxKelvraCom_AssignSlave(id_, 0x42, 1, 300), 0);
    const auto requests = RequestsTo(*logger_);
    ASSERT_EQ(requests.size(), 3u);
    // The factory reset appends its argument to the guard word and the CPU reset sends the guard
    // alone. The slave assignment carries no guard: 0x42 is its payload and the 1 travels as the
    // sub-code.
    std::vector<std::uint8_t> factory = Guard();
    factory.push_back(1);
    EXPECT_EQ(requests[0].command, 0xC4);
    EXPECT_EQ(requests[0].payload, factory);
    EXPECT_EQ(requests[1].command, 0xC2);
    EXPECT_EQ(requests[1].payload, Guard());
    EXPECT_EQ(requests[2].command, 0xF5);
    EXPECT_EQ(requests[2].subCode, 1);
    EXPECT_EQ(requests[2].payload, (std::vector<std::uint8_t>{0x42}));
}

// The capacity is in bytes, while a non-negative expected result counts entries of 6 bytes each; a
// negative one is an error code.
struct RollCallCase {
    const char* name;
    const sim::LoggerConfig* logger;
    int capacity;
    int expected;
};

class RollCall : public ::testing::TestWithParam<RollCallCase> {};

// Each case picks its own logger, so the fresh start and the identification happen here and not in
// a fixture.
TEST_P(RollCall, CountsEntriesWithinCapacity) {
    const RollCallCase& c = GetParam();
    sim::Logger& logger = LoggerAt(*c.logger);
    Fresh(logger);
    const unsigned int id = Identify(c.logger->com);
    logger.clearTranscript();
    CanaryBuffer destination(static_cast<std::size_t>(c.capacity), 0x99);
    EXPECT_EQ(VxKelvraCom_CallOver(id, destination.data(), c.capacity, 300), c.expected);
    // The capacity is not part of the request: these bytes are the same in each case, and the
    // limit is applied to the answer on the host side.
    const std::vector<std::uint8_t> request{0x01, 0xF1, 0x00, 0x00, 0x00, 0xF2, 0x00};
    EXPECT_EQ(HostBytes(logger), request);
    EXPECT_TRUE(destination.canaryIntact());
    const auto bytes = destination.contents();
    if (c.expected < 0) {
        // When the entries do not fit, none are copied, not even those that would have fitted.
        EXPECT_EQ(bytes, std::vector<std::uint8_t>(bytes.size(), 0x99));
    } else {
        // Whatever lies behind the last entry must keep its fill value. With no entry, written is
        // 0 and the whole buffer is compared; with two entries in 12 bytes, nothing is left over.
        const std::size_t written = static_cast<std::size_t>(c.expected) * 6;
        EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(written),
                                            bytes.end()),
                  std::vector<std::uint8_t>(bytes.size() - written, 0x99));
    }
}

// An answer has 7 + 6 * n bytes: 7, 19 and 55 for 0, 2 and 8 slaves. Eight entries need 48 bytes,
// so a capacity of 40 gives -30 and one of 48 is an exact fit.
INSTANTIATE_TEST_SUITE_P(
    Sizes, RollCall,
    ::testing::Values(RollCallCase{"SevenBytesNoEntry", &kNoSlaves, 54, 0},
                      RollCallCase{"NineteenBytesTwoEntries", &kTwoSlaves, 12, 2},
                      RollCallCase{"FiftyFiveBytesPastCapacity", &kEightSlaves, 40, -30},
                      RollCallCase{"FiftyFiveBytesFit", &kEightSlaves, 48, 8}),
    [](const ::testing::TestParamInfo<RollCallCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace kelvra::com::test
