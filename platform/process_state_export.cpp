// The holder's export of the process's state table (process_state.h). Built into
// libKelvraPlatform.so and KelvraPlatform.dll only: the holder's own items, with the recording
// and the receive queues its system keeps.
#include "platform/process_state.h"

extern "C" KELVRA_EXPORT const kelvra::platform::detail::ProcessState* KELVRA_CALL
KelvraPlatform_ProcessState(void) {
    using namespace kelvra::platform::detail;
    static const ProcessState held = [] {
        ProcessState state = ownProcessState();
        state.recorder = heldRecorderCalls();
        state.receiveQueues = heldReceiveQueueCalls();
        return state;
    }();
    return &held;
}
