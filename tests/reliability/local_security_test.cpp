// Local security of what the libraries leave in shared places: the trace socket's folder outside
// $XDG_RUNTIME_DIR is private to its user; a folder there that is a link, open to others or
// another user's is refused by the monitor and by every sender, never followed.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/hostos/trace_receiver.h"
#include "platform/system.h"
#include "tests/common/scoped.h"

namespace kelvra::reliability {
namespace {

namespace fs = std::filesystem;
using hostos::TraceReceiver;

class TraceFallback : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = platform::traceFallbackFolder();
        ASSERT_EQ(platform::traceAddress(), folder_ + "/Tracelight");
        fs::remove_all(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    // A record sent now reaches `receiver`.
    static bool Reaches(TraceReceiver& receiver) {
        const char record[] = "trace record";
        if (platform::traceSend(record, sizeof record) != static_cast<int>(sizeof record)) {
            return false;
        }
        return receiver.receive(std::chrono::milliseconds(2000)).has_value();
    }

    test::EnvVar noRuntime_{"XDG_RUNTIME_DIR", std::nullopt};
    std::string folder_;
};

TEST_F(TraceFallback, MonitorMakesAPrivateFolderAndRecordsArrive) {
    TraceReceiver receiver;
    ASSERT_EQ(receiver.open(platform::traceAddress()), TraceReceiver::Opened::Ok)
        << receiver.error();
    struct stat st {};
    ASSERT_EQ(::lstat(folder_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::getuid());
    EXPECT_TRUE(Reaches(receiver));
}

// The folder's name taken by someone else first: a link to elsewhere, or a folder others may
// enter. Neither the monitor nor a sender uses it, and nothing lands at the link's target.
TEST_F(TraceFallback, PlantedLinkOrOpenFolderIsRefused) {
    test::TempDir elsewhere("kelvra-planted");
    struct Case {
        const char* name;
        void (*plant)(const std::string& folder, const std::string& target);
    };
    const Case cases[] = {
        {"link",
         [](const std::string& f, const std::string& t) { fs::create_directory_symlink(t, f); }},
        {"open folder",
         [](const std::string& f, const std::string&) {
             fs::create_directory(f);
             fs::permissions(f, fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
         }},
    };
    for (const Case& c : cases) {
        fs::remove_all(folder_);
        c.plant(folder_, elsewhere.str());
        TraceReceiver receiver;
        EXPECT_EQ(receiver.open(platform::traceAddress()), TraceReceiver::Opened::Failed) << c.name;
        EXPECT_FALSE(receiver.error().empty()) << c.name;
        EXPECT_TRUE(fs::is_empty(elsewhere.str())) << c.name;
        const char record[] = "frame dump";
        EXPECT_EQ(platform::traceSend(record, sizeof record), platform::kTraceNoMonitor) << c.name;
        fs::remove(folder_);
    }
}

// Another user's folder (possible to set up only as root): refused the same way.
TEST_F(TraceFallback, AnotherUsersFolderIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
    fs::create_directory(folder_);
    fs::permissions(folder_, fs::perms::owner_all);
    ASSERT_EQ(::chown(folder_.c_str(), 65534, 65534), 0);
    TraceReceiver receiver;
    EXPECT_EQ(receiver.open(platform::traceAddress()), TraceReceiver::Opened::Failed);
    const char record[] = "frame dump";
    EXPECT_EQ(platform::traceSend(record, sizeof record), platform::kTraceNoMonitor);
}

}  // namespace
}  // namespace kelvra::reliability
