// The recorder's event lines (recorder.h), written by every copy of the layer into the one
// recording of the process.
#include "platform/recorder.h"

#include "common/json_text.h"
#include "common/ports.h"

#include <cstdio>
#include <string>

namespace kelvra::platform::detail {
namespace {

// µs as ms, to the µs ("12.345").
double millis(std::int64_t us) { return static_cast<double>(us) / 1000.0; }

// Gives two lowercase digits per byte, high half first, so the byte 0x0A becomes "0a". With a
// count of 0 the data pointer is never read, which lets callers pass null together with 0.
std::string hexBytes(const std::uint8_t* data, std::size_t count) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        text += kDigits[data[i] >> 4];
        text += kDigits[data[i] & 0x0F];
    }
    return text;
}

// One event line under way: the time, the port and the kind come first in every line.
class Event {
public:
    Event(std::int64_t startUs, int port, const char* kind) {
        line_["t"] = millis(startUs);
        // Port 0 leaves the field out: discovery belongs to no single port, and serialPortOf gives
        // 0 for a handle it has no number for.
        if (port > 0) line_["port"] = port;
        line_["kind"] = kind;
    }
    template <typename Value>
    Event& add(const char* key, Value value) {
        line_[key] = std::move(value);
        return *this;
    }
    // Reads the clock at the moment it is called, so it belongs right after the recorded call.
    // Both times are µs since the recording started: a start of 1020 and a clock of 1051 give
    // 0.031 ms.
    Event& lasted(std::int64_t startUs) {
        return add("ms", millis(recorderCalls().elapsedUs() - startUs));
    }
    // Nothing reaches the recording before this call. The finished text goes over in a single
    // call, since the recording appends each line whole.
    void write() {
        const std::string text = jsonText(line_);
        recorderCalls().line(text.data(), text.size());
    }

private:
    JsonValue line_;
};

// Owns the real latch control and passes each write on to it; the result goes back to the caller
// unchanged, recorded or not.
class RecordedLatch final : public LatchControl {
public:
    RecordedLatch(std::unique_ptr<LatchControl> control, int port)
        : control_(std::move(control)), port_(port) {}

    int write(std::uint16_t mask, std::uint16_t word) override {
        const std::int64_t start = recordStart();
        const int result = control_->write(mask, word);
        // Asked again after the write, because the recording may have ended while it ran.
        if (recording()) {
            Event(start, port_, "latch")
                .lasted(start)
                .add("mask", mask)
                .add("word", word)
                .add("result", result)
                .write();
        }
        return result;
    }

private:
    std::unique_ptr<LatchControl> control_;
    int port_;
};

}  // namespace

// Takes the port number, not a handle, because a failed open has no handle and is recorded too,
// with its negative result.
void recordOpen(int port, const LineSettings& settings, int result, std::int64_t startUs) {
    // A number that names no port (not 1..255) opens nothing a replay could present.
    const int n = ComNumber(port);
    if (!recording() || n < 1 || n > 255) return;
    Event(startUs, n, "open")
        .add("baud", settings.baud)
        .add("parity", settings.parity)
        .add("stop", settings.stopBits)
        .add("bits", settings.byteSize)
        .add("result", result)
        .write();
}

void recordWrite(SerialHandle handle, const std::uint8_t* data, int result, std::int64_t startUs) {
    if (!recording()) return;
    // A positive result is a byte count, a negative one an error code. A write of 12 bytes cut
    // short at 8 records 16 hex digits; a result of -6 records an empty "hex".
    const std::size_t sent = result > 0 && data != nullptr ? static_cast<std::size_t>(result) : 0;
    Event(startUs, serialPortOf(handle), "write")
        .lasted(startUs)
        .add("hex", hexBytes(data, sent))
        .add("result", result)
        .write();
}

void recordRead(SerialHandle handle, std::uint32_t limitMs, std::size_t want,
                const std::uint8_t* buffer, int result, std::int64_t startUs,
                std::int64_t firstUs) {
    if (!recording()) return;
    const std::size_t got = result > 0 && buffer != nullptr ? static_cast<std::size_t>(result) : 0;
    Event event(startUs, serialPortOf(handle), "read");
    event.lasted(startUs).add("want", static_cast<long long>(want)).add("limit", limitMs);
    // Both times count from the start of the recording, so the difference is the wait within this
    // read: 3040 - 1060 µs gives 1.980.
    if (firstUs >= 0 && got > 0) event.add("first", millis(firstUs - startUs));
    event.add("hex", hexBytes(buffer, got)).add("result", result).write();
}

// The result is kept as serialPurge gives it, where non-zero means done and 0 means failure, the
// reverse of an open's result.
void recordPurge(SerialHandle handle, int which, int result, std::int64_t startUs) {
    if (!recording()) return;
    Event(startUs, serialPortOf(handle), "purge").add("which", which).add("result", result).write();
}

void recordClose(int port, std::int64_t startUs) {
    if (!recording() || port <= 0) return;
    Event(startUs, port, "close").write();
}

void recordDiscovery(std::uint16_t vid, std::uint16_t pid, const PortFlags& listed, int result,
                     std::int64_t startUs) {
    if (!recording()) return;
    // A 16-bit value prints as exactly four hex digits, so with the terminator it needs five of
    // the eight bytes.
    char vidText[8], pidText[8];
    std::snprintf(vidText, sizeof vidText, "%04x", vid);
    std::snprintf(pidText, sizeof pidText, "%04x", pid);
    JsonValue ports = JsonValue::array();
    // Index i stands for COM i + 1: flags set at 0 and 1 give [1,2].
    for (std::size_t i = 0; i < listed.size(); ++i)
        if (listed[i]) ports.push_back(i + 1);
    Event(startUs, 0, "discover")
        .add("vid", vidText)
        .add("pid", pidText)
        .add("ports", std::move(ports))
        .add("result", result)
        .write();
}

void recordBridgeString(SerialHandle handle, const char* kind, int result, const std::string& text,
                        std::int64_t startUs) {
    if (!recording()) return;
    Event event(startUs, serialPortOf(handle), kind);
    // The text counts only when the query succeeded; a failed one still leaves a line with its
    // result.
    if (result == 0) event.add("text", text);
    event.add("result", result).write();
}

std::unique_ptr<LatchControl> recordedLatch(std::unique_ptr<LatchControl> control, int port) {
    // Decided once, when the latch is handed over: one passed through here while nothing records
    // stays unwrapped, even if a recording starts later.
    if (!control || !recording()) return control;
    return std::make_unique<RecordedLatch>(std::move(control), port);
}

}  // namespace kelvra::platform::detail
