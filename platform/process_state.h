// The process's state table: the one place of everything in the platform layer that must exist
// once per process. Internal to platform/.
//
// The layer is a static library linked into every module (each library, each program), so each
// module holds its own copy of the layer's code and statics. That is right for what a module may
// keep to itself, and wrong for what several modules share during one call. The rule:
//
//   Per module (a module's own statics, fine as they are): the table of open ports and their
//   handles (ports.cpp: a handle is used by the library that opened it), caches of what a module
//   read (program folders, the system's answers), constants, and the link library's own tables.
//
//   Per process (in this table only, read and written through processState() and nothing else):
//   - each thread's message pump hook (set by a program, run during a wait in any library);
//   - each thread's last error text and export depth (set in the library that failed, read by
//     the program through KelvraPlatform_LastErrorText, cleared by the outermost export);
//   - the trace request (kelvra --trace sets it; the device libraries' code reads it);
//   - the session recording (started by the program; every library's line calls write into it);
//   - the receive queues of the open lines (POSIX: a line is opened in the link library, and the
//     pause that fills its queue runs in the library that called it).
//
// To add an item: append a field at the end of ProcessState (never reorder or remove one), fill
// it in the holder (process_state_export.cpp) and in ownProcessState() (own_state.cpp), and read
// it only through processState(). A static anywhere else that the modules of a process must
// agree on is a fault: tests/platform/process_state_test.cpp (and tests/windows/, under Wine)
// sets every item from one module and reads it from every other, and gets a case for each new
// one.
//
// The holder is libKelvraPlatform.so / KelvraPlatform.dll: its one internal export,
// KelvraPlatform_ProcessState, hands out the table (a plain C struct of pointers, so no C++ type
// crosses between the modules). Every module's copy of the layer asks it in the same way; only
// finding the export is each system's (findProcessState): the libraries link libKelvraPlatform.so
// on POSIX, while on Windows they need system DLLs only and look for the loaded KelvraPlatform.dll
// by ordinal. A module whose process holds no table it can read (a Windows program that never
// loaded KelvraPlatform.dll, or a holder of another layout) uses its own (ownProcessState): there
// is then no other module to share with that could read the items.
#pragma once

#include <atomic>
#include <cstdint>

#include "KelvraExport.h"
#include "KelvraPlatform.h"

namespace kelvra::platform::detail {

struct LastErrorCalls;     // last_error.h
struct RecorderCalls;      // recorder.h
struct ReceiveQueueCalls;  // posix/receive_queues.h

// Raised when a field changes its meaning; appending a field only grows `size`.
inline constexpr std::uint32_t kProcessStateVersion = 1;

struct ProcessState {
    std::uint32_t size;     // sizeof(ProcessState) as the holder was built
    std::uint32_t version;  // kProcessStateVersion of the holder
    // The calling thread's message pump hook.
    void (*setPump)(KelvraMessagePump pump, void* context);
    void (*getPump)(KelvraMessagePump* pump, void** context);
    // The calling thread's last error text and export depth.
    const LastErrorCalls* lastError;
    // Whether a trace was asked for in this process.
    std::atomic<bool>* traceRequest;
    // The session recording (one that never runs where the system does not record).
    const RecorderCalls* recorder;
    // The receive queues of the open lines; null where the system keeps none (Windows).
    const ReceiveQueueCalls* receiveQueues;
};

// The process's table: the holder's, or this module's own where the process has none it can
// read. Valid until the holder is unloaded (on Windows a program may unload KelvraPlatform.dll
// between two calls, so ask again for each use rather than keeping it).
const ProcessState& processState();

// This module's own items, for a process without a readable holder, and the items the holder
// itself hands out (own_state.cpp).
const ProcessState& ownProcessState();

// ---- Provided by each operating system's half ----

// The holder's table as the system's loader finds it; null when the process holds none.
const ProcessState* findProcessState();
// In the holder only: the session recording and the receive queues its system keeps
// (posix/recording.cpp and posix/receive_queues.cpp; win32/platform_dll.cpp).
const RecorderCalls* heldRecorderCalls();
const ReceiveQueueCalls* heldReceiveQueueCalls();

}  // namespace kelvra::platform::detail

// The holder's export (libKelvraPlatform.so by name, KelvraPlatform.dll by ordinal only, so its
// name table lists exactly the documented functions).
extern "C" KELVRA_EXPORT const kelvra::platform::detail::ProcessState* KELVRA_CALL
KelvraPlatform_ProcessState(void);
