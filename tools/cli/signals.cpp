// Stop requests: every signal that means "stop" asks for the same safe cancel, which the running
// operation reads through interrupted(); waits that no signal interrupts are run aside so that
// one still ends them.
#include "tools/cli/signals.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "tools/cli/codes.h"
#include "tools/cli/output.h"

namespace kelvra::cli {
namespace {

std::atomic<int> g_interrupts{0};

// How often a wait that a person may end with Ctrl-C looks whether it was asked to.
constexpr std::chrono::milliseconds kStopLook{100};

// Ctrl-C (Ctrl-Break too), a closed terminal or session (SIGHUP) and SIGTERM all ask for the same
// safe cancel. Only a second Ctrl-C ends the program at once: a person insisting, not a hang-up
// that may come along with other signals while the flash is being written.
void onInterrupt(int signal) {
    const int before = g_interrupts.fetch_add(1);
    if (before >= 1 && signal == SIGINT) std::_Exit(kExitInterrupted);
}

}  // namespace

void installInterruptHandler() {
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
#ifdef SIGHUP
    std::signal(SIGHUP, onInterrupt);
#endif
#ifdef SIGBREAK
    // Ctrl-Break in a Windows console: by default it ends the program, in the middle of a write.
    std::signal(SIGBREAK, onInterrupt);
#endif
#ifdef SIGPIPE
    // A closed output is an error of the write (then ignored), never the end of the program.
    std::signal(SIGPIPE, SIG_IGN);
#endif
#ifdef SIGXFSZ
    // Nor is a file grown past the size limit (ulimit -f): the write fails and says so.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
}

bool interrupted() { return g_interrupts.load() > 0; }

bool untilDoneOrStopped(std::function<void()> work, const std::string& waiting) {
    struct State {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
    };
    const auto state = std::make_shared<State>();
    std::thread([state, work = std::move(work)] {
        work();
        const std::lock_guard<std::mutex> lock(state->mutex);
        state->finished = true;
        state->done.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(state->mutex);
    for (bool said = waiting.empty();
         !state->done.wait_for(lock, kStopLook, [&] { return state->finished; }); said = true) {
        if (interrupted()) return false;
        if (!said) out().info(waiting);
    }
    return true;
}

}  // namespace kelvra::cli
