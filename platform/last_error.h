// The calling thread's last error text: what went wrong in words a person can act on ("permission
// denied on /dev/ttyUSB0: add your user to the dialout group"). Every library records its
// failures here and callers read it through KelvraPlatform_LastErrorText (KelvraPlatform.h).
#pragma once

#include <string>

namespace kelvra::platform {

// Replaces the calling thread's last error text.
void setLastError(std::string text);
// The calling thread's last error text; empty when the current call recorded none.
std::string lastErrorText();

// Marks a call into an export on this thread. The outermost one (a program calling a library,
// not one library calling another) starts with an empty text, so the text a caller reads after
// an export returned belongs to that call.
class ExportCall {
public:
    ExportCall() noexcept;
    ~ExportCall();
    ExportCall(const ExportCall&) = delete;
    ExportCall& operator=(const ExportCall&) = delete;
};

}  // namespace kelvra::platform
