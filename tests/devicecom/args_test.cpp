// Argument checks and unknown device ids: refused before any port is opened, so the logger's
// transcript stays empty.
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "VxBrenloUsbSerialEx.h"

#include "tests/devicecom/support.h"

namespace kelvra::com::test {
namespace {

// Calls the exports with arguments, a setting or a device id that they have to refuse, then checks
// the return code and that nothing reached the simulated logger. Tables of named calls feed one
// test body per kind of refusal: -30 for bad arguments and for a malformed guard word, -31 for an
// unknown id. The shared fixture identifies the logger first and clears its transcript afterwards,
// so the traffic of identification is not mistaken for a leak. The single tests at the end cover a
// port that is already held and what refused calls do to their outputs.
constexpr unsigned int kUnknownId = 0xDEADBEEF;

sim::LoggerConfig ArgsLogger() {
    sim::LoggerConfig config;
    config.com = 1;
    config.deviceId = 0x00A1A1A1;
    return config;
}

// One row of a table: the test's name and the call to make. The id is a parameter because the rows
// are built before SetUp runs, when no device has been identified yet.
struct CallCase {
    const char* name;
    std::function<int(unsigned int id)> call;
};

// GoogleTest appends this text to the test's name, so names must be unique within one table and
// hold only letters, digits and underscores.
std::string CaseName(const ::testing::TestParamInfo<CallCase>& p) { return p.param.name; }

// Base of the three parameterized suites and of the single tests. It leaves a test with an
// identified device and an empty transcript.
class RefusedBeforePort : public ::testing::Test {
protected:
    void SetUp() override {
        logger_ = &LoggerAt(ArgsLogger());
        Fresh(*logger_);
        // The local static makes identification run once per process. Since the derived suites
        // share this SetUp, they share that id too, whichever of them runs first.
        static const unsigned int id = Identify(1);
        id_ = id;
        // This has to follow Identify: on the first run its exchange would otherwise stay in the
        // transcript and every NothingSent check of that test would fail.
        logger_->clearTranscript();
    }
    sim::Logger* logger_ = nullptr;
    unsigned int id_ = 0;
};

class BadArgument : public RefusedBeforePort, public ::testing::WithParamInterface<CallCase> {};

// The id passed in is the identified one, so an unknown device, which would give -31, cannot be
// the cause of the refusal.
TEST_P(BadArgument, GivesMinus30WithoutTouchingThePort) {
    EXPECT_EQ(GetParam().call(id_), -30);
    EXPECT_TRUE(NothingSent(*logger_));
}

// The buffer and the settings are globals so that the lambdas in the tables can use them without
// captures. The size exceeds the longest read the tables ask for, 1018 bytes.
CanaryBuffer g_buffer(2048);
// As long as the largest length passed with it, 609, so even a call that wrongly accepted that
// length would read inside the array.
unsigned char g_settings[609] = {};

// Rows step just outside a range or leave out a required pointer while the other arguments stay
// usable, so one cause explains each -30. Offset and length also count together: 600 plus 9
// reaches 609, the length the start commands refuse too. 0x7FFFFFFC plus 8 passes the largest int,
// 0x7FFFFFFF, so a check that simply added the two as ints would overflow instead of refusing.
INSTANTIATE_TEST_SUITE_P(
    Exports, BadArgument,
    ::testing::Values(
        CallCase{"IsConnectNoArray", [](unsigned) { return VxKelvraCom_IsConnect(nullptr, 4); }},
        CallCase{"IsConnect257",
                 [](unsigned) { return VxKelvraCom_IsConnect(g_buffer.data(), 257); }},
        CallCase{"GetTimeLength33",
                 [](unsigned id) {
                     // Real outputs leave the length as the only fault. The clock tests read with
                     // a length of 32 successfully, so 33 is the first value above the range.
                     int a = 0, b = 0;
                     return VxKelvraCom_GetTime(id, g_buffer.chars(), 33, &a, &b);
                 }},
        CallCase{"GetTimeNegativeLength",
                 [](unsigned id) {
                     // Zero is a valid length in the clock tests, which makes -1 the first value
                     // below the range.
                     int a = 0, b = 0;
                     return VxKelvraCom_GetTime(id, g_buffer.chars(), -1, &a, &b);
                 }},
        // A text that ends before its 16 digits is refused; nothing past its end is read.
        CallCase{"SetTimeShortText",
                 [](unsigned id) { return VxKelvraCom_SetTime(id, "20211231235959", 0, 0); }},
        CallCase{"SetTimeNoText",
                 [](unsigned id) { return VxKelvraCom_SetTime(id, nullptr, 0, 0); }},
        CallCase{"RecStart609",
                 [](unsigned id) { return VxKelvraCom_RecStart(id, g_settings, 609); }},
        CallCase{"SyncRecStart609",
                 [](unsigned id) {
                     // Both outputs are supplied, so the refusal has to come from the length 609
                     // and not from a null pointer.
                     int first = 0;
                     unsigned second = 0;
                     return VxKelvraCom_SyncRecStart(id, g_settings, 609, &first, &second, 300);
                 }},
        CallCase{"GetSetTableLength0",
                 [](unsigned id) { return VxKelvraCom_GetSetTable(id, g_buffer.data(), 0, 0); }},
        CallCase{"GetSetTableNegativeOffset",
                 [](unsigned id) { return VxKelvraCom_GetSetTable(id, g_buffer.data(), 4, -1); }},
        CallCase{"GetSetTable1018",
                 [](unsigned id) { return VxKelvraCom_GetSetTable(id, g_buffer.data(), 1018, 0); }},
        CallCase{
            "GetSetTableOffsetPast16Bits",
            [](unsigned id) { return VxKelvraCom_GetSetTable(id, g_buffer.data(), 4, 0x10000); }},
        CallCase{"SetSetTable600Plus9",
                 [](unsigned id) { return VxKelvraCom_SetSetTable(id, g_settings, 9, 600); }},
        CallCase{"SetSetTableLength0",
                 [](unsigned id) { return VxKelvraCom_SetSetTable(id, g_settings, 0, 0); }},
        CallCase{"SetSetTableNegativeOffset",
                 [](unsigned id) { return VxKelvraCom_SetSetTable(id, g_settings, 4, -1); }},
        CallCase{
            "SetSetTableOffsetOverflow",
            [](unsigned id) { return VxKelvraCom_SetSetTable(id, g_settings, 8, 0x7FFFFFFC); }},
        CallCase{"ResetFactoryMode2", [](unsigned id) { return VxKelvraCom_ResetFuctory(id, 2); }},
        CallCase{"AssignSlaveFlag2",
                 [](unsigned id) { return VxKelvraCom_AssignSlave(id, 1, 2, 300); }},
        CallCase{"GetDataHeader32",
                 [](unsigned id) { return VxKelvraCom_GetDataHeader(id, 32, g_buffer.data()); }},
        CallCase{
            "GetSlvDataHeader32",
            [](unsigned id) { return VxKelvraCom_GetSlvDataHeader(id, 32, g_buffer.data(), 300); }},
        CallCase{"DeleteRecData31", [](unsigned id) { return VxKelvraCom_DeleteRecData(id, 31); }},
        CallCase{
            "DownloadTotal0",
            [](unsigned id) { return VxKelvraCom_DownloadRecData(id, 0, 2, g_buffer.data()); }},
        CallCase{
            "DownloadBatch0",
            [](unsigned id) { return VxKelvraCom_DownloadRecData(id, 100, 0, g_buffer.data()); }},
        CallCase{"DownloadNoDestination",
                 [](unsigned id) { return VxKelvraCom_DownloadRecData(id, 100, 2, nullptr); }},
        CallCase{"DownloadTotalPastIntRange",
                 [](unsigned id) {
                     // Read as a signed 32-bit number this total is -256, which is why it must be
                     // refused before it is used as an int. The batch of 2 is the one used with
                     // ordinary totals.
                     return VxKelvraCom_DownloadRecData(id, 0xFFFFFF00u, 2, g_buffer.data());
                 }},
        CallCase{"SlvDownloadTotal0",
                 [](unsigned id) {
                     // Only the total is zero here; the next row turns this round with a usable
                     // total and a batch of zero, so each check is proven separately.
                     return VxKelvraCom_SlvDownloadRecData(id, 0, 2, g_buffer.data(), 300);
                 }},
        CallCase{"SlvDownloadBatch0",
                 [](unsigned id) {
                     return VxKelvraCom_SlvDownloadRecData(id, 10, 0, g_buffer.data(), 300);
                 }},
        CallCase{"GetDeviceNameNoBuffer",
                 [](unsigned id) { return VxKelvraCom_GetDeviceName(id, nullptr); }}),
    CaseName);

// A malformed guard word setting refuses every command that carries the word.
class MalformedGuardWord : public RefusedBeforePort,
                           public ::testing::WithParamInterface<CallCase> {
protected:
    // The base runs first, so the device is identified before the bad setting is in place. The
    // variable is then read while the call under test runs.
    void SetUp() override {
        RefusedBeforePort::SetUp();
        // The G is not a hexadecimal digit; the text has eight characters, so its length is not
        // what sets it apart.
        setenv("KELVRA_GUARD_WORD", "A55A0FG0", 1);
    }
    // Removes the variable outright instead of restoring an earlier value, so later tests in this
    // process start with it unset.
    void TearDown() override { unsetenv("KELVRA_GUARD_WORD"); }
};

// The rows use an identified id and arguments that stay out of the refused ranges above, which
// leaves the setting as the reason for -30. A new export that carries the guard word needs a row
// in this table.
TEST_P(MalformedGuardWord, GivesMinus30WithoutTouchingThePort) {
    EXPECT_EQ(GetParam().call(id_), -30);
    EXPECT_TRUE(NothingSent(*logger_));
}

INSTANTIATE_TEST_SUITE_P(
    GuardedCommands, MalformedGuardWord,
    ::testing::Values(
        CallCase{"RecStart", [](unsigned id) { return VxKelvraCom_RecStart(id, g_settings, 4); }},
        CallCase{"RecStop", [](unsigned id) { return VxKelvraCom_RecStop(id, 300); }},
        CallCase{"SyncRecStart",
                 [](unsigned id) {
                     int first = 0;
                     unsigned second = 0;
                     return VxKelvraCom_SyncRecStart(id, g_settings, 0, &first, &second, 300);
                 }},
        CallCase{"SyncRecStop", [](unsigned id) { return VxKelvraCom_SyncRecStop(id, 300); }},
        CallCase{"SetSetTable",
                 [](unsigned id) { return VxKelvraCom_SetSetTable(id, g_settings, 4, 0); }},
        CallCase{"ResetCPU", [](unsigned id) { return VxKelvraCom_ResetCPU(id); }},
        CallCase{"ResetFactory", [](unsigned id) { return VxKelvraCom_ResetFuctory(id, 0); }},
        CallCase{"DeleteRecData", [](unsigned id) { return VxKelvraCom_DeleteRecData(id, 0); }}),
    CaseName);

// Every addressed export with a device id nobody identified.
class UnknownDevice : public RefusedBeforePort, public ::testing::WithParamInterface<CallCase> {};

// Arguments in these rows stay inside the ranges that the -30 rows overstep. Otherwise a call
// could be refused for its argument and the test would say nothing about the id.
TEST_P(UnknownDevice, GivesMinus31WithoutTouchingThePort) {
    EXPECT_EQ(GetParam().call(kUnknownId), -31);
    EXPECT_TRUE(NothingSent(*logger_));
}

INSTANTIATE_TEST_SUITE_P(
    AddressedExports, UnknownDevice,
    ::testing::Values(
        CallCase{"GetDeviceInfo",
                 [](unsigned id) {
                     // Every output gets a real variable, so a null check cannot answer before the
                     // id is looked up.
                     unsigned short v16 = 0;
                     unsigned char b1 = 0, b2 = 0, b3 = 0;
                     unsigned v32 = 0;
                     return VxKelvraCom_GetDeviceInfo(id, &v16, &b1, &b2, &b3, &v32);
                 }},
        CallCase{"GetDeviceName",
                 [](unsigned id) { return VxKelvraCom_GetDeviceName(id, g_buffer.data()); }},
        CallCase{"GetCurrent",
                 [](unsigned id) {
                     // The export fills twelve outputs in four groups of two bytes and one 32-bit
                     // value. The arrays supply a separate element for each: b[0], b[1], v[0] for
                     // the first group up to b[6], b[7], v[3] for the last.
                     unsigned char b[8] = {};
                     unsigned v[4] = {};
                     return VxKelvraCom_GetCurrent(id, &b[0], &b[1], &v[0], &b[2], &b[3], &v[1],
                                                   &b[4], &b[5], &v[2], &b[6], &b[7], &v[3]);
                 }},
        CallCase{"SetTime",
                 [](unsigned id) { return VxKelvraCom_SetTime(id, "2021123123595999", 0, 0); }},
        CallCase{"GetTime",
                 [](unsigned id) {
                     // A length of 17 holds the 16 digits and a terminator.
                     int a = 0, b = 0;
                     return VxKelvraCom_GetTime(id, g_buffer.chars(), 17, &a, &b);
                 }},
        CallCase{"RecStart", [](unsigned id) { return VxKelvraCom_RecStart(id, g_settings, 0); }},
        CallCase{"RecStop", [](unsigned id) { return VxKelvraCom_RecStop(id, 300); }},
        CallCase{"SyncRecStart",
                 [](unsigned id) {
                     int first = 0;
                     unsigned second = 0;
                     return VxKelvraCom_SyncRecStart(id, g_settings, 0, &first, &second, 300);
                 }},
        CallCase{"SyncRecStop", [](unsigned id) { return VxKelvraCom_SyncRecStop(id, 300); }},
        CallCase{"GetSetTable",
                 [](unsigned id) { return VxKelvraCom_GetSetTable(id, g_buffer.data(), 4, 0); }},
        CallCase{"SetSetTable",
                 [](unsigned id) { return VxKelvraCom_SetSetTable(id, g_settings, 4, 0); }},
        CallCase{"ResetCPU", [](unsigned id) { return VxKelvraCom_ResetCPU(id); }},
        CallCase{"ResetFactory", [](unsigned id) { return VxKelvraCom_ResetFuctory(id, 1); }},
        CallCase{"CallOver",
                 [](unsigned id) { return VxKelvraCom_CallOver(id, g_buffer.data(), 54, 300); }},
        CallCase{"AssignSlave", [](unsigned id) { return VxKelvraCom_AssignSlave(id, 1, 1, 300); }},
        CallCase{"GetDataHeader",
                 [](unsigned id) { return VxKelvraCom_GetDataHeader(id, 0, g_buffer.data()); }},
        CallCase{
            "GetSlvDataHeader",
            [](unsigned id) { return VxKelvraCom_GetSlvDataHeader(id, 0, g_buffer.data(), 300); }},
        CallCase{
            "DownloadRecData",
            [](unsigned id) { return VxKelvraCom_DownloadRecData(id, 100, 2, g_buffer.data()); }},
        CallCase{"SlvDownloadRecData",
                 [](unsigned id) {
                     return VxKelvraCom_SlvDownloadRecData(id, 100, 2, g_buffer.data(), 300);
                 }},
        CallCase{"CancelDownload", [](unsigned id) { return VxKelvraCom_CancelDownload(id); }},
        CallCase{"DeleteRecData", [](unsigned id) { return VxKelvraCom_DeleteRecData(id, 0); }},
        CallCase{"GetSlvDevInfo",
                 [](unsigned id) {
                     unsigned short v16 = 0;
                     unsigned char b1 = 0, b2 = 0, b3 = 0;
                     unsigned v32 = 0;
                     return VxKelvraCom_GetSlvDevInfo(id, &v16, &b1, &b2, &b3, &v32, 300);
                 }}),
    CaseName);

// SetTime reads exactly 16 characters: a shorter text (its buffer may end right behind the
// terminator) is refused before the port is even opened, so a port that another program holds
// makes no difference.
TEST_F(RefusedBeforePort, ShortClockTextIsMinus30BeforeThePortOpens) {
    // Keeps the logger's port open under another handle while the short texts are tried. A SetTime
    // that opened the port before checking its text would meet the held port and could not be
    // relied on to return -30.
    unsigned int held = 0;
    // An assertion, because without the port held the loop below would prove nothing about the
    // order of the checks.
    ASSERT_EQ(VxBrenloUsbSerialEx_OpenComm(ArgsLogger().com, 4096, 4096, 500000, &held), 0);
    // The lengths are 0, 5 and 15, the last being one short of the required 16. The list holds
    // plain character pointers, and each pass builds its own string from one.
    for (const std::string text : {"", "20211", "203006151200000"}) {
        // A heap buffer of exactly the text and its terminator.
        const auto exact = std::make_unique<char[]>(text.size() + 1);
        // The extra byte copies the terminator, the last byte of the allocation. A read beyond it
        // leaves the block, where a memory checker can report it.
        std::memcpy(exact.get(), text.c_str(), text.size() + 1);
        EXPECT_EQ(VxKelvraCom_SetTime(id_, exact.get(), 0, 0), -30) << text;
    }
    // The handle is released before the closing SetTime, which needs the port for itself.
    VxBrenloUsbSerialEx_CloseComm(held);
    EXPECT_TRUE(NothingSent(*logger_));
    // Counter-check with the same id: 16 digits succeed, so the refusals above were due to the
    // short texts. It comes after NothingSent because this call does send.
    EXPECT_EQ(VxKelvraCom_SetTime(id_, "2030061512000000", 0, 0), 0);
}

TEST_F(RefusedBeforePort, StatusOfUnknownDeviceIsMinus31WithZeros) {
    // The outputs start at 7 so that a zero afterwards proves the call wrote it.
    unsigned total = 7, received = 7;
    EXPECT_EQ(VxKelvraCom_GetDlRcvStatus(kUnknownId, &total, &received), -31);
    EXPECT_EQ(total, 0u);
    EXPECT_EQ(received, 0u);
}

// Leaves out each output in turn with a known id. The call is refused, yet the output that was
// supplied is still zeroed.
TEST_F(RefusedBeforePort, StatusWithoutOutputIsMinus30AndZeroesTheOther) {
    unsigned value = 7;
    EXPECT_EQ(VxKelvraCom_GetDlRcvStatus(id_, &value, nullptr), -30);
    EXPECT_EQ(value, 0u);
    // Set again because the first call left a zero, which would let the second check pass without
    // any write.
    value = 7;
    EXPECT_EQ(VxKelvraCom_GetDlRcvStatus(id_, nullptr, &value), -30);
    EXPECT_EQ(value, 0u);
}

// Opposite rule to the status call: a refused GetTime leaves its outputs alone. The two integers
// start with different values and the text is filled with 0x11, so any write shows up.
TEST_F(RefusedBeforePort, FailedCallsLeaveOutputsUnwritten) {
    int utc = 77, daylight = 88;
    CanaryBuffer text(32, 0x11);
    EXPECT_EQ(VxKelvraCom_GetTime(kUnknownId, text.chars(), 32, &utc, &daylight), -31);
    EXPECT_EQ(utc, 77);
    EXPECT_EQ(daylight, 88);
    EXPECT_EQ(text.contents(), std::vector<std::uint8_t>(32, 0x11));
}

}  // namespace
}  // namespace kelvra::com::test
