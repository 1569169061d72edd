// The layer's per-process state on Windows. The platform layer is linked into each DLL, but a
// thread's pump hook and last error text must be one per process: KelvraPlatform.dll holds them,
// and every copy of the layer asks that DLL when the program has loaded it (a program that reads
// them has). Without a hook, pumping dispatches the thread's waiting window messages, as Windows
// programs expect of a library that blocks on their GUI thread.
#include <windows.h>

#include <atomic>

#include "KelvraPlatform.h"
#include "platform/detail.h"
#include "platform/last_error.h"
#include "platform/recorder.h"
#include "platform/system.h"
#include "platform/win32/shared_state.h"

namespace kelvra::platform {
namespace {

using GetPumpFn = void(KELVRA_CALL*)(KelvraMessagePump*, void**);

// Looked up on every use: a handle from GetModuleHandle takes no reference, and the program may
// load or unload KelvraPlatform.dll between two calls.
HMODULE platformDll() { return ::GetModuleHandleW(L"KelvraPlatform.dll"); }

detail::PumpHook processPumpHook() {
    const HMODULE dll = platformDll();
    if (dll == nullptr) return {};
    const auto get = reinterpret_cast<GetPumpFn>(
        reinterpret_cast<void*>(::GetProcAddress(dll, "KelvraPlatform_GetMessagePump")));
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

// The process's trace request, held by KelvraPlatform.dll; this copy's own while that DLL is not
// loaded (a program that asks for a trace links it).
std::atomic<bool>& traceRequest() {
    static std::atomic<bool> local{false};
    const HMODULE dll = platformDll();
    if (dll == nullptr) return local;
    const auto get = reinterpret_cast<win32::TraceRequestFn>(reinterpret_cast<void*>(
        ::GetProcAddress(dll, MAKEINTRESOURCEA(win32::kTraceRequestOrdinal))));
    std::atomic<bool>* shared = get ? get() : nullptr;
    return shared ? *shared : local;
}

}  // namespace

void requestTrace(bool on) { traceRequest().store(on); }
bool traceRequested() { return traceRequest().load(); }

bool hasMessagePump() { return processPumpHook().function != nullptr || ::IsGUIThread(FALSE); }

void pumpMessages() {
    const detail::PumpHook hook = processPumpHook();
    if (hook.function) {
        hook.function(hook.context);
    } else {
        dispatchWaitingMessages();
    }
}

namespace detail {

const LastErrorCalls& processLastErrorCalls() {
    const HMODULE dll = platformDll();
    if (dll == nullptr) return localLastErrorCalls();
    const auto get = reinterpret_cast<win32::LastErrorCallsFn>(reinterpret_cast<void*>(
        ::GetProcAddress(dll, MAKEINTRESOURCEA(win32::kLastErrorCallsOrdinal))));
    const LastErrorCalls* calls = get ? get() : nullptr;
    return calls ? *calls : localLastErrorCalls();
}

// KelvraPlatform.dll does not record (win32/recording.cpp): a recording that never runs.
const RecorderCalls& processRecorderCalls() {
    static const std::atomic<bool> never{false};
    static constexpr RecorderCalls calls{&never, [] { return std::int64_t{0}; },
                                         [](const char*, std::size_t) {}};
    return calls;
}

}  // namespace detail
}  // namespace kelvra::platform
