// Per-thread run state that a caller polls while a run is in progress: stage, progress and the
// cancel request. Held in a thread_local record, so nothing is allocated and nothing can fail.
#pragma once

#include <cstdint>

namespace kelvra::engine {

struct RunState {
    std::int32_t stage = 0;
    std::int32_t progress = 0;
    std::int32_t cancelRequested = 0;
};

// Stages in the order the driver enters them.
enum Stage : std::int32_t {
    kStageAccepted = 0,
    kStageEnterMode = 1,
    kStageSync9600 = 2,
    kStageBaudChange = 3,
    kStageSync115200 = 4,
    kStageSignature = 5,
    kStageErase = 6,
    kStageProgram = 7,
    kStageVerify = 8,
    kStageLeaveMode = 9,
    kStageDone = 10,
};

// The calling thread's record, created (zero-filled) on first use. Only the driver calls it.
RunState& AcquireRunState();
// The calling thread's record, or nullptr when this thread never started a run.
RunState* CurrentRunState();

}  // namespace kelvra::engine
