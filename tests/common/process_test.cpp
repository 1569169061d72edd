// The tests' child-process runner: arguments reach the program as given, the environment and
// standard input as asked, output of any size comes back, and every way a child ends is told
// apart, a hung one included.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <sstream>
#include <string>

#include "tests/common/process.h"

namespace kelvra::test {
namespace {

using namespace std::chrono_literals;

// printf reuses its format until the arguments run out, so a bar closes each one and the
// boundaries show: the empty last argument gives the second of the two bars at the end. A shell in
// between would have expanded $HOME and stripped the quotes.
TEST(ProcessTest, ArgumentsReachTheProgramAsGivenWithoutAShell) {
    const ProcessResult r =
        run({.program = "printf", .args = {"%s|", "a b", "$HOME", "*", "'q'", ""}});
    EXPECT_EQ(r.exit, 0) << r.describe();
    EXPECT_EQ(r.out, "a b|$HOME|*|'q'||");
}

TEST(ProcessTest, EnvironmentAdditionsRemovalsFolderAndInput) {
    // The nullopt takes HOME out of the copied environment, so the shell falls back to "unset". An
    // empty value would print nothing instead, because the form without a colon tests only whether
    // the variable is set.
    const ProcessResult env = run({.program = "sh",
                                   .args = {"-c", "echo ${KELVRA_T-unset} ${HOME-unset} $(pwd)"},
                                   .env = {{"KELVRA_T", "x y"}, {"HOME", std::nullopt}},
                                   .dir = "/"});
    EXPECT_EQ(env.out, "x y unset /\n");
    // cat ends only at end of file, so this also needs the reader thread to close the pipe once
    // the last input byte is written.
    EXPECT_EQ(run({.program = "cat", .input = "line one\nline two"}).out, "line one\nline two");
    EXPECT_EQ(run({.program = "cat"}).out, "");  // no input: /dev/null, never the test's
}

TEST(ProcessTest, LargeOutputOnBothStreams) {
    // Both sizes are far above what a pipe holds, so the child blocks unless it is read while it
    // runs. The sizes differ so that swapped streams would show.
    const ProcessResult r =
        run({.program = "sh",
             .args = {"-c", "head -c 1048576 /dev/zero; head -c 999999 /dev/zero >&2"}});
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(r.out.size(), 1048576u);
    EXPECT_EQ(r.err.size(), 999999u);
}

// The expected outcome of one command. When a signal ends the child, exit stays -1 and status is
// 128 plus the signal: 128 + 15 = 143 for SIGTERM, 128 + 9 = 137 for SIGKILL.
struct EndCase {
    const char* name;
    Command command;
    int exit, signal, status;
    bool timedOut;
};

class ProcessEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(ProcessEnd, IsToldApart) {
    const EndCase& c = GetParam();
    const ProcessResult r = run(c.command);
    EXPECT_EQ(r.exit, c.exit) << r.describe();
    EXPECT_EQ(r.signal, c.signal) << r.describe();
    EXPECT_EQ(r.status(), c.status);
    EXPECT_EQ(r.timedOut, c.timedOut);
    if (c.timedOut) {
        EXPECT_NE(r.describe().find("time limit"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, ProcessEnd,
    ::testing::Values(
        EndCase{"exit_code", {.program = "sh", .args = {"-c", "exit 3"}}, 3, 0, 3, false},
        EndCase{
            "signal", {.program = "sh", .args = {"-c", "kill -TERM $$"}}, -1, SIGTERM, 143, false},
        EndCase{"hung_child_killed",
                {.program = "sleep", .args = {"60"}, .limit = std::chrono::seconds(1)},
                -1,
                SIGKILL,
                137,
                true}),
    [](const auto& p) { return std::string(p.param.name); });

// What the test ignores or blocks, the child has back at its default.
TEST(ProcessTest, SignalsStartAtTheirDefaults) {
    struct sigaction ignore {
    }, old{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old);
    // An ignored signal and a blocked one are separate states, and both survive exec, so the test
    // sets up one of each: SIGPIPE ignored, SIGTERM blocked.
    sigset_t term, oldMask;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &term, &oldMask);
    // The shell reaches "exit 1" only if the signal did not end it, so a leaked setting shows as
    // exit 1 with signal 0.
    const ProcessResult pipe = run({.program = "sh", .args = {"-c", "kill -PIPE $$; exit 1"}});
    const ProcessResult terminated =
        run({.program = "sh", .args = {"-c", "kill -TERM $$; exit 1"}});
    ::pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    ::sigaction(SIGPIPE, &old, nullptr);
    EXPECT_EQ(pipe.signal, SIGPIPE) << pipe.describe();
    EXPECT_EQ(terminated.signal, SIGTERM) << terminated.describe();
}

TEST(ProcessTest, AMissingProgramSaysSo) {
    // The spawn itself reports the error, so there is no child to reap and no reader thread, and
    // exit keeps its initial -1.
    const ProcessResult r = run({.program = "/nonexistent/program"});
    EXPECT_EQ(r.exit, -1);
    EXPECT_NE(r.describe().find("could not start"), std::string::npos) << r.describe();
}

// Descriptors of the test reach the child only when handed on.
TEST(ProcessTest, OnlyTheDescriptorsHandedOn) {
    // Inheritable, and far above what the shell opens for itself.
    const int opened = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(opened, 0);
    // F_DUPFD returns the lowest free number from 100 up, without close-on-exec, so only the
    // runner's own closing keeps it from the child.
    const int mine = ::fcntl(opened, F_DUPFD, 100);
    ::close(opened);
    ASSERT_GE(mine, 100);
    const auto listed = [](const ProcessResult& r) {
        std::set<std::string> fds;
        std::istringstream in(r.out);
        for (std::string fd; in >> fd;) fds.insert(fd);
        return fds;
    };
    const std::string list = "cd /proc/self/fd && echo *";  // the shell's own descriptors
    const std::set<std::string> plain = listed(run({.program = "sh", .args = {"-c", list}}));
    EXPECT_EQ(plain.count(std::to_string(mine)), 0u);
    // The copy to 7 is made first, then everything from 8 up is closed, which takes the original
    // number away from the child too.
    const std::set<std::string> handed =
        listed(run({.program = "sh", .args = {"-c", list}, .descriptors = {{7, mine}}}));
    EXPECT_EQ(handed.count("7"), 1u);
    ::close(mine);
}

TEST(ProcessTest, BackgroundChildOutputWhileItRunsThenASignal) {
    // exec puts sleep in the shell's place under the same pid, so the SIGINT below reaches the
    // process that holds the pipes.
    Process child({.program = "sh", .args = {"-c", "echo ready; exec sleep 60"}});
    ASSERT_TRUE(child.started());
    EXPECT_TRUE(child.waitForOutput([](const std::string& out) { return out == "ready\n"; }, 30s));
    // Giving up here must neither kill nor reap the child, or the signal that follows would have
    // no target.
    EXPECT_FALSE(child.wait(std::chrono::milliseconds(100)).has_value());  // still running
    child.signal(SIGINT);
    const ProcessResult r = child.wait();
    EXPECT_EQ(r.signal, SIGINT);
    EXPECT_FALSE(r.timedOut);
}

TEST(ProcessTest, RunInChildGivesTheBodysResultAndEndsAHungOne) {
    EXPECT_EQ(runInChild([] { return 7; }).exit, 7);
    // pause returns only after a signal handler has run, so the one-second limit has to end this
    // child.
    const ProcessResult hung = runInChild(
        [] {
            ::pause();
            return 0;
        },
        std::chrono::seconds(1));
    EXPECT_TRUE(hung.timedOut);
    EXPECT_EQ(hung.signal, SIGKILL);
}

}  // namespace
}  // namespace kelvra::test
