// The calling thread's last error text: what went wrong in words a person can act on ("permission
// denied on /dev/ttyUSB0: add your user to the dialout group"). Every library records its
// failures here and callers read it through KelvraPlatform_LastErrorText (KelvraPlatform.h).
#pragma once

#include <cstddef>
#include <string>

namespace kelvra::platform {

// Replaces the calling thread's last error text.
void setLastError(std::string text);
// The calling thread's last error text; empty when the current call recorded none.
std::string lastErrorText();

namespace detail {

// Where a thread's text and export depth are kept, as plain C calls: each module carries its own
// copy of this layer, and all of them must use the one record of the process (process_state.h),
// so the record is reached through this table rather than through C++ objects.
struct LastErrorCalls {
    void (*set)(const char* text, std::size_t size);
    const char* (*text)();  // never null; valid until the thread's next set or enter
    void (*enterExport)();
    void (*leaveExport)();
};

// The record of the process, from its state table (process_state.h).
const LastErrorCalls& processLastErrorCalls();

}  // namespace detail

// Marks a call into an export on this thread. The outermost one (a program calling a library,
// not one library calling another) starts with an empty text, so the text a caller reads after
// an export returned belongs to that call.
class ExportCall {
public:
    ExportCall() noexcept;
    ~ExportCall();
    ExportCall(const ExportCall&) = delete;
    ExportCall& operator=(const ExportCall&) = delete;

private:
    // Left through the record it entered, should the holder of the process's state table be
    // loaded meanwhile.
    const detail::LastErrorCalls* calls_;
};

}  // namespace kelvra::platform
