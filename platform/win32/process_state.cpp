// The layer's per-process state on Windows. The DLLs need system DLLs only, so each copy of the
// layer finds the process's state table (process_state.h) in KelvraPlatform.dll when the program
// has loaded it (a program that reads the items has), by the ordinal of its one unnamed export.
// Without a hook, pumping dispatches the thread's waiting window messages, as Windows programs
// expect of a library that blocks on their GUI thread.
#include <windows.h>

#include "platform/detail.h"
#include "platform/process_state.h"
#include "platform/system.h"

namespace kelvra::platform {
namespace {

// KelvraPlatform_ProcessState's number in platform/KelvraPlatform.exports.
constexpr unsigned short kProcessStateOrdinal = 16;
using ProcessStateFn = const detail::ProcessState*(KELVRA_CALL*)();

void dispatchWaitingMessages() {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
}

}  // namespace

bool hasMessagePump() {
    return detail::threadPumpHook().function != nullptr || ::IsGUIThread(FALSE);
}

void pumpMessages() {
    const detail::PumpHook hook = detail::threadPumpHook();
    if (hook.function) {
        hook.function(hook.context);
    } else {
        dispatchWaitingMessages();
    }
}

namespace detail {

// Looked up on every use: a handle from GetModuleHandle takes no reference, and the program may
// load or unload KelvraPlatform.dll between two calls.
const ProcessState* findProcessState() {
    const HMODULE dll = ::GetModuleHandleW(L"KelvraPlatform.dll");
    if (dll == nullptr) return nullptr;
    const auto get = reinterpret_cast<ProcessStateFn>(
        reinterpret_cast<void*>(::GetProcAddress(dll, MAKEINTRESOURCEA(kProcessStateOrdinal))));
    return get ? get() : nullptr;
}

}  // namespace detail
}  // namespace kelvra::platform
