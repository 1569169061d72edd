// Identity and connection commands against simulated loggers: the connected-device list, the
// identity fields, the exchange codes and the port scan.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "VxBrenloUsbSerialEx.h"
#include "tests/devicecom/support.h"

namespace kelvra::com::test {
namespace {

// Identifies simulated loggers by port and then uses the resulting device ids to test the list of
// connected devices, the identity fields, the translation of faulty answers into codes, and the
// port scan. The simulated bus is shared by the tests in the process, so each uses its own fixed
// ports and adds special ports once through a static. Most tests reset the logger first, make one
// call, and compare its result with the configuration or with the requests recorded.
sim::LoggerConfig Config(int com, std::uint32_t deviceId, std::uint16_t model = 0x0482,
                         std::uint16_t pid = 0xde10) {
    sim::LoggerConfig config;
    config.com = com;
    config.deviceId = deviceId;
    config.modelCode = model;
    config.usb.pid = pid;
    return config;
}

// Models 0x0482 and 0x0496 are accepted and 0x0483 is refused. The last two configurations share
// one device id on different ports, which makes them look like a single logger that was plugged in
// elsewhere.
const sim::LoggerConfig kMain = Config(2, 0x00B2B2B2);
const sim::LoggerConfig kModel496 = Config(3, 0x00C3C3C3, 0x0496, 0xde00);
const sim::LoggerConfig kModel483 = Config(4, 0x00D4D4D4, 0x0483);
const sim::LoggerConfig kMovedFrom = Config(5, 0x00E5E5E5);
const sim::LoggerConfig kMovedTo = Config(6, 0x00E5E5E5);

TEST(GetConctDevice, IdentifiesAcceptedModels) {
    for (const auto* config : {&kMain, &kModel496}) {
        sim::Logger& logger = LoggerAt(*config);
        Fresh(logger);
        unsigned int id = 0;
        unsigned short model = 0;
        ASSERT_EQ(VxKelvraCom_GetConctDevice(config->com, &id, &model), 0);
        EXPECT_EQ(id, config->deviceId);
        EXPECT_EQ(model, config->modelCode);
        // The identity request goes out behind a wake-up byte.
        const auto transcript = logger.transcript();
        ASSERT_FALSE(transcript.empty());
        EXPECT_EQ(transcript.front().bytes.front(), 0x00);
        const auto requests = RequestsTo(logger);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].command, 0x35);
    }
}

// The refusal comes from the model in an otherwise valid answer. The outputs keep their presets 5
// and 6, and the id stays unknown to the list, so the later name call gives -31.
TEST(GetConctDevice, OtherModelIsRefusedAndNotListed) {
    sim::Logger& logger = LoggerAt(kModel483);
    Fresh(logger);
    unsigned int id = 5;
    unsigned short model = 6;
    EXPECT_EQ(VxKelvraCom_GetConctDevice(kModel483.com, &id, &model), -23);
    EXPECT_EQ(id, 5u);
    EXPECT_EQ(model, 6);
    unsigned char name[8];
    EXPECT_EQ(VxKelvraCom_GetDeviceName(kModel483.deviceId, name), -31);
}

TEST(GetConctDevice, ConsistentButShortAnswerIsMinus5) {
    sim::Logger& logger = LoggerAt(kMain);
    Fresh(logger);
    // 22 bytes whose own length field and checksum agree.
    logger.setAnswerFaults({{0x35, sim::AnswerFault::Kind::Truncate, 1, 1},
                            {0x35, sim::AnswerFault::Kind::LengthField, -1, 1}});
    unsigned int id = 0;
    unsigned short model = 0;
    EXPECT_EQ(VxKelvraCom_GetConctDevice(kMain.com, &id, &model), -5);
    EXPECT_EQ(id, 0u);
}

// Nothing is attached at port 200, which gives -2; a port that opens but does not answer gives -14
// instead.
TEST(GetConctDevice, PortWithoutLoggerIsMinus2) {
    unsigned int id = 0;
    unsigned short model = 0;
    EXPECT_EQ(VxKelvraCom_GetConctDevice(200, &id, &model), -2);
}

TEST(GetConctDevice, SilentDeviceIsMinus14) {
    // The static lets the port be added once, even if the test is repeated within the process.
    static const bool added = [] {
        Bus().addSilentPort(11, sim::UsbIdentity{});
        return true;
    }();
    (void)added;
    unsigned int id = 9;
    unsigned short model = 9;
    EXPECT_EQ(VxKelvraCom_GetConctDevice(11, &id, &model), -14);
    EXPECT_EQ(id, 9u);
    EXPECT_EQ(model, 9);
}

