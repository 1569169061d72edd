// How the copies of the platform layer inside the DLLs reach the state KelvraPlatform.dll holds
// for the whole process. Internal to platform/win32.
#pragma once

#include <atomic>

#include "KelvraExport.h"
#include "platform/last_error.h"

namespace kelvra::platform::win32 {

// KelvraPlatform.dll's unnamed export (by ordinal only, so its name table lists exactly the
// documented functions) that hands out its last error record. The number is the one given in
// platform/KelvraPlatform.exports.
inline constexpr unsigned short kLastErrorCallsOrdinal = 16;
using LastErrorCallsFn = const detail::LastErrorCalls*(KELVRA_CALL*)();

// The same for the process's trace request (kelvra --trace), which the device DLLs' code reads.
inline constexpr unsigned short kTraceRequestOrdinal = 17;
using TraceRequestFn = std::atomic<bool>*(KELVRA_CALL*)();

}  // namespace kelvra::platform::win32
