// Communication trace: 296-byte records sent to the trace monitor's datagram socket, switched on
// at library load when a file named Tracelight lies beside the host program.
//
// Record: 0 int64 seconds since 1970 | 8 source "VxKelvraCom", UTF-16LE, 64 units | 136 line,
// UTF-16LE, at most 76 characters + NUL, 80 units. Zero-filled.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kelvra::link {

inline constexpr std::size_t kTraceRecordSize = 296;
inline constexpr std::size_t kTraceLineChars = 76;

using TraceRecord = std::array<std::uint8_t, kTraceRecordSize>;

// Builds a record (pure; used by TraceMessage and by tests).
TraceRecord MakeTraceRecord(std::int64_t seconds, std::string_view source, std::string_view line);

// Library start-up and unload, run by the shared library's constructor / destructor.
void LibraryStartup();
bool TraceEnabled();
void SetTraceEnabled(bool on);  // tests

// 1 when sent or nothing to do, 0 when the monitor is absent or the write was short.
int TraceMessage(const char* text, std::size_t length);
int TraceMessage(std::string_view text);
int TraceDump(const std::uint8_t* bytes, std::size_t length);

}  // namespace kelvra::link
