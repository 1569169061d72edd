// A logger that vanishes in the middle of a mode switch or a download (its line hangs up, its
// `usb` and `bridge` disappear) and comes back: the call ends promptly with a failure code,
// keeps nothing open, the next discovery does not list the logger, and once it is plugged in
// again everything works as before.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "KelvraUpdate.h"
#include "VxBrenloUsbSerialEx.h"
#include "VxKelvraCom.h"
#include "sim/sim.h"

namespace kelvra::reliability {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr int kCom = 61;
constexpr unsigned kDeviceId = 0x00D0D0D0;

class Unplug : public ::testing::Test {
protected:
    void SetUp() override {
        bus_.exportEnv();
        sim::LoggerConfig config;
        config.com = kCom;
        config.deviceId = kDeviceId;
        config.recordedBytes = 400 * 1022;
        config.paced = true;  // a download long enough to pull the plug in its middle
        logger_ = &bus_.addLogger(config);
    }

    bool Listed() {
        std::vector<unsigned char> flags(256, 0);
        VxKelvraCom_IsConnect(flags.data(), 256);
        return flags[kCom - 1] != 0;  // entry i is COM i+1
    }
    int OpenNow() {
        unsigned handle = 0;
        const int r = VxBrenloUsbSerialEx_OpenComm(kCom, 4096, 4096, 500000, &handle);
        if (r == 0) VxBrenloUsbSerialEx_CloseComm(handle);
        return r;
    }
    // Pulls the plug from another thread once `ready` says the call is under way.
    template <typename Ready>
    std::thread PullWhen(Ready ready) {
        return std::thread([this, ready] {
            const auto deadline = Clock::now() + 10s;
            while (!ready() && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
            pulledAt_ = Clock::now();
            bus_.unplug(kCom);
        });
    }
    bool HostSent() {
        for (const auto& e : logger_->transcript()) {
            if (e.kind == sim::TranscriptEntry::Kind::HostToDevice) return true;
        }
        return false;
    }

    sim::VirtualBus bus_;
    sim::Logger* logger_ = nullptr;
    Clock::time_point pulledAt_{};
};

TEST_F(Unplug, DuringModeSwitch) {
    ASSERT_TRUE(Listed());
    logger_->clearTranscript();
    // The logger hears the request and is gone before it answers.
    logger_->setAnswerFaults({{0x70, sim::AnswerFault::Kind::Silence, 0, -1}});
    std::thread puller = PullWhen([this] { return HostSent(); });
    const int result = KelvraUpdate_CheckModeIn(kCom);
    const auto ended = Clock::now();
    puller.join();
    EXPECT_LT(result, 0);
    EXPECT_LT(ended - pulledAt_, 3s);
    EXPECT_EQ(OpenNow(), -4);  // no such port any more
    EXPECT_FALSE(Listed());

    bus_.replug(kCom);
    EXPECT_EQ(OpenNow(), 0);
    EXPECT_TRUE(Listed());
    EXPECT_EQ(KelvraUpdate_CheckModeIn(kCom), 0);
    EXPECT_EQ(KelvraUpdate_CheckModeOut(kCom), 0);
}

TEST_F(Unplug, DuringDownload) {
    unsigned id = 0;
    unsigned short model = 0;
    ASSERT_EQ(VxKelvraCom_GetConctDevice(kCom, &id, &model), 0);
    const unsigned total = 400 * 1022;
    std::vector<unsigned char> data(total, 0xEE);
    std::thread puller = PullWhen([&] {
        unsigned t = 0, received = 0;
        return VxKelvraCom_GetDlRcvStatus(kDeviceId, &t, &received) == 0 && received > 20000;
    });
    const int result = VxKelvraCom_DownloadRecData(kDeviceId, total, 8, data.data());
    const auto ended = Clock::now();
    puller.join();
    EXPECT_LT(result, 0);
    EXPECT_LT(ended - pulledAt_, 3s);
    EXPECT_EQ(data, std::vector<unsigned char>(total, 0xEE));  // nothing written on failure
    unsigned t = 1, received = 1;
    EXPECT_EQ(VxKelvraCom_GetDlRcvStatus(kDeviceId, &t, &received), -33);
    EXPECT_EQ(OpenNow(), -4);
    EXPECT_FALSE(Listed());

    sim::Logger& back = bus_.replug(kCom);
    ASSERT_EQ(VxKelvraCom_GetConctDevice(kCom, &id, &model), 0);
    EXPECT_EQ(VxKelvraCom_DownloadRecData(kDeviceId, 3000, 8, data.data()), 3066);
    const auto recorded = back.recordedData();
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 3000, recorded.begin()));
}

}  // namespace
}  // namespace kelvra::reliability
