// The message pump on Windows. The platform layer is linked into each DLL, but a thread's hook
// must be one per process: KelvraPlatform.dll holds it, and every copy of the layer asks that
// DLL when the program has loaded it. Without a hook, pumping dispatches the thread's waiting
// window messages, as Windows programs expect of a library that blocks on their GUI thread.
#include <windows.h>

#include "KelvraPlatform.h"
#include "platform/detail.h"
#include "platform/system.h"

namespace kelvra::platform {
namespace {

using GetPumpFn = void(KELVRA_CALL*)(KelvraMessagePump*, void**);

detail::PumpHook processPumpHook() {
    // Looked up on every call: a handle from GetModuleHandle takes no reference, and the program
    // may load or unload KelvraPlatform.dll between two calls.
    const HMODULE dll = ::GetModuleHandleW(L"KelvraPlatform.dll");
    if (dll == nullptr) return {};
    const auto get =
        reinterpret_cast<GetPumpFn>(reinterpret_cast<void*>(::GetProcAddress(dll, "KelvraPlatform_GetMessagePump")));
    if (get == nullptr) return {};
    detail::PumpHook hook;
    get(&hook.function, &hook.context);
    return hook;
}

void dispatchWaitingMessages() {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
}

}  // namespace

bool hasMessagePump() {
    return processPumpHook().function != nullptr || ::IsGUIThread(FALSE);
}

void pumpMessages() {
    const detail::PumpHook hook = processPumpHook();
    if (hook.function) {
        hook.function(hook.context);
    } else {
        dispatchWaitingMessages();
    }
}

}  // namespace kelvra::platform
