// Runs a program of the build as a child process with extra environment variables and its
// standard output and error captured.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

// Starts a child with two pipes and gathers what it prints into two strings. The waitFor calls add
// to these strings while the child runs; wait() reads the rest until both pipes end and then reaps
// the child. The texts are therefore complete only after wait(), and signals belong before it.
extern char** environ;

namespace kelvra::link::test {

class Process {
public:
    Process(const std::string& program, const std::vector<std::string>& args,
            const std::map<std::string, std::string>& env) {
        std::vector<std::string> argStore{program};
        argStore.insert(argStore.end(), args.begin(), args.end());
        std::vector<std::string> envStore;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry(*e);
            // Drops inherited entries that env replaces, so each of those names occurs once. The
            // name ends at the first '=', as the value may hold more of them.
            if (env.count(entry.substr(0, entry.find('='))) == 0) envStore.push_back(entry);
        }
        for (const auto& [name, value] : env) envStore.push_back(name + "=" + value);
        std::vector<char*> argv, envp;
        for (auto& a : argStore) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : envStore) envp.push_back(e.data());
        envp.push_back(nullptr);

        int out[2], err[2];
        // Close-on-exec keeps these ends out of other children, which would hold the pipe open and
        // delay its end. The dup2 copies on 1 and 2 do not carry the flag and survive the exec.
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        // The argument and environment arrays are built before the fork, so the child only makes
        // system calls. If the exec fails it leaves with 127, without running the parent's exit
        // handlers.
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            ::execve(program.c_str(), argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }
    ~Process() {
        if (pid_ > 0 && !waited_) {
            ::kill(pid_, SIGKILL);
            wait();
        }
        if (out_ >= 0) ::close(out_);
        if (err_ >= 0) ::close(err_);
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    void signal(int number) { ::kill(pid_, number); }

    // Waits for the end (collecting its output); the exit code, or -1 when it did not exit.
    int wait() {
        // Comes before waitpid: a child blocked on a full pipe would never exit.
        drain();
        int status = 0;
        ::waitpid(pid_, &status, 0);
        waited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Collects standard output (or error) while the program runs until `done` holds for what came
    // so far, or `limit` passes without that; true when it holds.
    template <typename Done>
    bool waitForOutput(Done done, std::chrono::milliseconds limit) {
        return waitFor(out_, outText_, done, limit);
    }
    template <typename Done>
    bool waitForErrors(Done done, std::chrono::milliseconds limit) {
        return waitFor(err_, errText_, done, limit);
    }
    const std::string& out() const { return outText_; }
    const std::string& err() const { return errText_; }

private:
    template <typename Done>
    bool waitFor(int& fd, std::string& text, Done done, std::chrono::milliseconds limit) {
        // One deadline for the whole wait, however many chunks arrive.
        const auto giveUp = std::chrono::steady_clock::now() + limit;
        // Tested before reading, so text collected earlier counts, and so does the last chunk
        // before the pipe ends.
        while (!done(text)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                giveUp - std::chrono::steady_clock::now());
            // A negative timeout would make poll wait forever.
            if (left.count() <= 0 || fd < 0) return false;
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            // fd refers to out_ or err_, so the -1 stored here tells later calls that this pipe
            // has ended.
            if (!readFrom(p, fd, text)) fd = closeFd(fd);
        }
        return true;
    }
    void drain() {
        bool outOpen = true, errOpen = true;
        while (outOpen || errOpen) {
            // poll ignores negative descriptors, so a pipe that has ended no longer wakes the
            // loop.
            pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
            if (::poll(fds, 2, 30000) <= 0) break;  // only a hang gets here
            outOpen = outOpen && readFrom(fds[0], out_, outText_);
            errOpen = errOpen && readFrom(fds[1], err_, errText_);
            if (!outOpen) out_ = closeFd(out_);
            if (!errOpen) err_ = closeFd(err_);
        }
    }
    static bool readFrom(const pollfd& p, int fd, std::string& text) {
        if (fd < 0) return false;
        // A hang-up can come with unread data, so reading goes on until read() reports the end.
        if ((p.revents & (POLLIN | POLLHUP)) == 0) return true;
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return false;
        text.append(buffer, static_cast<std::size_t>(n));
        return true;
    }
    static int closeFd(int fd) {
        if (fd >= 0) ::close(fd);
        return -1;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    bool waited_ = false;
    std::string outText_;
    std::string errText_;
};

}  // namespace kelvra::link::test
