// The layer's C exports (KelvraPlatform.h): the calling thread's message pump hook and last error
// text. Built into libKelvraPlatform.so and KelvraPlatform.dll, the holder of the process's state
// table (process_state.h) where every module's copy of the layer finds the same items.
#include "KelvraPlatform.h"
#include "platform/last_error.h"
#include "platform/process_state.h"

extern "C" {

KELVRA_EXPORT void KELVRA_CALL KelvraPlatform_SetMessagePump(KelvraMessagePump pump,
                                                             void* context) {
    kelvra::platform::detail::processState().setPump(pump, context);
}

KELVRA_EXPORT void KELVRA_CALL KelvraPlatform_GetMessagePump(KelvraMessagePump* pump,
                                                             void** context) {
    kelvra::platform::detail::processState().getPump(pump, context);
}

KELVRA_EXPORT const char* KELVRA_CALL KelvraPlatform_LastErrorText(void) {
    return kelvra::platform::detail::processState().lastError->text();
}

}  // extern "C"
