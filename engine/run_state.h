// Per-thread run state that a caller polls while a run is in progress: stage, progress and the
// cancel request. Held in a thread_local record, so nothing is allocated and nothing can fail.
#pragma once

#include <cstdint>

#include "VxBrenloUpdate.h"

namespace kelvra::engine {

struct RunState {
    std::int32_t stage = 0;
    std::int32_t progress = 0;
    std::int32_t cancelRequested = 0;
};

// Stages in the order the driver enters them, as the public header numbers them.
enum Stage : std::int32_t {
    kStageAccepted = VXBRENLOUPDATE_STAGE_ACCEPTED,
    kStageEnterMode = VXBRENLOUPDATE_STAGE_ENTER_MODE,
    kStageSync9600 = VXBRENLOUPDATE_STAGE_SYNC_9600,
    kStageBaudChange = VXBRENLOUPDATE_STAGE_BAUD_CHANGE,
    kStageSync115200 = VXBRENLOUPDATE_STAGE_SYNC_115200,
    kStageSignature = VXBRENLOUPDATE_STAGE_SIGNATURE,
    kStageErase = VXBRENLOUPDATE_STAGE_ERASE,
    kStageProgram = VXBRENLOUPDATE_STAGE_PROGRAM,
    kStageVerify = VXBRENLOUPDATE_STAGE_VERIFY,
    kStageLeaveMode = VXBRENLOUPDATE_STAGE_LEAVE_MODE,
    kStageDone = VXBRENLOUPDATE_STAGE_DONE,
};

// The calling thread's record, created (zero-filled) on first use. Only the driver calls it.
RunState& AcquireRunState();
// The calling thread's record, or nullptr when this thread never started a run.
RunState* CurrentRunState();

}  // namespace kelvra::engine
