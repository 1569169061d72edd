// KelvraPlatform.dll's part that is not an export of KelvraPlatform.h: the unnamed exports through
// which the libraries' copies of the layer record their errors in this module's per-thread text,
// the one KelvraPlatform_LastErrorText reads (platform/exports.cpp), and read the process's trace
// request.
#include <atomic>

#include "platform/last_error.h"
#include "platform/win32/shared_state.h"

extern "C" const kelvra::platform::detail::LastErrorCalls* KELVRA_CALL
KelvraPlatform_LastErrorCalls(void) {
    return &kelvra::platform::detail::localLastErrorCalls();
}

extern "C" std::atomic<bool>* KELVRA_CALL KelvraPlatform_TraceRequest(void) {
    static std::atomic<bool> requested{false};
    return &requested;
}
