// The four libraries as Windows DLLs under Wine, against a simulated logger on COM3 (the harness
// maps its pty, enters its discovery key and that of an absent COM7, and puts the CP210x runtime
// test double beside this program): registry discovery, identity through the link library, the
// mode switch, a whole update with the latch through the CP210x runtime, the engine's answers
// to a wrong bridge, the message pump of a GUI thread, and the last error text that one library
// records and the program reads through KelvraPlatform.dll.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "KelvraPlatform.h"
#include "KelvraUpdate.h"
#include "VxBrenloUpdate.h"
#include "VxKelvraCom.h"
#include "tests/windows/support.h"

namespace kelvra::windows_test {
namespace {

constexpr int kLoggerPort = 3;
constexpr int kStalePort = 7;  // in the registry, no device behind it
constexpr unsigned kLoggerPid = 0xDE10;
const char* const kProduct = "Vantrel USB-UART Controller";

TEST(Discovery, RegistryWalkMarksOnlyPortsThatOpen) {
    std::vector<unsigned short> table(256, 0xBEEF);
    EXPECT_EQ(VxBrenloUpdate_ComTable_PID(kLoggerPid, table.data()), 1);
    for (int n = 0; n < 256; ++n) {
        EXPECT_EQ(table[n], n == kLoggerPort ? 1 : 0) << "COM" << n;
    }
    EXPECT_EQ(table[kStalePort], 0);
    // Bits above the low 16 are ignored.
    EXPECT_EQ(VxBrenloUpdate_ComTable_PID(0x10000u | kLoggerPid, table.data()), 1);
}

TEST(Discovery, NeverAttachedProductIsAFailureAndLeavesTheTable) {
    std::vector<unsigned short> table(256, 7);
    EXPECT_EQ(VxBrenloUpdate_ComTable_PID(0x1234, table.data()), -1);
    EXPECT_EQ(table[1], 7);
    EXPECT_EQ(VxBrenloUpdate_ComTable(table.data()), -1);  // product 0x0500: none here
}

TEST(DeviceCommands, IdentityThroughTheLinkLibrary) {
    unsigned int id = 0;
    unsigned short model = 0;
    ASSERT_EQ(VxKelvraCom_GetConctDevice(kLoggerPort, &id, &model), 0);
    EXPECT_EQ(id, 0x00C0FFEEu);
    EXPECT_EQ(model, 0x0482);
    unsigned char name[9] = {};
    EXPECT_EQ(VxKelvraCom_GetDeviceName(id, name), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(name), "TESSIV01");
}

TEST(DeviceCommands, AbsentPortFails) {
    unsigned int id = 0;
    unsigned short model = 0;
    EXPECT_LT(VxKelvraCom_GetConctDevice(kStalePort, &id, &model), 0);
    unsigned char flags[256] = {};
    EXPECT_GE(VxKelvraCom_IsConnect(flags, 256), 0);
}

// A thread with a window: the libraries dispatch its waiting messages while they wait, without
// any pump of its own.
TEST(MessagePump, WaitsDispatchTheWindowsMessages) {
    MessageWindow window;
    ASSERT_TRUE(window.valid());
    ::PostMessageW(window.handle(), MessageWindow::kPing, 0, 0);
    unsigned int id = 0;
    unsigned short model = 0;
    ASSERT_EQ(VxKelvraCom_GetConctDevice(kLoggerPort, &id, &model), 0);
    EXPECT_EQ(window.pings(), 1);
}

// A pump set through KelvraPlatform.dll reaches every library of the process, though each
// carries its own copy of the platform layer.
TEST(MessagePump, OneHookPerProcessThroughKelvraPlatform) {
    int calls = 0;
    KelvraPlatform_SetMessagePump([](void* c) { ++*static_cast<int*>(c); }, &calls);
    unsigned int id = 0;
    unsigned short model = 0;
    EXPECT_EQ(VxKelvraCom_GetConctDevice(kLoggerPort, &id, &model), 0);
    KelvraPlatform_SetMessagePump(nullptr, nullptr);
    EXPECT_GT(calls, 0);
}

// The link library opens the port for the device and mode-switch libraries; its copy of the
// platform layer records why the open failed in KelvraPlatform.dll's text, which the program's
// next call starts afresh. (Wine does not refuse a second open of a COM port, so a port held
// elsewhere cannot stand for a failure here.)
TEST(LastErrorText, SetInsideOneLibraryIsReadByTheCaller) {
    const std::string absentPort = "COM" + std::to_string(kStalePort);
    unsigned int id = 0;
    unsigned short model = 0;
    EXPECT_LT(VxKelvraCom_GetConctDevice(kStalePort, &id, &model), 0);
    const std::string fromDeviceCommands = KelvraPlatform_LastErrorText();
    EXPECT_NE(fromDeviceCommands.find(absentPort), std::string::npos) << fromDeviceCommands;

    ASSERT_EQ(VxKelvraCom_GetConctDevice(kLoggerPort, &id, &model), 0);
    EXPECT_STREQ(KelvraPlatform_LastErrorText(), "");

    EXPECT_NE(KelvraUpdate_CheckModeIn(kStalePort), 0);
    const std::string fromModeSwitch = KelvraPlatform_LastErrorText();
    EXPECT_NE(fromModeSwitch.find(absentPort), std::string::npos) << fromModeSwitch;
}

TEST(Update, ModeSwitchThenProgramAndVerify) {
    ASSERT_EQ(KelvraUpdate_CheckModeIn(kLoggerPort), 0);
    const std::string hex = writeHexBeside("Tessiv.hex", 3 * 1024);
    std::remove(flightLogPath(kLoggerPort).c_str());

    EXPECT_EQ(VxBrenloUpdate(hex.c_str(), kLoggerPort, kProduct, "0001", 512, 1), 0);
    int stage = -1, progress = -1;
    VxBrenloUpdate_GetStatus(&stage, &progress);
    EXPECT_EQ(stage, 10);
    const std::string log = readFile(flightLogPath(kLoggerPort));
    EXPECT_NE(log.find("(Success)"), std::string::npos) << log;
}

struct BridgeCase {
    const char* product;
    const char* serial;
    int result;
};

class WrongBridge : public ::testing::TestWithParam<BridgeCase> {};

TEST_P(WrongBridge, IsRefusedBeforeTheBootloaderIsTouched) {
    const std::string hex = writeHexBeside("Tessiv.hex", 1024);
    EXPECT_EQ(
        VxBrenloUpdate(hex.c_str(), kLoggerPort, GetParam().product, GetParam().serial, 512, 1),
        GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(Cases, WrongBridge,
                         ::testing::Values(BridgeCase{"Other Bridge", "0001", -8},
                                           BridgeCase{kProduct, "9999", -8}));

}  // namespace
}  // namespace kelvra::windows_test
