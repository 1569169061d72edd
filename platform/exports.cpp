// The layer's C exports (KelvraPlatform.h): the calling thread's message pump hook and last error
// text. Built into libKelvraPlatform.so and KelvraPlatform.dll, the one module of a process that
// holds them (the libraries' own copies of the layer on Windows find them there).
#include "KelvraPlatform.h"
#include "platform/detail.h"
#include "platform/last_error.h"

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

KELVRA_EXPORT const char* KELVRA_CALL KelvraPlatform_LastErrorText(void) {
    // This module's own record: on Windows the libraries write theirs into it.
    return kelvra::platform::detail::localLastErrorCalls().text();
}

}  // extern "C"