// The order matters: the second identification finds the same id on port 6 and must replace port 5
// in the list entry. The name call addresses the device by id alone, so the request shows which
// port the list holds.
TEST(ConnectedDeviceList, MovedLoggerIsAddressedOnItsNewPort) {
    sim::Logger& from = LoggerAt(kMovedFrom);
    sim::Logger& to = LoggerAt(kMovedTo);
    EXPECT_EQ(Identify(kMovedFrom.com), kMovedFrom.deviceId);
    EXPECT_EQ(Identify(kMovedTo.com), kMovedFrom.deviceId);
    // Both loggers are reset after the identifications, whose requests would otherwise appear in
    // the transcripts checked below.
    Fresh(from);
    Fresh(to);
    unsigned char name[8];
    ASSERT_EQ(VxKelvraCom_GetDeviceName(kMovedFrom.deviceId, name), 0);
    EXPECT_TRUE(NothingSent(from));
    const auto requests = RequestsTo(to);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].command, 0x36);
}

class IdentityFields : public ::testing::Test {
protected:
    void SetUp() override {
        logger_ = &LoggerAt(kMain);
        Fresh(*logger_);
        // Identified once for the process, since the id stays valid across tests; the derived
        // fixture for the fault cases shares it.
        static const unsigned int id = Identify(kMain.com);
        id_ = id;
        logger_->clearTranscript();
    }
    sim::Logger* logger_ = nullptr;
    unsigned int id_ = 0;
};

TEST_F(IdentityFields, DeviceInfoPassesFieldsOn) {
    unsigned short v16 = 0;
    unsigned char b1 = 0, b2 = 0, b3 = 0;
    unsigned int v32 = 0;
    ASSERT_EQ(VxKelvraCom_GetDeviceInfo(id_, &v16, &b1, &b2, &b3, &v32), 0);
    EXPECT_EQ(v16, kMain.identityWord);
    EXPECT_EQ(b1, kMain.identityBytes[0]);
    EXPECT_EQ(b2, kMain.identityBytes[1]);
    EXPECT_EQ(b3, kMain.identityBytes[3]);  // offset 15 is not delivered
    EXPECT_EQ(v32, kMain.identityValue);
}

// The buffer holds eight bytes and no more, so a terminating zero would damage the canary.
TEST_F(IdentityFields, NameIsExactlyEightRawBytes) {
    CanaryBuffer name(8);
    ASSERT_EQ(VxKelvraCom_GetDeviceName(id_, name.data()), 0);
    EXPECT_EQ(name.contents(), std::vector<std::uint8_t>(kMain.name.begin(), kMain.name.end()));
    EXPECT_TRUE(name.canaryIntact());
}

// Presets the outputs to 0xAA and counts the values that still hold it. The check is loose: it
// passes when at least one of the four values has changed.
TEST_F(IdentityFields, CurrentFillsFourRecords) {
    unsigned char b[8];
    unsigned int v[4];
    std::fill(std::begin(b), std::end(b), 0xAA);
    std::fill(std::begin(v), std::end(v), 0xAAAAAAAAu);
    ASSERT_EQ(VxKelvraCom_GetCurrent(id_, &b[0], &b[1], &v[0], &b[2], &b[3], &v[1], &b[4], &b[5],
                                     &v[2], &b[6], &b[7], &v[3]),
              0);
    const auto requests = RequestsTo(*logger_);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].command, 0x33);
    EXPECT_TRUE(requests[0].payload.empty());
    int untouched = 0;
    for (unsigned value : v) untouched += value == 0xAAAAAAAAu;
    EXPECT_LT(untouched, 4) << "no record value was written";
}

// The faults are a list because one case may need several on the same answer, such as a shorter
// frame together with a matching length field.
struct FaultCase {
    const char* name;
    std::vector<sim::AnswerFault> faults;
    int expected;
};

class ExchangeCodes : public IdentityFields, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(ExchangeCodes, NameCallFailsWithItsCodeAndLeavesBufferAlone) {
    logger_->setAnswerFaults(GetParam().faults);
    CanaryBuffer name(8, 0x5A);
    EXPECT_EQ(VxKelvraCom_GetDeviceName(id_, name.data()), GetParam().expected);
    EXPECT_EQ(name.contents(), std::vector<std::uint8_t>(8, 0x5A));
    EXPECT_TRUE(name.canaryIntact());
}

using K = sim::AnswerFault::Kind;
// The last two cases show the order of the checks. The name answer has 15 bytes, 7 of frame and 8
// of name. Cutting one byte and lowering the length field by one leaves a consistent frame of 14
// bytes, which gives -5. Cutting all eight leaves 7 bytes, also too short for a name, yet with
// status 0x15 the result is -8: the status is judged before the payload length. A length field
// changed without cutting the frame gives -11.
INSTANTIATE_TEST_SUITE_P(
    Faults, ExchangeCodes,
    ::testing::Values(
        FaultCase{"Nak", {{0x36, K::Status, 0x15, 1}}, -8},
        FaultCase{"Status13", {{0x36, K::Status, 0x13, 1}}, -13},
        FaultCase{"Busy", {{0x36, K::Status, 0x0F, 1}}, -15},
        FaultCase{"Status00", {{0x36, K::Status, 0x00, 1}}, -10},
        FaultCase{"OtherCommand", {{0x36, K::OtherCommand, 0x37, 1}}, -7},
        FaultCase{"Checksum", {{0x36, K::BadChecksum, 0, 1}}, -12},
        FaultCase{"LengthField", {{0x36, K::LengthField, 1, 1}}, -11},
        FaultCase{"Silence", {{0x36, K::Silence, 0, 1}}, -14},
        FaultCase{
            "ShortConsistent", {{0x36, K::Truncate, 1, 1}, {0x36, K::LengthField, -1, 1}}, -5},
        FaultCase{
            "NakAsSevenBytes",
            {{0x36, K::Truncate, 8, 1}, {0x36, K::LengthField, -8, 1}, {0x36, K::Status, 0x15, 1}},
            -8}),
    [](const ::testing::TestParamInfo<FaultCase>& p) { return std::string(p.param.name); });

