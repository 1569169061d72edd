// libKelvraPlatform.so's part that is not an export of KelvraPlatform.h: the export through which
// the libraries' copies of the layer record their errors in this module's per-thread text, the
// one KelvraPlatform_LastErrorText reads (platform/exports.cpp), and the process's trace request.
#include "platform/last_error.h"
#include "platform/posix/shared_state.h"

extern "C" KELVRA_EXPORT const kelvra::platform::detail::LastErrorCalls* KELVRA_CALL
KelvraPlatform_LastErrorCalls(void) {
    return &kelvra::platform::detail::localLastErrorCalls();
}

extern "C" KELVRA_EXPORT std::atomic<bool>* KELVRA_CALL KelvraPlatform_TraceRequest(void) {
    static std::atomic<bool> requested{false};
    return &requested;
}
