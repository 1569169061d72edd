// The per-thread last error text behind KelvraPlatform_LastErrorText, and the export depth that
// decides when a call starts it afresh.
#include "platform/last_error.h"

namespace kelvra::platform {
namespace {

thread_local std::string t_lastError;
thread_local int t_exportDepth = 0;

void localSet(const char* text, std::size_t size) { t_lastError.assign(text, size); }
const char* localText() { return t_lastError.c_str(); }
void localEnter() {
    if (t_exportDepth++ == 0) t_lastError.clear();
}
void localLeave() { --t_exportDepth; }

}  // namespace

namespace detail {

const LastErrorCalls& localLastErrorCalls() {
    static constexpr LastErrorCalls calls{&localSet, &localText, &localEnter, &localLeave};
    return calls;
}

}  // namespace detail

void setLastError(std::string text) {
    detail::processLastErrorCalls().set(text.data(), text.size());
}

std::string lastErrorText() { return detail::processLastErrorCalls().text(); }

ExportCall::ExportCall() noexcept : calls_(&detail::processLastErrorCalls()) {
    calls_->enterExport();
}

ExportCall::~ExportCall() { calls_->leaveExport(); }

}  // namespace kelvra::platform
