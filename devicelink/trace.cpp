// Communication trace records and the hex dump of frames.
//
// Record, 296 bytes, zero-filled, little-endian:
//   0    int64 seconds since 1970-01-01 00:00 UTC
//   8    source, UTF-16LE, 64 units with the NUL: always "VxKelvraCom"
//   136  the line, UTF-16LE, 80 units: at most 76 characters and a NUL
// Example: "** [70]Command Send **" sent at 1700000000 starts
//   00 f1 53 65 00 00 00 00 | 56 00 78 00 4b 00 ... | 2a 00 2a 00 20 00 5b 00 ...
// A dump is framed by "=========== Communication Start ==========" and a line of 42 dashes, with
// 16 bytes a line as "%02x " each (48 characters, trailing space kept).
#include <atomic>
#include <chrono>
#include <cstdio>

#include "common/bytes.h"
#include "devicelink/trace.h"
#include "platform/system.h"

namespace kelvra::link {

namespace {

// A monitor's socket queues only a few datagrams (net.unix.max_dgram_qlen, 10 by default), so a
// dump sent in one go overruns a monitor that is reading. A line the monitor's full queue refused
// is offered again every millisecond for up to this long; a monitor that stays stuck that long is
// given single tries until it takes a line again. Without a monitor nothing waits.
constexpr std::chrono::milliseconds kMonitorCatchUp{200};
constexpr std::chrono::milliseconds kResendPause{1};

constinit std::atomic<bool> g_traceOn{false};
constinit std::atomic<bool> g_monitorStuck{false};

bool SendRecord(const TraceRecord& record) {
    const int size = static_cast<int>(record.size());
    int sent = platform::traceSend(record.data(), record.size());
    if (sent == size) {
        g_monitorStuck.store(false);
        return true;
    }
    if (sent != platform::kTraceMonitorBusy || g_monitorStuck.load()) {
        return false;
    }
    for (auto waited = std::chrono::milliseconds{0}; waited < kMonitorCatchUp;
         waited += kResendPause) {
        platform::sleepMs(ms(kResendPause));
        sent = platform::traceSend(record.data(), record.size());
        if (sent == size) {
            return true;
        }
        if (sent != platform::kTraceMonitorBusy) {
            return false;
        }
    }
    g_monitorStuck.store(true);
    return false;
}

void PutUnits(TraceRecord& record, std::size_t offset, const std::u16string& units) {
    for (std::size_t i = 0; i < units.size(); ++i) {
        writeLe16(&record[offset + 2 * i], units[i]);
    }
}

}  // namespace

TraceRecord MakeTraceRecord(std::int64_t seconds, std::string_view source, std::string_view line) {
    TraceRecord record{};
    auto time = static_cast<std::uint64_t>(seconds);
    for (std::size_t i = 0; i < 8; ++i) {
        record[kTraceTimeOffset + i] = static_cast<std::uint8_t>(time >> (8 * i));
    }
    PutUnits(record, kTraceSourceOffset, Utf8ToUtf16(source, kTraceSourceUnits - 1));
    PutUnits(record, kTraceLineOffset, Utf8ToUtf16(line, kTraceLineChars));
    return record;
}

bool TraceEnabled() { return g_traceOn.load() || platform::traceRequested(); }
void SetTraceEnabled(bool on) { g_traceOn.store(on); }

int TraceMessage(const char* text, std::size_t length) {
    if (!TraceEnabled() || text == nullptr || length == 0) {
        return 1;
    }
    const auto now = std::chrono::system_clock::now();
    const std::int64_t seconds =
        std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    return SendRecord(MakeTraceRecord(seconds, kTraceSource, {text, length})) ? 1 : 0;
}

int TraceMessage(std::string_view text) { return TraceMessage(text.data(), text.size()); }

int TraceDump(const std::uint8_t* bytes, std::size_t length) {
    if (!TraceEnabled()) {
        return 1;
    }
    TraceMessage(kDumpStartLine);
    char line[kDumpBytesPerLine * 3 + 1];
    std::size_t used = 0;
    for (std::size_t i = 0; i < length && bytes != nullptr; ++i) {
        std::snprintf(line + used, sizeof line - used, "%02x ", bytes[i]);
        used += 3;
        if ((i + 1) % kDumpBytesPerLine == 0) {
            TraceMessage(line, used);
            used = 0;
        }
    }
    TraceMessage(line, used);
    return TraceMessage(kDumpEndLine);
}

}  // namespace kelvra::link
