// Failures that the simulator cannot cause: batch requests whose sending fails (the link's flush
// refuses) and an accumulation buffer that cannot be allocated. Runs the command layer directly
// with the transport's link functions replaced.
#include <sys/resource.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include "devicecom/codes.h"
#include "devicecom/operations.h"
#include "devicelink/codes.h"
#include "devicelink/link_ops.h"
#include "tests/devicecom/support.h"

namespace kelvra::com::test {
namespace {

// Makes a chosen number of flushes fail and watches how downloads and ordinary commands cope.
// SetUp identifies a logger on COM 3 over the real link, then installs a copy of the link
// functions whose flush is FlakyFlush. A test sets this counter, calls the command layer, and
// judges by the return code, the destination buffer and the logger's transcript.
std::atomic<int> g_failingFlushes{0};

// Returning 0 is the failure. The real flush is not called then, so a failed send leaves no frame
// in the transcript.
int FlakyFlush(unsigned int handle, int selector) {
    if (g_failingFlushes.load() > 0) {
        --g_failingFlushes;
        return 0;
    }
    return link::RealLinkOps().flush(handle, selector);
}

sim::LoggerConfig Logger() {
    sim::LoggerConfig config;
    config.com = 3;
    config.deviceId = 0x00D3D3D3;
    return config;
}

class SendFailures : public ::testing::Test {
protected:
    void SetUp() override {
        logger_ = &LoggerAt(Logger());
        Fresh(*logger_);
        std::uint32_t id = 0;
        std::uint16_t model = 0;
        ASSERT_EQ(GetConctDevice(Logger().com, &id, &model), 0);
        id_ = id;
        logger_->clearTranscript();
        // Replaced only after GetConctDevice, so identification runs on the real functions.
        // Starting from a copy keeps all the others real.
        ops_ = link::RealLinkOps();
        ops_.flush = FlakyFlush;
        link::SetLinkOpsForTest(&ops_);
    }
    // The link layer holds the address of ops_, which dies with this fixture, so it must be given
    // another pointer before that.
    void TearDown() override {
        g_failingFlushes = 0;
        link::SetLinkOpsForTest(nullptr);
    }
    std::size_t DownloadRequests() const {
        std::size_t n = 0;
        for (const auto& r : RequestsTo(*logger_)) n += r.command == 0x21;
        return n;
    }
    sim::Logger* logger_ = nullptr;
    std::uint32_t id_ = 0;
    link::LinkOps ops_{};
};

// Four is the limit for a batch request: after three failures, as the next test shows, the
// download still goes on.
TEST_F(SendFailures, FourConsecutiveFailuresGiveMinus4) {
    g_failingFlushes = 4;
    CanaryBuffer destination(3000, 0x12);
    EXPECT_EQ(DownloadRecData(id_, 3000, 2, destination.data()), link::kSendFailed);
    EXPECT_EQ(DownloadRequests(), 0u);
    EXPECT_EQ(destination.contents(), std::vector<std::uint8_t>(3000, 0x12));
    std::uint32_t total = 1, received = 1;
    EXPECT_EQ(GetDlRcvStatus(id_, &total, &received), VXKELVRACOM_NO_DOWNLOAD);
}

TEST_F(SendFailures, ThreeFailuresThenSuccessGoesOn) {
    g_failingFlushes = 3;
    CanaryBuffer destination(3000);
    // The result is 66 more than the 3000 bytes asked for, but only 3000 may reach the
    // destination; the canary shows that nothing went beyond.
    EXPECT_EQ(DownloadRecData(id_, 3000, 2, destination.data()), 3066);
    const auto data = logger_->recordedData();
    EXPECT_EQ(destination.contents(), std::vector<std::uint8_t>(data.begin(), data.begin() + 3000));
    EXPECT_TRUE(destination.canaryIntact());
    const auto requests = RequestsTo(*logger_);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].subCode, 0);
    EXPECT_EQ(requests[1].subCode, 6);
}

TEST_F(SendFailures, CancelIsHonouredAfterAFailedSend) {
    g_failingFlushes = 1;
    ASSERT_EQ(CancelDownload(id_), 0);
    // A cancel made before the start is cleared by it; one made while the download runs (here:
    // in the pause after the failed send) is honoured before the request is sent again.
    std::thread canceller([this] {
        std::uint32_t total = 0, received = 0;
        // The limit lets the thread end, and join return, even if the download is never seen
        // running.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (GetDlRcvStatus(id_, &total, &received) != 0 &&
               std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        CancelDownload(id_);
    });
    CanaryBuffer destination(3000);
    const int rc = DownloadRecData(id_, 3000, 2, destination.data());
    canceller.join();
    EXPECT_EQ(rc, VXKELVRACOM_CANCELLED);
    EXPECT_EQ(DownloadRequests(), 0u);
}

// One failure is enough here, as an ordinary command is not sent again. NothingSent looks at raw
// bytes, so even a wake-up byte would fail it.
TEST_F(SendFailures, FailedSendOfOrdinaryCommandIsMinus4) {
    g_failingFlushes = 1;
    std::uint8_t name[8] = {};
    EXPECT_EQ(GetDeviceName(id_, name), link::kSendFailed);
    EXPECT_TRUE(NothingSent(*logger_));
}

TEST_F(SendFailures, UnallocatableBufferIsMinus32) {
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &old), 0);
    std::size_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    rlimit tight = old;
    // Leaves 256 MiB above the current size, counted in pages of 4096 bytes, while the download
    // asks for 0x60000000 bytes, 1.5 GiB. Only the soft limit drops, so the process may raise it
    // again.
    tight.rlim_cur = static_cast<rlim_t>(pages) * 4096 + (256u << 20);
    ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
    std::uint8_t destination[16] = {};
    const int rc = DownloadRecData(id_, 0x60000000u, 2, destination);
    // Restored before any check, since the limit binds the whole process, GoogleTest included.
    setrlimit(RLIMIT_AS, &old);
    EXPECT_EQ(rc, VXKELVRACOM_NO_MEMORY);
    EXPECT_EQ(DownloadRequests(), 0u);
    // The port was closed again: the next command opens it.
    std::uint8_t name[8] = {};
    EXPECT_EQ(GetDeviceName(id_, name), 0);
}

}  // namespace
}  // namespace kelvra::com::test
