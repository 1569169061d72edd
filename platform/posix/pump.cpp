// The message pump on POSIX: the hook a GUI thread sets is the whole pump; without one, pumping
// does nothing. The layer is one shared library here, so its hook is one per process.
#include "KelvraPlatform.h"
#include "platform/detail.h"
#include "platform/system.h"

namespace kelvra::platform {

bool hasMessagePump() { return detail::threadPumpHook().function != nullptr; }

void pumpMessages() {
    const detail::PumpHook pump = detail::threadPumpHook();
    if (pump.function) pump.function(pump.context);
}

}  // namespace kelvra::platform

extern "C" {

KELVRA_EXPORT void KELVRA_CALL KelvraPlatform_SetMessagePump(KelvraMessagePump pump,
                                                             void* context) {
    kelvra::platform::detail::setThreadPumpHook({pump, context});
}

KELVRA_EXPORT void KELVRA_CALL KelvraPlatform_GetMessagePump(KelvraMessagePump* pump,
                                                             void** context) {
    const auto hook = kelvra::platform::detail::threadPumpHook();
    if (pump) *pump = hook.function;
    if (context) *context = hook.context;
}

}  // extern "C"
