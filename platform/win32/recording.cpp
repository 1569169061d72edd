// Session recording on Windows: not built. KelvraPlatform.dll answers that it does not record,
// and the copies of the layer inside the DLLs see a recording that never runs, so their hooks
// stay one load of a constant flag.
#include "KelvraPlatform.h"
#include "platform/last_error.h"

extern "C" {

KELVRA_EXPORT int KELVRA_CALL KelvraPlatform_StartRecording(const char*, const char*, const char*,
                                                            int, const char* const*) {
    kelvra::platform::ExportCall call;
    kelvra::platform::setLastError("recording a session is not supported on Windows");
    return KELVRA_RECORD_NOT_SUPPORTED;
}

KELVRA_EXPORT int KELVRA_CALL KelvraPlatform_StopRecording(void) { return KELVRA_RECORD_NONE; }

}  // extern "C"
