// The tests' child processes (see process.h): spawned without a shell, their output read by one
// thread per child so a chatty child never blocks on a full pipe while the test looks elsewhere.
#include "tests/common/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

extern char** environ;

namespace kelvra::test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long the output may still flow after the child ended (a grandchild may hold the pipes).
constexpr auto kDrainLimit = 5s;
constexpr auto kReapStep = 5ms;

void record(int status, ProcessResult& result) {
    if (WIFEXITED(status)) result.exit = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
}

// Waits for `pid` until `deadline`; false when it still runs then.
bool reapBy(pid_t pid, Clock::time_point deadline, ProcessResult& result) {
    int status = 0;
    for (;;) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0 && errno != EINTR) return true;  // not ours to wait for any more
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(kReapStep);
    }
    record(status, result);
    return true;
}

// Waits for `pid` until `deadline`, then kills it; fills in how it ended.
void reap(pid_t pid, Clock::time_point deadline, ProcessResult& result) {
    if (reapBy(pid, deadline, result)) return;
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    record(status, result);
    result.timedOut = true;
}

// The state folder of the programs a test process starts (their update history, a flight log that
// cannot go beside the program): a folder of this test process, removed when it ends, so that no
// test writes into the home of whoever runs the tests.
class StateFolder {
public:
    StateFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kelvra-test-state-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~StateFolder() {
        std::error_code ec;
        // A forked copy of the test that exits leaves the folder to the test.
        if (!path_.empty() && ::getpid() == owner_) std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    pid_t owner_ = ::getpid();
};

std::vector<std::string> environmentFor(const Command& command) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        if (command.env.count(entry.substr(0, entry.find('='))) == 0) env.push_back(entry);
    }
    for (const auto& [name, value] : command.env)
        if (value) env.push_back(name + "=" + *value);
    // A test that chose the folder, or the home, keeps its choice.
    // An empty XDG_STATE_HOME counts as unset, as it does for the programs.
    const char* own = std::getenv("XDG_STATE_HOME");
    if (command.env.count("XDG_STATE_HOME") == 0 && command.env.count("HOME") == 0 &&
        (own == nullptr || *own == '\0')) {
        static const StateFolder state;
        if (!state.path().empty()) {
            std::erase_if(env,
                          [](const std::string& e) { return e.starts_with("XDG_STATE_HOME="); });
            env.push_back("XDG_STATE_HOME=" + state.path());
        }
    }
    return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> list;
    for (auto& s : strings) list.push_back(s.data());
    list.push_back(nullptr);
    return list;
}

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

std::string ProcessResult::describe() const {
    if (!startError.empty()) return "could not start: " + startError;
    std::string text =
        signal != 0 ? "ended by signal " + std::to_string(signal) : "exit " + std::to_string(exit);
    if (timedOut) text = "killed after its time limit (" + text + ")";
    return text;
}

