// How every module's copy of the layer reads and writes the per-process items: through the
// process's state table (process_state.h), the same on every system.
#include "platform/process_state.h"

#include "platform/detail.h"
#include "platform/last_error.h"
#include "platform/recorder.h"
#include "platform/system.h"

namespace kelvra::platform {
namespace detail {

const ProcessState& processState() {
    const ProcessState* held = findProcessState();
    // A holder of another layout is not read: its fields may mean something else.
    if (held == nullptr || held->version != kProcessStateVersion ||
        held->size < sizeof(ProcessState))
        return ownProcessState();
    return *held;
}

PumpHook threadPumpHook() {
    PumpHook hook;
    processState().getPump(&hook.function, &hook.context);
    return hook;
}

const LastErrorCalls& processLastErrorCalls() { return *processState().lastError; }

const RecorderCalls& processRecorderCalls() { return *processState().recorder; }

}  // namespace detail

void requestTrace(bool on) { detail::processState().traceRequest->store(on); }
bool traceRequested() { return detail::processState().traceRequest->load(); }

}  // namespace kelvra::platform
