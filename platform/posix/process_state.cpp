// The layer's per-process state on POSIX: it is one shared library here, so its own pump hook and
// last error record are the process's. The hook a GUI thread sets is the whole pump; without one,
// pumping does nothing.
#include "platform/detail.h"
#include "platform/last_error.h"
#include "platform/system.h"

namespace kelvra::platform {

bool hasMessagePump() { return detail::threadPumpHook().function != nullptr; }

void pumpMessages() {
    const detail::PumpHook pump = detail::threadPumpHook();
    if (pump.function) pump.function(pump.context);
}

namespace detail {

const LastErrorCalls& processLastErrorCalls() { return localLastErrorCalls(); }

}  // namespace detail
}  // namespace kelvra::platform
