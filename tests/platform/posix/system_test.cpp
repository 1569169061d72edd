// Process services: message pump hook, folders, ticks and the trace socket.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "KelvraPlatform.h"
#include "platform/system.h"
#include "tests/platform/support.h"

namespace kelvra::platform {
namespace {

using test::EnvVar;
using test::TempDir;
namespace fs = test::fs;

// The context must point to an int that outlives the registration, because each pump call writes
// through it.
void addOne(void* context) { ++*static_cast<int*>(context); }

// The hook is set from the test's own thread and counted there: two pumps give 2, and a pump from
// a second thread must leave it at 2.
TEST(MessagePump, BelongsToTheThreadThatSetIt) {
    int calls = 0;
    pumpMessages();  // none set: nothing happens
    KelvraPlatform_SetMessagePump(addOne, &calls);
    pumpMessages();
    pumpMessages();
    EXPECT_EQ(calls, 2);

    // Joining before the check means the other thread has finished, so calls is read without a
    // race.
    std::thread other([] { pumpMessages(); });  // no pump of its own
    other.join();
    EXPECT_EQ(calls, 2);

    // A null hook unregisters addOne before calls goes out of scope; a later pump on this thread
    // would otherwise write to a dead local.
    KelvraPlatform_SetMessagePump(nullptr, nullptr);
    pumpMessages();
    EXPECT_EQ(calls, 2);
}

TEST(MessagePump, RunsThroughoutASleepThatKeepsItsLength) {
    int calls = 0;
    KelvraPlatform_SetMessagePump(addOne, &calls);
    EXPECT_TRUE(hasMessagePump());
    const auto start = std::chrono::steady_clock::now();
    sleepMs(200);
    // The limit sits 5 ms below the requested 200 ms, so slightly coarse timing passes while a
    // sleep cut short by pumping does not.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(195));
    EXPECT_GE(calls, 3);  // every kPumpInterval; loose, the machine may be loaded
    KelvraPlatform_SetMessagePump(nullptr, nullptr);
    EXPECT_FALSE(hasMessagePump());
    // Pumps of the long sleep are dropped from the count, so anything above 0 now would come from
    // a hook that survived its removal.
    calls = 0;
    sleepMs(30);
    EXPECT_EQ(calls, 0);
}

TEST(Folders, HostProgramDirHoldsThisProgram) {
    const std::string dir = hostProgramDir();
    // Stops the test here on an empty result, since back() on an empty string is undefined.
    ASSERT_FALSE(dir.empty());
    EXPECT_NE(dir.back(), '/');
    // Ties the test to the program's file name: the test binary has to be built as platform_tests.
    EXPECT_TRUE(fs::exists(fs::path(dir) / "platform_tests"));
}

TEST(Folders, UserStateDirIsMadeOnDemand) {
    TempDir tmp;
    {
        // Neither state nor state/kelvra exists in the new temporary folder, so finding the
        // directory afterwards shows that the call made both levels.
        EnvVar state("XDG_STATE_HOME", (tmp.path() / "state").string());
        EXPECT_EQ(userStateDir(), (tmp.path() / "state/kelvra").string());
        EXPECT_TRUE(fs::is_directory(tmp.path() / "state/kelvra"));
    }
    {
        // The variable has to be unset, not just left alone: a value from the runner's environment
        // would win over HOME.
        EnvVar state("XDG_STATE_HOME", std::nullopt);
        EnvVar home("HOME", (tmp.path() / "home").string());
        EXPECT_EQ(userStateDir(), (tmp.path() / "home/.local/state/kelvra").string());
        EXPECT_TRUE(fs::is_directory(tmp.path() / "home/.local/state/kelvra"));
    }
    {
        // A regular file where the folder should be: no folder to give.
        test::writeFile(tmp.path() / "blocked", "x");
        // A path below a regular file cannot be created even by root, which a folder without write
        // permission would not guarantee.
        EnvVar state("XDG_STATE_HOME", (tmp.path() / "blocked").string());
        EXPECT_EQ(userStateDir(), "");
    }
}

// Run files of an installed program stay out of the system's folders, also for root.
TEST(Folders, SystemFoldersAreTheInstalledOnes) {
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/usr/lib/kelvra/flashmere", "/bin",
                            "/sbin", "/lib/x86_64-linux-gnu", "/lib64", "/usr/../usr/bin"}) {
        EXPECT_TRUE(isSystemFolder(dir)) << dir;
    }
    // Near misses: /srv/usr/bin has usr further down, while /library and /usrx/bin merely begin
    // with the letters of a system folder, so matching has to go by whole path components from the
    // root.
    for (const char* dir : {"/home/ann/kelvra/build/bin", "/tmp/x", "/opt/ci/kelvra/build/bin",
                            "/srv/usr/bin", "/", "", "relative/usr", "/library", "/usrx/bin"}) {
        EXPECT_FALSE(isSystemFolder(dir)) << dir;
    }
}

