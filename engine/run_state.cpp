// The calling thread's run state, which the status and cancel exports reach.
#include "engine/run_state.h"

namespace kelvra::engine {
namespace {

// Keeps one record per thread, which the driver fills and the exports read or flag.
// AcquireRunState must come first on a thread; until then CurrentRunState gives nullptr and both
// exports do nothing.
struct Slot {
    bool present = false;
    RunState state;
};
thread_local Slot tSlot;

}  // namespace

RunState& AcquireRunState() {
    // Only the first call clears the record; later calls return it with the previous values,
    // cancelRequested included.
    if (!tSlot.present) {
        tSlot.state = RunState{};
        tSlot.present = true;
    }
    return tSlot.state;
}

RunState* CurrentRunState() { return tSlot.present ? &tSlot.state : nullptr; }

}  // namespace kelvra::engine
