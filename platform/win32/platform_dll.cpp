// KelvraPlatform.dll: the state of the platform layer that must be one per process on Windows
// (each library carries its own copy of the layer's code). Its exports are listed in
// platform/KelvraPlatform.exports.
#include "KelvraPlatform.h"
#include "platform/detail.h"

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