TEST(Ticks, AdvanceAcrossASleep) {
    // Example of a wrap: with before at 4294967288 and a later tick of 12, the 32-bit difference
    // is 20, although the plain numbers seem to run backwards.
    const std::uint32_t before = tickMs();
    sleepMs(20);
    // Unsigned difference: correct across the 2^32 wrap too.
    EXPECT_GE(static_cast<std::uint32_t>(tickMs() - before), 20u);
}

TEST(TraceSocket, PathFollowsTheRuntimeDir) {
    {
        EnvVar runtime("XDG_RUNTIME_DIR", "/run/user/4242");
        EXPECT_EQ(traceAddress(), "/run/user/4242/Tracelight");
    }
    // Without the variable the path contains the user id, so users sharing /tmp get different
    // addresses; id 1000 gives /tmp/Tracelight-1000/Tracelight.
    EnvVar runtime("XDG_RUNTIME_DIR", std::nullopt);
    EXPECT_EQ(traceAddress(), "/tmp/Tracelight-" + std::to_string(::getuid()) + "/Tracelight");
}

TEST(TraceSocket, DatagramsReachAListenerAndFailWithoutOne) {
    TempDir tmp;
    EnvVar runtime("XDG_RUNTIME_DIR", tmp.str());
    // The array holds 16 bytes: 13 of text, two control bytes and the terminating zero, which
    // sizeof includes and the listener must receive too.
    const char record[] = "trace record \x01\x02";
    EXPECT_EQ(traceSend(record, sizeof record), kTraceNoMonitor);  // nobody listens yet

    const int listener = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::strcpy(sa.sun_path, traceAddress().c_str());
    // Binding creates the socket file at the address traceSend uses, so from here on there is a
    // listener.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);

    EXPECT_EQ(traceSend(record, sizeof record), static_cast<int>(sizeof record));
    char got[64] = {};
    // A datagram arrives whole or not at all, so one recv must return all 16 bytes; MSG_DONTWAIT
    // turns a lost record into a failed check instead of a hang.
    EXPECT_EQ(::recv(listener, got, sizeof got, MSG_DONTWAIT), static_cast<ssize_t>(sizeof record));
    EXPECT_EQ(std::memcmp(got, record, sizeof record), 0);
    ::close(listener);
}

TEST(TraceSocket, AFullListenerDoesNotBlockTheSender) {
    TempDir tmp;
    EnvVar runtime("XDG_RUNTIME_DIR", tmp.str());
    const int listener = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::strcpy(sa.sun_path, traceAddress().c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    // Nobody reads: the queue fills and further records are refused as "busy", not waited on,
    // so the sender can tell a full monitor from an absent one.
    const std::vector<char> record(296, 'r');
    int refused = 0;
    // The loop ends at the first refusal; 2000 records without one leave refused at 0 and fail the
    // check below.
    for (int i = 0; i < 2000 && refused == 0; ++i) {
        const int sent = traceSend(record.data(), record.size());
        if (sent < 0) {
            ++refused;
            EXPECT_EQ(sent, kTraceMonitorBusy);
        }
    }
    EXPECT_EQ(refused, 1);
    ::close(listener);
    // The socket file stays behind with nobody bound: that is no monitor.
    EXPECT_EQ(traceSend(record.data(), record.size()), kTraceNoMonitor);
}

}  // namespace
}  // namespace kelvra::platform
