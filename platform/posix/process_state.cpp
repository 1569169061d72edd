// The layer's per-process state on POSIX. The layer is linked into each library, but a thread's
// pump hook, last error text, session recording and trace request must be one per process:
// libKelvraPlatform.so holds them, and every copy of the layer reaches them through its C exports,
// as the copies inside the Windows DLLs reach KelvraPlatform.dll's. The hook a GUI thread sets is
// the whole pump; without one, pumping does nothing.
#include "KelvraPlatform.h"
#include "platform/detail.h"
#include "platform/last_error.h"
#include "platform/posix/shared_state.h"
#include "platform/system.h"

namespace kelvra::platform {
namespace {

detail::PumpHook processPumpHook() {
    detail::PumpHook hook;
    KelvraPlatform_GetMessagePump(&hook.function, &hook.context);
    return hook;
}

}  // namespace

bool hasMessagePump() { return processPumpHook().function != nullptr; }

void requestTrace(bool on) { KelvraPlatform_TraceRequest()->store(on); }
bool traceRequested() { return KelvraPlatform_TraceRequest()->load(); }

void pumpMessages() {
    const detail::PumpHook hook = processPumpHook();
    if (hook.function) hook.function(hook.context);
}

namespace detail {

const LastErrorCalls& processLastErrorCalls() { return *KelvraPlatform_LastErrorCalls(); }

const RecorderCalls& processRecorderCalls() { return *KelvraPlatform_RecorderCalls(); }

const ReceiveQueueCalls& receiveQueues() {
    static const ReceiveQueueCalls& calls = *KelvraPlatform_ReceiveQueueCalls();
    return calls;
}

}  // namespace detail
}  // namespace kelvra::platform
