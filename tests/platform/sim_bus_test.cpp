// The platform layer against the simulator's virtual bus: the folder contract both sides rely on.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "platform/bridge.h"
#include "platform/discovery.h"
#include "platform/serial.h"
#include "sim/sim.h"
#include "support.h"

namespace kelvra::platform {
namespace {

using namespace std::chrono_literals;

// Each test gets its own bus with one logger on COM2, and KELVRA_VBUS leads the platform layer to
// it. The tests act through the platform calls and then check what the simulator recorded.
class SimulatedLogger : public ::testing::Test {
protected:
    SimulatedLogger() : env_("KELVRA_VBUS", bus_.dir()) {
        config_.com = 2;
        config_.usb.product = "Tessiv USB";
        config_.usb.serial = "SN-0042";
        logger_ = &bus_.addLogger(config_);
    }
    // The destructor body runs before the members are destroyed, so the port is closed while the
    // bus still exists.
    ~SimulatedLogger() override { serialClose(handle_); }

    int open(std::uint32_t baud) {
        LineSettings s;
        s.baud = baud;
        s.stopBits = 0;
        return serialOpen(2, s, handle_);
    }

    // The simulator takes bytes off its line on its own thread.
    std::vector<sim::TranscriptEntry> waitForEntries(sim::TranscriptEntry::Kind kind) {
        // Polls up to 500 times with 10 ms between tries, about 5 seconds, and returns at the
        // first match; an empty result means that nothing came in time.
        for (int i = 0; i < 500; ++i) {
            std::vector<sim::TranscriptEntry> found;
            for (auto& e : logger_->transcript()) {
                if (e.kind == kind) found.push_back(e);
            }
            if (!found.empty()) return found;
            std::this_thread::sleep_for(10ms);
        }
        return {};
    }

    // Must stay declared before env_, whose initialiser calls bus_.dir(); members are built in
    // declaration order.
    sim::VirtualBus bus_;
    test::EnvVar env_;
    sim::LoggerConfig config_;
    sim::Logger* logger_ = nullptr;
    SerialHandle handle_ = kInvalidHandle;
};

TEST_F(SimulatedLogger, IsFoundOpenedAndIdentified) {
    PortFlags flags{};
    ASSERT_EQ(listUsbPorts(0x0ccf, 0xde10, flags), kDiscoveryOk);
    // Flags count from zero, so COM2 is index 1 and every other entry must be clear.
    for (std::size_t i = 0; i < flags.size(); ++i) EXPECT_EQ(flags[i], i == 1) << i;

    ASSERT_EQ(open(9600), kSerialOk);
    SerialHandle second = kInvalidHandle;
    // The first handle is still open, so a second open of the same port has to be refused.
    EXPECT_EQ(serialOpen(2, LineSettings{}, second), kSerialBusy);

    std::string product, serial;
    EXPECT_EQ(bridgeProductString(handle_, product), 0);
    EXPECT_EQ(product, "Tessiv USB");
    EXPECT_EQ(bridgeSerialNumber(handle_, serial), 0);
    EXPECT_EQ(serial, "SN-0042");
}

TEST_F(SimulatedLogger, SeesOurBytesAtOurLineSpeed) {
    ASSERT_EQ(open(500000), kSerialOk);
    logger_->clearTranscript();
    const std::uint8_t frame[] = {0x01, 0x71, 0x00, 0x00, 0x00, 0x72, 0x00};
    ASSERT_EQ(serialWrite(handle_, frame, sizeof frame, true), 7);
    const auto sent = waitForEntries(sim::TranscriptEntry::Kind::HostToDevice);
    ASSERT_FALSE(sent.empty());
    // Looking only at the first byte holds even if the simulator takes the 7 bytes off the line in
    // several pieces.
    EXPECT_EQ(sent.front().baud, 500000u);
    EXPECT_EQ(sent.front().bytes.front(), 0x01);
}

TEST_F(SimulatedLogger, LatchWritesReachTheBridge) {
    ASSERT_EQ(open(9600), kSerialOk);
    auto latch = openLatchControl(handle_);
    ASSERT_NE(latch, nullptr);
    logger_->clearTranscript();
    // Mask and word differ, so swapping them on the way would show in the checks below.
    EXPECT_EQ(latch->write(0x0003, 0x0002), 0);
    const auto latches = waitForEntries(sim::TranscriptEntry::Kind::Latch);
    ASSERT_EQ(latches.size(), 1u);
    EXPECT_EQ(latches[0].mask, 0x0003);
    EXPECT_EQ(latches[0].word, 0x0002);
}

TEST_F(SimulatedLogger, UnpluggedLoggerFailsReadsAndWrites) {
    ASSERT_EQ(open(9600), kSerialOk);
    // The handle stays open across the unplugging, so the calls below exercise a port that
    // vanishes while in use.
    bus_.unplug(2);
    std::uint8_t buf[4] = {};
    EXPECT_EQ(serialRead(handle_, 5000, buf, sizeof buf, 10), kSerialReadFailed);
    EXPECT_EQ(serialWrite(handle_, buf, sizeof buf, false), kSerialWriteFailed);
    PortFlags flags{};
    EXPECT_EQ(listUsbPorts(0x0ccf, 0xde10, flags), kDiscoveryNoDevice);
}

}  // namespace
}  // namespace kelvra::platform
