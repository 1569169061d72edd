// Communication trace: 296-byte records sent to the trace monitor's datagram socket, switched on
// at library load when a file named Tracelight lies beside the host program.
//
// Record: 0 int64 seconds since 1970 | 8 source "VxKelvraCom", UTF-16LE, 64 units | 136 line,
// UTF-16LE, at most 76 characters + NUL, 80 units. Zero-filled.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelvra::link {

inline constexpr std::size_t kTraceRecordSize = 296;
inline constexpr std::size_t kTraceLineChars = 76;
inline constexpr std::size_t kTraceTimeOffset = 0;
inline constexpr std::size_t kTraceSourceOffset = 8;
inline constexpr std::size_t kTraceSourceUnits = 64;  // UTF-16 units, NUL included
inline constexpr std::size_t kTraceLineOffset = 136;
inline constexpr std::size_t kTraceLineUnits = 80;
inline constexpr std::string_view kTraceSource = "VxKelvraCom";
// The file whose presence beside the host program switches the trace on (on Windows the trace
// monitor program itself).
#if defined(_WIN32)
inline constexpr std::string_view kTraceSwitchFile = "Tracelight.exe";
#else
inline constexpr std::string_view kTraceSwitchFile = "Tracelight";
#endif
inline constexpr std::string_view kDumpStartLine = "=========== Communication Start ==========";
inline constexpr std::string_view kDumpEndLine = "------------------------------------------";
inline constexpr std::size_t kDumpBytesPerLine = 16;

using TraceRecord = std::array<std::uint8_t, kTraceRecordSize>;

// Builds a record (pure; used by TraceMessage and by tests).
TraceRecord MakeTraceRecord(std::int64_t seconds, std::string_view source, std::string_view line);

// UTF-8 to UTF-16 code units, at most maxUnits of them (a pair is never split); stops at a NUL.
// Malformed bytes become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text, std::size_t maxUnits);

// Library start-up and unload, run by the shared library's constructor / destructor.
void LibraryStartup();
bool TraceEnabled();
void SetTraceEnabled(bool on);  // tests
// True when the trace switch file lies in `dir`.
bool TraceSwitchFilePresent(const std::string& dir);

// 1 when sent or nothing to do, 0 when the monitor is absent or the write was short.
int TraceMessage(const char* text, std::size_t length);
int TraceMessage(std::string_view text);
int TraceDump(const std::uint8_t* bytes, std::size_t length);

}  // namespace kelvra::link
