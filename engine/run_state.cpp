#include "engine/run_state.h"

#include "VxBrenloUpdate.h"

namespace kelvra::engine {
namespace {

struct Slot {
    bool present = false;
    RunState state;
};
thread_local Slot tSlot;

}  // namespace

RunState& AcquireRunState() {
    if (!tSlot.present) {
        tSlot.state = RunState{};
        tSlot.present = true;
    }
    return tSlot.state;
}

RunState* CurrentRunState() { return tSlot.present ? &tSlot.state : nullptr; }

}  // namespace kelvra::engine

using kelvra::engine::CurrentRunState;

KELVRA_EXTERN_C KELVRA_EXPORT void KELVRA_CALL VxBrenloUpdate_GetStatus(int* stage, int* progress) {
    const auto* s = CurrentRunState();
    if (!s) return;
    if (stage) *stage = s->stage;
    if (progress) *progress = s->progress;
}

KELVRA_EXTERN_C KELVRA_EXPORT void KELVRA_CALL VxBrenloUpdate_Cancel(void) {
    if (auto* s = CurrentRunState()) s->cancelRequested = 1;
}
