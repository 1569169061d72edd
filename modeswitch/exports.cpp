// The exports of libKelvraUpdate and its load step. Nothing escapes an export as an exception.
#include "KelvraUpdate.h"
#include "devicelink/trace.h"
#include "modeswitch/mode_switch.h"

namespace {

constexpr int kInternalFailure = -1;

__attribute__((constructor)) void libraryLoaded() { kelvra::link::LibraryStartup(); }

}  // namespace

extern "C" {

KELVRA_EXPORT int KELVRA_CALL KelvraUpdate_CheckModeIn(int port) {
    try {
        return kelvra::modeswitch::CheckModeIn(port);
    } catch (...) {
        return kInternalFailure;
    }
}

KELVRA_EXPORT int KELVRA_CALL KelvraUpdate_CheckModeOut(int port) {
    try {
        return kelvra::modeswitch::CheckModeOut(port);
    } catch (...) {
        return kInternalFailure;
    }
}

}  // extern "C"
