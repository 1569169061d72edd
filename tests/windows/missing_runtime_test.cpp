// The engine on a machine without the CP210x runtime: this program's folder has the libraries
// but no CP210xRuntime.dll, and Wine's system folder has none either. The engine still loads,
// and an update ends with its failure code for an unreadable bridge instead of a program that
// cannot start.
#include <gtest/gtest.h>

#include <string>

#include "VxBrenloUpdate.h"
#include "tests/windows/support.h"

namespace kelvra::windows_test {
namespace {

TEST(MissingCp210xRuntime, UpdateFailsWithTheProductStringCode) {
    const std::string hex = writeHexBeside("Tessiv.hex", 1024);
    EXPECT_EQ(VxBrenloUpdate(hex.c_str(), 3, "Vantrel USB-UART Controller", "0001", 512, 1), -6);
    const std::string log = readFile(flightLogPath(3));
    EXPECT_NE(log.find("GetDeviceProductString Error"), std::string::npos) << log;
}

TEST(MissingCp210xRuntime, ResetFailsWithTheLatchCode) {
    EXPECT_EQ(VxBrenloUpdate_Reset(3, 0x01, 1), -9);
}

}  // namespace
}  // namespace kelvra::windows_test