TEST(IsConnect, FlagsAndCountsLoggerPortsOnly) {
    // Puts the five loggers on the bus whichever tests ran before, so the minimum count of 5 below
    // holds even when this test runs alone.
    for (const auto* config : {&kMain, &kModel496, &kModel483, &kMovedFrom, &kMovedTo}) {
        LoggerAt(*config);
    }
    static const bool foreignAdded = [] {
        sim::UsbIdentity foreign;
        foreign.pid = 0x1234;
        Bus().addSilentPort(9, foreign);
        return true;
    }();
    (void)foreignAdded;
    Fresh(*Bus().logger(kMain.com));
    // The preset 0x77 is neither 0 nor 1, so an entry the scan failed to write is noticed.
    CanaryBuffer flags(16, 0x77);
    const int count = VxKelvraCom_IsConnect(flags.data(), 16);
    int expected = 0;
    for (int i = 0; i < 16; ++i) {
        // Flag i belongs to port i + 1: the logger on port 2 sets flag 1. The expected count is
        // built from the ports present on the bus, as other tests may have added some.
        const sim::Logger* logger = Bus().logger(i + 1);
        // Every port here has product id de00 or de10 (a silent one too: it opens, so it
        // counts) except COM9, a foreign device.
        const bool ours = logger != nullptr && i + 1 != 9;
        EXPECT_EQ(flags.contents()[static_cast<std::size_t>(i)], ours ? 1 : 0) << "COM" << i + 1;
        expected += ours ? 1 : 0;
    }
    EXPECT_EQ(count, expected);
    EXPECT_GE(count, 5);
    EXPECT_TRUE(flags.canaryIntact());
    // The scan sends no command frame.
    EXPECT_TRUE(NothingSent(*Bus().logger(kMain.com)));
}

// A port that another user holds open is busy: the scan still counts it, identification gives -3.
TEST(IsConnect, BusyLoggerPortIsCounted) {
    LoggerAt(kModel496);
    unsigned int holder = 0;
    // The handle is held across both calls and closed before the checks. Left open, it would keep
    // the port busy for later tests.
    ASSERT_EQ(VxBrenloUsbSerialEx_OpenComm(kModel496.com, 1024, 1024, 500000, &holder), 0);
    CanaryBuffer flags(8, 0x77);
    const int count = VxKelvraCom_IsConnect(flags.data(), 8);
    unsigned int id = 0;
    unsigned short model = 0;
    const int identify = VxKelvraCom_GetConctDevice(kModel496.com, &id, &model);
    VxBrenloUsbSerialEx_CloseComm(holder);
    EXPECT_GE(count, 1);
    EXPECT_EQ(flags.contents()[kModel496.com - 1], 1);
    EXPECT_EQ(identify, -3);
}

TEST(IsConnect, NoLoggerOnTheBusGivesZeroAndClearsFlags) {
    const std::string bus = Bus().dir();
    const std::string empty = bus + "/empty-bus";
    // Asserted before the environment is changed, so a failure here leaves the bus setting as it
    // was.
    ASSERT_EQ(mkdir(empty.c_str(), 0700), 0);
    setenv("KELVRA_VBUS", empty.c_str(), 1);
    CanaryBuffer flags(8, 0x01);
    const int count = VxKelvraCom_IsConnect(flags.data(), 8);
    // Put back right after the call, ahead of the checks, because later tests in this process need
    // the real bus directory.
    setenv("KELVRA_VBUS", bus.c_str(), 1);
    rmdir(empty.c_str());
    EXPECT_EQ(count, 0);
    // The flags were preset to 1, so zeros prove that the scan clears entries of absent ports
    // instead of leaving them alone.
    EXPECT_EQ(flags.contents(), std::vector<std::uint8_t>(8, 0));
    EXPECT_TRUE(flags.canaryIntact());
}

TEST(IsConnect, ZeroCountWritesNothing) {
    // With no room at all, a single flag written would land in the canary.
    CanaryBuffer flags(0);
    EXPECT_EQ(VxKelvraCom_IsConnect(flags.data(), 0), 0);
    EXPECT_TRUE(flags.canaryIntact());
}

}  // namespace
}  // namespace kelvra::com::test
