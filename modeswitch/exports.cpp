// The exports of libKelvraUpdate and its load step.
#include "KelvraUpdate.h"
#include "devicelink/trace.h"
#include "modeswitch/mode_switch.h"
#include "platform/c_boundary.h"

namespace {

// Start-up at load (the trace switch); the library keeps nothing to free at unload.
struct Library {
    Library() noexcept {
        kelvra::guardedExport([] { kelvra::link::LibraryStartup(); });
    }
};
const Library g_library;

}  // namespace

extern "C" {

KELVRA_EXPORT int KELVRA_CALL KelvraUpdate_CheckModeIn(int port) {
    return kelvra::guardedExport(KELVRAUPDATE_OPEN_FAILED,
                                 [&] { return kelvra::modeswitch::CheckModeIn(port); });
}

KELVRA_EXPORT int KELVRA_CALL KelvraUpdate_CheckModeOut(int port) {
    return kelvra::guardedExport(KELVRAUPDATE_OPEN_FAILED,
                                 [&] { return kelvra::modeswitch::CheckModeOut(port); });
}

}  // extern "C"
