// Faults of the real path: a bridge that refuses the latch request, a tty node that is missing
// or not accessible, bridge strings that cannot be read, and a logger unplugged mid-run.
#include <libusb.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <ostream>
#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "VxBrenloUpdate.h"
#include "platform/serial.h"
#include "tests/hw/support.h"

namespace kelvra::hw::test {
namespace {

using namespace std::chrono_literals;

// Root opens any file whatever its mode. For the calling thread only (the kernel keeps
// capabilities per thread), take away the two capabilities that allow it, so that a node's mode
// counts as it does for the ordinary user who runs the updater.
class WithoutFileOverride {
public:
    WithoutFileOverride() {
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        header_.pid = 0;
        if (::syscall(SYS_capget, &header_, saved_.data()) != 0) return;
        auto reduced = saved_;
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        active_ = ::syscall(SYS_capset, &header_, reduced.data()) == 0;
    }
    ~WithoutFileOverride() {
        if (active_) ::syscall(SYS_capset, &header_, saved_.data());
    }
    WithoutFileOverride(const WithoutFileOverride&) = delete;
    WithoutFileOverride& operator=(const WithoutFileOverride&) = delete;

private:
    __user_cap_header_struct header_{};
    std::array<__user_cap_data_struct, 2> saved_{};
    bool active_ = false;
};

class RealPathFault : public Emulated {};

TEST_F(RealPathFault, BridgeRefusingTheLatchRequest) {
    sim::Logger& logger = bus_.addLogger({.tty = 62});
    bus_.refuseLatch(62, true);
    const std::string path = writeImage(makeImage(2));
    forgetFlightLog(63);
    const Bytes before = logger.flash();

    EXPECT_EQ(VxBrenloUpdate(path.c_str(), 63, kProduct, "0001", 512, 1), -10);
    EXPECT_EQ(flightLog(63), "Port Open(9600)\r\nProgramming_Mode(Reset Error)\r\n");
    EXPECT_NE(platform::lastErrorText().find("latch write"), std::string::npos)
        << platform::lastErrorText();
    EXPECT_EQ(VxBrenloUpdate_Reset(63, 1, 1), -9);
    EXPECT_TRUE(latches(logger).empty());
    EXPECT_EQ(logger.mode(), sim::Mode::Application);
    EXPECT_EQ(logger.flash(), before);

    // The bridge accepts again: the same run now goes through.
    bus_.refuseLatch(62, false);
    EXPECT_EQ(VxBrenloUpdate(path.c_str(), 63, kProduct, "0001", 512, 1), 0);
    EXPECT_TRUE(flashHolds(logger, makeImage(2)));
}

// The USB node takes exactly the latch write; any other control request stalls, as the bridge
// does, and never reaches the latch pins.
struct RequestCase {
    const char* name;
    std::uint8_t type, request;
    std::uint16_t value, index, length;
    int result;
};
void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

class UsbRequest : public RealPathFault, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(UsbRequest, OnlyTheLatchWriteIsTaken) {
    const RequestCase& c = GetParam();
    sim::Logger& logger = bus_.addLogger({.tty = 0});
    libusb_context* ctx = nullptr;
    ASSERT_EQ(libusb_init(&ctx), 0);
    libusb_device_handle* dev = libusb_open_device_with_vid_pid(ctx, 0x0ccf, 0xde10);
    ASSERT_NE(dev, nullptr);
    std::array<unsigned char, 8> data{};
    EXPECT_EQ(libusb_control_transfer(dev, c.type, c.request, c.value, c.index, data.data(),
                                      c.length, 1000),
              c.result)
        << c.name;
    libusb_close(dev);
    libusb_exit(ctx);
    const bool taken = c.result == 0;
    EXPECT_EQ(latches(logger).size(), taken ? 1u : 0u);
    EXPECT_EQ(bus_.strayRequests(0), taken ? 0 : 1);
    if (taken) {
        EXPECT_EQ(logger.latchPins(), 0x01);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Requests, UsbRequest,
    ::testing::Values(RequestCase{"latch", 0x40, 0xFF, 0x37E1, 0x0103, 0, 0},
                      RequestCase{"otherValue", 0x40, 0xFF, 0x37E2, 0x0103, 0, LIBUSB_ERROR_PIPE},
                      RequestCase{"otherRequest", 0x40, 0x07, 0x37E1, 0x0103, 0, LIBUSB_ERROR_PIPE},
                      RequestCase{"readLatch", 0xC0, 0xFF, 0x00C2, 0, 1, LIBUSB_ERROR_PIPE},
                      RequestCase{"withData", 0x40, 0xFF, 0x37E1, 0x0103, 2, LIBUSB_ERROR_PIPE},
                      RequestCase{"standardOut", 0x00, 0x09, 0x0001, 0, 0, LIBUSB_ERROR_PIPE}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(RealPathFault, TtyNodeMissing) {
    sim::Logger& logger = bus_.addLogger({.tty = 63});
    bus_.removeTtyNode(63);
    const std::string path = writeImage(makeImage(1));
    forgetFlightLog(64);

    EXPECT_EQ(VxBrenloUpdate(path.c_str(), 64, kProduct, "0001", 512, 1), -5);
    EXPECT_EQ(platform::lastErrorText(), "open on /dev/ttyUSB63: no such device (not attached?)");
    // The device is present but its port cannot be opened: no port listed, yet not "absent".
    std::array<unsigned short, 256> table{};
    EXPECT_EQ(VxBrenloUpdate_ComTable_PID(0xDE10, table.data()), 0);
    EXPECT_EQ(table[64], 0);
    EXPECT_TRUE(latches(logger).empty());
}

// Nodes an ordinary user may not open: the tty without the dialout group, the USB node without
// the udev rule that gives it to the user.
struct AccessCase {
    const char* name;
    int port;  // ttyUSB<port-1>
    bool tty;  // else the USB node
    int update, reset;
    const char* error;
};
void PrintTo(const AccessCase& c, std::ostream* os) { *os << c.name; }

class NodeAccess : public RealPathFault, public ::testing::WithParamInterface<AccessCase> {};

TEST_P(NodeAccess, DeniedNodeFailsWithItsText) {
    const AccessCase& c = GetParam();
    sim::Logger& logger = bus_.addLogger({.tty = c.port - 1});
    if (c.tty) {
        bus_.denyTtyNode(c.port - 1);
    } else {
        bus_.denyUsbNode(c.port - 1);
    }
    const std::string path = writeImage(makeImage(1));
    forgetFlightLog(c.port);
    const Bytes before = logger.flash();
    {
        WithoutFileOverride asUser;
        EXPECT_EQ(VxBrenloUpdate(path.c_str(), c.port, kProduct, "0001", 512, 1), c.update);
        EXPECT_NE(platform::lastErrorText().find(c.error), std::string::npos)
            << platform::lastErrorText();
        EXPECT_EQ(VxBrenloUpdate_Reset(c.port, 1, 1), c.reset);
    }
    EXPECT_TRUE(latches(logger).empty());
    EXPECT_EQ(logger.flash(), before);
    EXPECT_EQ(logger.mode(), sim::Mode::Application);
}

INSTANTIATE_TEST_SUITE_P(
    Nodes, NodeAccess,
    ::testing::Values(
        AccessCase{"tty", 65, true, -5, -5,
                   "permission denied on /dev/ttyUSB64: add your user to the dialout group"},
        AccessCase{"usb", 66, false, -10, -9, "latch: cannot open the USB device (Access denied"}),
    [](const auto& p) { return std::string(p.param.name); });

struct StringCase {
    const char* name;
    int port;  // ttyUSB<port-1>
    bool product, serial;
    int result;
    const char* log;
};
void PrintTo(const StringCase& c, std::ostream* os) { *os << c.name; }

class BridgeStrings : public RealPathFault, public ::testing::WithParamInterface<StringCase> {};

TEST_P(BridgeStrings, UnreadableStringStopsBeforeTheLatch) {
    const StringCase& c = GetParam();
    Bridge bridge;
    bridge.tty = c.port - 1;
    if (!c.product) bridge.product.reset();
    if (!c.serial) bridge.serial.reset();
    sim::Logger& logger = bus_.addLogger(bridge);
    const std::string path = writeImage(makeImage(1));
    forgetFlightLog(c.port);
    EXPECT_EQ(VxBrenloUpdate(path.c_str(), c.port, kProduct, "0001", 512, 1), c.result);
    EXPECT_EQ(flightLog(c.port), c.log);
    EXPECT_TRUE(latches(logger).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Missing, BridgeStrings,
    ::testing::Values(StringCase{"product", 67, false, true, -6,
                                 "Port Open(9600)\r\nGetDeviceProductString Error"},
                      StringCase{"serial", 68, true, false, -7,
                                 "Port Open(9600)\r\nGetDeviceSerialNumber Error"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(RealPathFault, UnpluggedDuringProgramming) {
    sim::LoggerConfig config;
    config.paced = true;  // programming takes seconds, so the unplug lands inside it
    sim::Logger& logger = bus_.addLogger({.tty = 68}, config);
    const Bytes image = makeImage(64);
    const std::string path = writeImage(image);
    forgetFlightLog(69);

    auto run = std::async(std::launch::async, [&] {
        return VxBrenloUpdate(path.c_str(), 69, kProduct, "0001", 512, 1);
    });
    // Wait until the first block is in the flash.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    for (Bytes flash = logger.flash(); flash.empty() || flash[0] != image[0];
         flash = logger.flash()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "programming never started";
        std::this_thread::sleep_for(5ms);
    }
    bus_.unplug(68);
    ASSERT_EQ(run.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(run.get(), -15);
    const std::string log = flightLog(69);
    EXPECT_NE(log.find("Programming("), std::string::npos) << log;
    EXPECT_EQ(log.find("Success !!"), std::string::npos) << log;
    EXPECT_FALSE(flashHolds(logger, image));

    // Gone from /sys as well: nothing of the product is present any more.
    std::array<unsigned short, 256> table{};
    table.fill(7);
    EXPECT_EQ(VxBrenloUpdate_ComTable_PID(0xDE10, table.data()), -1);
    EXPECT_EQ(table[69], 7);
}

}  // namespace
}  // namespace kelvra::hw::test
