// The stop request of the updater: set by a signal handler, taken by the dialog's poll.
#include "app/qt/stop_request.h"

#include <atomic>
#include <csignal>

namespace kelvra::app::qt {
namespace {

std::atomic<bool> g_stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void onStopSignal(int) { RequestStop(); }

}  // namespace

void InstallStopSignals() {
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGTERM, onStopSignal);
#ifdef SIGHUP
    std::signal(SIGHUP, onStopSignal);
#endif
}

void RequestStop() { g_stopRequested.store(true); }

bool TakeStopRequest() { return g_stopRequested.exchange(false); }

}  // namespace kelvra::app::qt
