// The libraries on their real Linux path against an emulated logger, with no virtual bus: ports
// found through /sys, the bridge strings read from sysfs, /dev/ttyUSB<n> opened with its lock,
// and the latch written as a libusb vendor request on /dev/bus/usb.
#include <array>
#include <ostream>
#include <cstring>

#include "KelvraUpdate.h"
#include "VxBrenloUpdate.h"
#include "VxKelvraCom.h"
#include "tests/hw/support.h"

namespace kelvra::hw::test {
namespace {

using kelvra::test::kSuccessFlightLog;

// Every run of the engine writes FlightMsg_<port>.txt beside the test program, a file all test
// programs share; each case that runs the engine has a COM number no other test uses.
class RealPath : public Emulated {};

// Discovery walks /sys/class/tty up to the USB device and keeps only the ids asked for; the
// other vendor's bridge on ttyUSB0 (a CP2102 of another product) is never listed nor opened.
struct DiscoveryCase {
    const char* name;
    std::uint16_t pid;
    bool byPid;  // VxBrenloUpdate_ComTable_PID, else VxBrenloUpdate_ComTable (product 0x0500)
};
void PrintTo(const DiscoveryCase& c, std::ostream* os) { *os << c.name; }

class Discovery : public RealPath, public ::testing::WithParamInterface<DiscoveryCase> {};

TEST_P(Discovery, ListsTheLoggerAndSkipsTheForeignBridge) {
    const DiscoveryCase& c = GetParam();
    bus_.addForeignPort({.tty = 0, .vid = 0x10c4, .pid = 0xea60, .product = "CP2102 USB to UART"});
    bus_.addLogger({.tty = 2, .pid = c.pid});

    std::array<unsigned short, 256> table{};
    table.fill(7);
    const int found = c.byPid ? VxBrenloUpdate_ComTable_PID(c.pid, table.data())
                              : VxBrenloUpdate_ComTable(table.data());
    EXPECT_EQ(found, 1);
    for (int n = 1; n < 256; ++n) EXPECT_EQ(table[n], n == 3 ? 1 : 0) << "COM" << n;
    EXPECT_EQ(bus_.strayRequests(0), 0);

    // Nothing of another product id is present at all: -1, the table untouched.
    table.fill(7);
    EXPECT_EQ(VxBrenloUpdate_ComTable_PID(0x1234, table.data()), -1);
    EXPECT_EQ(table[3], 7);
}

INSTANTIATE_TEST_SUITE_P(Ids, Discovery,
                         ::testing::Values(DiscoveryCase{"de10", 0xDE10, true},
                                           DiscoveryCase{"default0500", 0x0500, false}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(RealPath, DeviceLibraryFindsLoggerPortsOnly) {
    bus_.addForeignPort({.tty = 0, .vid = 0x10c4, .pid = 0xea60});
    bus_.addLogger({.tty = 1});
    std::array<unsigned char, 8> flags{};
    flags.fill(0x77);
    EXPECT_EQ(VxKelvraCom_IsConnect(flags.data(), 8), 1);
    EXPECT_EQ(flags, (std::array<unsigned char, 8>{0, 1, 0, 0, 0, 0, 0, 0}));
}

TEST_F(RealPath, FullUpdateWithVerify) {
    sim::Logger& logger = bus_.addLogger({.tty = 60});
    const Bytes image = makeImage(24);
    const std::string path = writeImage(image);
    forgetFlightLog(61);

    ASSERT_EQ(VxBrenloUpdate(path.c_str(), 61, kProduct, "0001", 512, 1), 0);

    EXPECT_EQ(flightLog(61), kSuccessFlightLog);
    EXPECT_TRUE(flashHolds(logger, image));
    EXPECT_EQ(latches(logger), (std::vector<Latch>{{3, 0}, {3, 2}, {3, 3}, {3, 2}, {3, 0}}));
    EXPECT_EQ(logger.mode(), sim::Mode::Application);
    EXPECT_EQ(bus_.strayRequests(60), 0);
}

TEST_F(RealPath, WrongSerialNumberIsAnotherDevice) {
    sim::Logger& logger = bus_.addLogger({.tty = 61, .serial = "0002"});
    const std::string path = writeImage(makeImage(1));
    forgetFlightLog(62);
    EXPECT_EQ(VxBrenloUpdate(path.c_str(), 62, kProduct, "0001", 512, 1), -8);
    EXPECT_EQ(flightLog(62), "Port Open(9600)\r\nInvalid Device");
    EXPECT_TRUE(latches(logger).empty());
}

TEST_F(RealPath, ResetPulsesOnePin) {
    sim::Logger& logger = bus_.addLogger({.tty = 1});
    EXPECT_EQ(VxBrenloUpdate_Reset(2, 4, 1), 0);
    EXPECT_EQ(latches(logger), (std::vector<Latch>{{4, 4}, {4, 0}}));
}

TEST_F(RealPath, ModeSwitchAndClock) {
    sim::Logger& logger = bus_.addLogger({.tty = 3}, [] {
        sim::LoggerConfig c;
        c.deviceId = 0x00ABCDEF;
        return c;
    }());

    EXPECT_EQ(KelvraUpdate_CheckModeIn(4), 0);
    EXPECT_TRUE(logger.rewriteMode());
    EXPECT_EQ(KelvraUpdate_CheckModeOut(4), 0);
    EXPECT_FALSE(logger.rewriteMode());

    unsigned int id = 0;
    unsigned short model = 0;
    ASSERT_EQ(VxKelvraCom_GetConctDevice(4, &id, &model), 0);
    EXPECT_EQ(id, 0x00ABCDEFu);
    ASSERT_EQ(VxKelvraCom_SetTime(id, "2031020304050000", 3600, 0), 0);
    std::array<char, 17> text{};
    int utc = 0, daylight = -1;
    ASSERT_EQ(VxKelvraCom_GetTime(id, text.data(), 16, &utc, &daylight), 0);
    EXPECT_EQ(std::string(text.data(), 12), "203102030405");
    EXPECT_EQ(utc, 3600);
    EXPECT_EQ(daylight, 0);
}

}  // namespace
}  // namespace kelvra::hw::test
