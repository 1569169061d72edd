// The session recorder's side in the serial layer: each step that crosses the line or the latch
// (open, write, read, purge, close, latch write) and what discovery and the bridge told, as one
// JSON line of the recording KelvraPlatform_StartRecording started. The recording is one per
// process and lives in libKelvraPlatform.so; each library's copy of this layer reaches it through
// the process's state table (process_state.h) and the small table of C calls below. Without a
// recording a hook costs the table's look-up and one relaxed atomic load.
// Not for use outside platform/.
//
// Lines (fields in this order; "t" is ms since the start, "ms" the call's length):
//   {"t":0.412,"port":1,"kind":"open","baud":500000,"parity":0,"stop":0,"bits":8,"result":0}
//   {"t":1.020,"port":1,"kind":"write","ms":0.031,"hex":"0235...","result":12}
//   {"t":1.060,"port":1,"kind":"read","ms":2.112,"want":12,"limit":1000,"first":1.980,
//    "hex":"0235...","result":12}          ("first": ms to the first byte; absent when none came)
//   {"t":1.100,"port":1,"kind":"purge","which":1,"result":1}
//   {"t":9.400,"port":1,"kind":"latch","ms":0.300,"mask":3,"word":2,"result":0}
//   {"t":9.900,"port":1,"kind":"close"}
//   {"t":0.100,"kind":"discover","vid":"0ccf","pid":"de10","ports":[1,2],"result":0}
//   {"t":0.500,"port":1,"kind":"product","text":"Vantrel USB-UART Controller","result":0}
//   {"t":0.510,"port":1,"kind":"serial","text":"0001","result":0}
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/bridge.h"
#include "platform/discovery.h"
#include "platform/serial.h"

namespace kelvra::platform::detail {

// The process's recording as plain C calls, so no C++ type crosses between the modules.
struct RecorderCalls {
    const std::atomic<bool>* active;  // never null
    std::int64_t (*elapsedUs)();      // µs since the recording started
    // Appends one event line (without its line end) whole, and flushes it.
    void (*line)(const char* text, std::size_t size);
};

// The recording of the process, from its state table (process_state.h): posix/recording.cpp's on
// POSIX, one that never runs on Windows. Asked again for each use, as the table says.
const RecorderCalls& processRecorderCalls();

inline const RecorderCalls& recorderCalls() { return processRecorderCalls(); }

// True while a recording runs: the one check every hook starts with.
inline bool recording() { return recorderCalls().active->load(std::memory_order_relaxed); }

// The moment a recorded call began, taken only while recording.
inline std::int64_t recordStart() { return recording() ? recorderCalls().elapsedUs() : 0; }

void recordOpen(int port, const LineSettings& settings, int result, std::int64_t startUs);
void recordWrite(SerialHandle handle, const std::uint8_t* data, int result, std::int64_t startUs);
// `firstUs`: when the first bytes came (µs since the recording started), or -1 when none came.
void recordRead(SerialHandle handle, std::uint32_t limitMs, std::size_t want,
                const std::uint8_t* buffer, int result, std::int64_t startUs, std::int64_t firstUs);
void recordPurge(SerialHandle handle, int which, int result, std::int64_t startUs);
void recordClose(int port, std::int64_t startUs);
void recordDiscovery(std::uint16_t vid, std::uint16_t pid, const PortFlags& listed, int result,
                     std::int64_t startUs);
void recordBridgeString(SerialHandle handle, const char* kind, int result, const std::string& text,
                        std::int64_t startUs);

// `control` with each write recorded for COM `port`; `control` itself when not recording.
std::unique_ptr<LatchControl> recordedLatch(std::unique_ptr<LatchControl> control, int port);

// The header line of a recording (posix/recording.cpp writes it first).
std::string recordingHeader(const char* program, const char* version, int argc,
                            const char* const* argv, const std::string& startedUtc);

// Text as a JSON string literal, quotes included (control characters escaped, UTF-8 kept, other
// bytes U+FFFD: common/json_text.h).
std::string jsonQuoted(const std::string& text);

}  // namespace kelvra::platform::detail