Process::Process(Command command) : command_(std::move(command)) {
    deadline_ = Clock::now() + command_.limit;
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    if ((command_.input && ::pipe2(in, O_CLOEXEC) != 0) || ::pipe2(out, O_CLOEXEC) != 0 ||
        ::pipe2(err, O_CLOEXEC) != 0) {
        result_.startError = std::strerror(errno);
        for (int* fds : {in, out, err}) closeFd(fds[0]), closeFd(fds[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (command_.input) {
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    int highest = 2;
    for (const auto& [child, mine] : command_.descriptors) {
        posix_spawn_file_actions_adddup2(&actions, mine, child);
        highest = std::max(highest, child);
    }
    // Nothing else of the test's (pseudo-terminal masters, sockets, locks) reaches the child.
    posix_spawn_file_actions_addclosefrom_np(&actions, highest + 1);
    if (!command_.dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, command_.dir.c_str());
    // Signals as a program started from a shell has them, whatever the test blocks or ignores.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> argStore{command_.program};
    argStore.insert(argStore.end(), command_.args.begin(), command_.args.end());
    std::vector<std::string> envStore = environmentFor(command_);
    std::vector<char*> argv = pointers(argStore), envp = pointers(envStore);
    const int r = ::posix_spawnp(&pid_, command_.program.c_str(), &actions, &attributes,
                                 argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    closeFd(in[0]);
    closeFd(out[1]);
    closeFd(err[1]);
    if (r != 0) {
        pid_ = -1;
        result_.startError = command_.program + ": " + std::strerror(r);
        closeFd(in[1]);
        closeFd(out[0]);
        closeFd(err[0]);
        return;
    }
    outOpen_ = errOpen_ = true;
    reader_ = std::thread(&Process::pump, this, in[1], out[0], err[0]);
}

Process::~Process() {
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {}
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    if (reader_.joinable()) reader_.join();
}

void Process::pump(int in, int out, int err) {
    // A child that ends without reading its input makes the write fail with EPIPE instead of
    // raising SIGPIPE in the test.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    const std::string input = command_.input.value_or("");
    std::size_t written = 0;
    if (in >= 0 && input.empty()) closeFd(in);
    char buffer[4096];
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stop_ || (out < 0 && err < 0)) break;
        }
        pollfd fds[3] = {{out, POLLIN, 0}, {err, POLLIN, 0}, {in, POLLOUT, 0}};
        if (::poll(fds, 3, 50) <= 0) continue;
        for (int k = 0; k < 2; ++k) {
            if ((fds[k].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            int& fd = k == 0 ? out : err;
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            std::lock_guard<std::mutex> lock(mutex_);
            if (n > 0) {
                (k == 0 ? out_ : err_).append(buffer, static_cast<std::size_t>(n));
            } else {
                closeFd(fd);
                (k == 0 ? outOpen_ : errOpen_) = false;
            }
            changed_.notify_all();
        }
        if (in >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
            const ssize_t n = ::write(in, input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<std::size_t>(n);
            if ((n < 0 && errno != EINTR && errno != EAGAIN) || written == input.size())
                closeFd(in);
        }
    }
    closeFd(in);
    closeFd(out);
    closeFd(err);
    std::lock_guard<std::mutex> lock(mutex_);
    outOpen_ = errOpen_ = false;
    changed_.notify_all();
}

void Process::signal(int number) {
    if (pid_ > 0 && !reaped_) ::kill(pid_, number);
}

bool Process::waitFor(const std::string& text, const bool& open,
                      const std::function<bool(const std::string&)>& done,
                      std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return done(text) || !open; }) && done(text);
}

bool Process::waitForOutput(const std::function<bool(const std::string&)>& done,
                            std::chrono::milliseconds limit) {
    return waitFor(out_, outOpen_, done, limit);
}

bool Process::waitForErrors(const std::function<bool(const std::string&)>& done,
                            std::chrono::milliseconds limit) {
    return waitFor(err_, errOpen_, done, limit);
}

std::string Process::out() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return out_;
}

std::string Process::err() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return err_;
}

std::optional<ProcessResult> Process::wait(std::chrono::milliseconds limit) {
    if (pid_ > 0 && !reaped_) {
        if (!reapBy(pid_, std::min(deadline_, Clock::now() + limit), result_)) {
            if (Clock::now() < deadline_) return std::nullopt;
            return wait();  // the command's own limit passed: killed
        }
        reaped_ = true;
    }
    return wait();
}

ProcessResult Process::wait() {
    if (pid_ > 0 && !reaped_) {
        reap(pid_, deadline_, result_);
        reaped_ = true;
    }
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, kDrainLimit, [&] { return !outOpen_ && !errOpen_; });
        stop_ = true;
    }
    if (reader_.joinable()) reader_.join();
    ProcessResult result = result_;
    result.out = out();
    result.err = err();
    return result;
}

ProcessResult run(Command command) { return Process(std::move(command)).wait(); }

ProcessResult runInChild(const std::function<int()>& body, std::chrono::seconds limit) {
    ProcessResult result;
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) {
        result.startError = std::strerror(errno);
        return result;
    }
    if (child == 0) {
        const int code = body();
        std::fflush(nullptr);
        ::_exit(code);
    }
    reap(child, Clock::now() + limit, result);
    return result;
}

}  // namespace kelvra::test
