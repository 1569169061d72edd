// A module's own set of the per-process items (process_state.h): what the holder,
// libKelvraPlatform.so or KelvraPlatform.dll, hands out to the whole process, and what any other
// module uses only while its process holds no table it can read.
#include <atomic>
#include <string>

#include "platform/last_error.h"
#include "platform/process_state.h"
#include "platform/recorder.h"

namespace kelvra::platform::detail {
namespace {

struct PumpHook {
    KelvraMessagePump function = nullptr;
    void* context = nullptr;
};

thread_local PumpHook t_pump;
thread_local std::string t_lastError;
thread_local int t_exportDepth = 0;
std::atomic<bool> g_traceRequest{false};

void setPump(KelvraMessagePump pump, void* context) { t_pump = {pump, context}; }
void getPump(KelvraMessagePump* pump, void** context) {
    if (pump) *pump = t_pump.function;
    if (context) *context = t_pump.context;
}

void setError(const char* text, std::size_t size) { t_lastError.assign(text, size); }
const char* errorText() { return t_lastError.c_str(); }
void enterExport() {
    if (t_exportDepth++ == 0) t_lastError.clear();
}
void leaveExport() { --t_exportDepth; }

constexpr LastErrorCalls kLastError{&setError, &errorText, &enterExport, &leaveExport};

// A recording that never runs: only the holder records.
const std::atomic<bool> kNeverRecording{false};
const RecorderCalls kNoRecording{&kNeverRecording, [] { return std::int64_t{0}; },
                                 [](const char*, std::size_t) {}};

}  // namespace

const ProcessState& ownProcessState() {
    static const ProcessState state{.size = sizeof(ProcessState),
                                    .version = kProcessStateVersion,
                                    .setPump = &setPump,
                                    .getPump = &getPump,
                                    .lastError = &kLastError,
                                    .traceRequest = &g_traceRequest,
                                    .recorder = &kNoRecording,
                                    .receiveQueues = nullptr};
    return state;
}

}  // namespace kelvra::platform::detail
