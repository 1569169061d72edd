// Runs a program as a child of the test, as a user or a script would: its arguments as a list
// (no shell in between), the test's environment with additions, standard input from a string,
// standard output and error captured, the exit code or the signal that ended it. A generous time
// limit ends a hung child: it is killed, and the outcome says so.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kelvra::test {

// Far above any run a test waits for, and below the 300 s ctest time-out of the tests with the
// longest runs, so a hung child is named as such; a test may give a shorter limit.
inline constexpr std::chrono::seconds kChildLimit{240};

struct Command {
    std::string program{};  // a path, or a name looked up in PATH
    std::vector<std::string> args{};
    std::map<std::string, std::optional<std::string>> env{};  // set, or with nullopt removed
    std::filesystem::path dir{};                              // working folder; empty: the test's
    std::optional<std::string> input{};                       // standard input; none: /dev/null
    std::map<int, int> descriptors{};  // the child's descriptor n is the test's descriptor m
    std::chrono::seconds limit = kChildLimit;
};

struct ProcessResult {
    int exit = -1;          // exit code; -1 when a signal ended the child or it never started
    int signal = 0;         // the signal that ended it
    bool timedOut = false;  // the limit passed: the child was killed
    std::string out, err;
    std::string startError;  // why the child never started
    // The shell's figure: the exit code, or 128 + the signal.
    int status() const { return signal != 0 ? 128 + signal : exit; }
    // "exit 3", "ended by signal 15", "killed after the 240 s limit", ... for failure messages.
    std::string describe() const;
};

// A child running alongside the test.
class Process {
public:
    explicit Process(Command command);
    ~Process();  // a child still running is killed
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    void signal(int number);
    // Waits until `done` holds for the standard output (or error) so far; false when the child
    // closed it or `limit` passed first.
    bool waitForOutput(const std::function<bool(const std::string&)>& done,
                       std::chrono::milliseconds limit);
    bool waitForErrors(const std::function<bool(const std::string&)>& done,
                       std::chrono::milliseconds limit);
    std::string out() const;
    std::string err() const;
    // Waits for the end, at most the command's limit from the start (then the child is killed).
    ProcessResult wait();
    // The same, but gives up after `limit` and leaves the child running (nullopt).
    std::optional<ProcessResult> wait(std::chrono::milliseconds limit);

private:
    bool waitFor(const std::string& text, const bool& open,
                 const std::function<bool(const std::string&)>& done,
                 std::chrono::milliseconds limit);
    void pump(int in, int out, int err);

    Command command_;
    std::chrono::steady_clock::time_point deadline_;
    pid_t pid_ = -1;
    bool reaped_ = false;
    ProcessResult result_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string out_, err_;
    bool outOpen_ = false, errOpen_ = false, stop_ = false;
    std::thread reader_;
};

// Starts `command` and waits for its end.
ProcessResult run(Command command);

// Runs `body` in a forked copy of the test (e.g. under another user id); its return value is the
// child's exit code. Its output goes where the test's goes.
ProcessResult runInChild(const std::function<int()>& body,
                         std::chrono::seconds limit = kChildLimit);

}  // namespace kelvra::test
