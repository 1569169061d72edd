// The calling thread's run state and the two exports that poll and cancel it.
#include "engine/run_state.h"

#include "VxBrenloUpdate.h"
#include "common/c_boundary.h"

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

extern "C" {

KELVRA_EXPORT void KELVRA_CALL VxBrenloUpdate_GetStatus(int* stage, int* progress) {
    kelvra::guardedExport([&] {
        const auto* s = kelvra::engine::CurrentRunState();
        if (!s) return;
        if (stage) *stage = s->stage;
        if (progress) *progress = s->progress;
    });
}

KELVRA_EXPORT void KELVRA_CALL VxBrenloUpdate_Cancel(void) {
    kelvra::guardedExport([] {
        if (auto* s = kelvra::engine::CurrentRunState()) s->cancelRequested = 1;
    });
}

}  // extern "C"
