// What every library answers for a port it cannot have, under Wine. The harness maps COM5 to a node
// whose open for writing is refused (access denied: how Windows answers for a port that another
// program holds, which Wine itself never refuses), enters COM5 in the registry like a logger that
// is plugged in, maps COM6 to a device that is no serial line (there, but it cannot be set up),
// and leaves COM7 without a device (absent).
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "KelvraPlatform.h"
#include "KelvraUpdate.h"
#include "VxBrenloUpdate.h"
#include "VxBrenloUsbSerialEx.h"
#include "VxKelvraCom.h"
#include "tests/windows/support.h"

namespace kelvra::windows_test {
namespace {

constexpr int kHeldPort = 5;
constexpr int kNoLinePort = 6;
constexpr int kAbsentPort = 7;
const char* const kProduct = "Vantrel USB-UART Controller";

int openLink(int port) {
    unsigned int handle = 0;
    const int result = VxBrenloUsbSerialEx_OpenComm(port, 102400, 16384, 500000, &handle);
    if (result == 0) VxBrenloUsbSerialEx_CloseComm(handle);
    return result;
}

int connectedDevice(int port) {
    unsigned int id = 0;
    unsigned short model = 0;
    return VxKelvraCom_GetConctDevice(port, &id, &model);
}

int update(int port) {
    const std::string hex = writeHexBeside("Tessiv.hex", 1024);
    return VxBrenloUpdate(hex.c_str(), port, kProduct, "0001", 512, 1);
}

struct PortCase {
    const char* name;
    int port;
    int link, deviceCommands, modeSwitch, engineReset, engineUpdate;
};

class PortResults : public ::testing::TestWithParam<PortCase> {};

TEST_P(PortResults, EveryLibrary) {
    const PortCase& c = GetParam();
    EXPECT_EQ(openLink(c.port), c.link);
    EXPECT_EQ(connectedDevice(c.port), c.deviceCommands);
    EXPECT_EQ(KelvraUpdate_CheckModeIn(c.port), c.modeSwitch);
    EXPECT_EQ(VxBrenloUpdate_Reset(c.port, 1, 1), c.engineReset);
    EXPECT_EQ(update(c.port), c.engineUpdate);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PortResults,
    ::testing::Values(PortCase{"HeldByAnotherProgram", kHeldPort, -7, -3, -3, -4, -4},
                      PortCase{"ThereButNoSerialLine", kNoLinePort, -1, -1, -1, -5, -5},
                      PortCase{"Absent", kAbsentPort, -4, -2, -2, -5, -5}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(PortResults, HeldPortIsListedAsALoggerAndNamedInTheErrorText) {
    unsigned char flags[256] = {};
    ASSERT_GE(VxKelvraCom_IsConnect(flags, 256), 1);
    EXPECT_EQ(flags[kHeldPort - 1], 1);
    EXPECT_EQ(flags[kAbsentPort - 1], 0);

    EXPECT_EQ(openLink(kHeldPort), -7);
    const std::string text = KelvraPlatform_LastErrorText();
    EXPECT_NE(text.find("held by another program"), std::string::npos) << text;
}

}  // namespace
}  // namespace kelvra::windows_test
