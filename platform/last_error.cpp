// The calling thread's last error text behind KelvraPlatform_LastErrorText, and the export depth
// that decides when a call starts it afresh: both the process's, kept in its state table.
#include "platform/last_error.h"

namespace kelvra::platform {

void setLastError(std::string text) {
    detail::processLastErrorCalls().set(text.data(), text.size());
}

std::string lastErrorText() { return detail::processLastErrorCalls().text(); }

ExportCall::ExportCall() noexcept : calls_(&detail::processLastErrorCalls()) {
    calls_->enterExport();
}

ExportCall::~ExportCall() { calls_->leaveExport(); }

}  // namespace kelvra::platform
