// The per-thread last error text behind KelvraPlatform_LastErrorText, shared by every library
// through this one shared library.
#include "platform/last_error.h"

#include "KelvraPlatform.h"

namespace kelvra::platform {
namespace {

thread_local std::string t_lastError;
thread_local int t_exportDepth = 0;

}  // namespace

void setLastError(std::string text) { t_lastError = std::move(text); }

std::string lastErrorText() { return t_lastError; }

ExportCall::ExportCall() noexcept {
    if (t_exportDepth++ == 0) t_lastError.clear();
}

ExportCall::~ExportCall() { --t_exportDepth; }

}  // namespace kelvra::platform

extern "C" {

KELVRA_EXPORT const char* KELVRA_CALL KelvraPlatform_LastErrorText(void) {
    return kelvra::platform::t_lastError.c_str();
}

}  // extern "C"
