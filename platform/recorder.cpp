// The recorder's event lines (recorder.h), written by every copy of the layer into the one
// recording of the process.
#include "platform/recorder.h"

#include <cstdio>
#include <string>

namespace kelvra::platform::detail {
namespace {

// "12.345": µs as ms with three decimals.
std::string millis(std::int64_t us) {
    char text[32];
    const char* sign = us < 0 ? "-" : "";
    if (us < 0) us = -us;
    std::snprintf(text, sizeof text, "%s%lld.%03lld", sign, static_cast<long long>(us / 1000),
                  static_cast<long long>(us % 1000));
    return text;
}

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
        text_ = "{\"t\":" + millis(startUs);
        if (port > 0) text_ += ",\"port\":" + std::to_string(port);
        text_ += ",\"kind\":\"";
        text_ += kind;
        text_ += '"';
    }
    Event& number(const char* key, long long value) { return raw(key, std::to_string(value)); }
    Event& raw(const char* key, const std::string& json) {
        text_ += ",\"";
        text_ += key;
        text_ += "\":";
        text_ += json;
        return *this;
    }
    Event& lasted(std::int64_t startUs) {
        return raw("ms", millis(recorderCalls().elapsedUs() - startUs));
    }
    void write() {
        text_ += '}';
        recorderCalls().line(text_.data(), text_.size());
    }

private:
    std::string text_;
};

class RecordedLatch final : public LatchControl {
public:
    RecordedLatch(std::unique_ptr<LatchControl> control, int port)
        : control_(std::move(control)), port_(port) {}

    int write(std::uint16_t mask, std::uint16_t word) override {
        const std::int64_t start = recordStart();
        const int result = control_->write(mask, word);
        if (recording()) {
            Event(start, port_, "latch")
                .lasted(start)
                .number("mask", mask)
                .number("word", word)
                .number("result", result)
                .write();
        }
        return result;
    }

private:
    std::unique_ptr<LatchControl> control_;
    int port_;
};

}  // namespace

void recordOpen(int port, const LineSettings& settings, int result, std::int64_t startUs) {
    // A number that names no port (not 1..255) opens nothing a replay could present.
    const int n = port & 0xFFFF;
    if (!recording() || n < 1 || n > 255) return;
    Event(startUs, n, "open")
        .number("baud", settings.baud)
        .number("parity", settings.parity)
        .number("stop", settings.stopBits)
        .number("bits", settings.byteSize)
        .number("result", result)
        .write();
}

void recordWrite(SerialHandle handle, const std::uint8_t* data, int result, std::int64_t startUs) {
    if (!recording()) return;
    const std::size_t sent = result > 0 && data != nullptr ? static_cast<std::size_t>(result) : 0;
    Event(startUs, serialPortOf(handle), "write")
        .lasted(startUs)
        .raw("hex", "\"" + hexBytes(data, sent) + "\"")
        .number("result", result)
        .write();
}

void recordRead(SerialHandle handle, std::uint32_t limitMs, std::size_t want,
                const std::uint8_t* buffer, int result, std::int64_t startUs,
                std::int64_t firstUs) {
    if (!recording()) return;
    const std::size_t got = result > 0 && buffer != nullptr ? static_cast<std::size_t>(result) : 0;
    Event event(startUs, serialPortOf(handle), "read");
    event.lasted(startUs).number("want", static_cast<long long>(want)).number("limit", limitMs);
    if (firstUs >= 0 && got > 0) event.raw("first", millis(firstUs - startUs));
    event.raw("hex", "\"" + hexBytes(buffer, got) + "\"").number("result", result).write();
}

void recordPurge(SerialHandle handle, int which, int result, std::int64_t startUs) {
    if (!recording()) return;
    Event(startUs, serialPortOf(handle), "purge")
        .number("which", which)
        .number("result", result)
        .write();
}

void recordClose(int port, std::int64_t startUs) {
    if (!recording() || port <= 0) return;
    Event(startUs, port, "close").write();
}

void recordDiscovery(std::uint16_t vid, std::uint16_t pid, const PortFlags& listed, int result,
                     std::int64_t startUs) {
    if (!recording()) return;
    char ids[16];
    std::string ports = "[";
    for (std::size_t i = 0; i < listed.size(); ++i) {
        if (!listed[i]) continue;
        if (ports.size() > 1) ports += ',';
        ports += std::to_string(i + 1);
    }
    Event event(startUs, 0, "discover");
    std::snprintf(ids, sizeof ids, "\"%04x\"", vid);
    event.raw("vid", ids);
    std::snprintf(ids, sizeof ids, "\"%04x\"", pid);
    event.raw("pid", ids).raw("ports", ports + "]").number("result", result).write();
}

void recordBridgeString(SerialHandle handle, const char* kind, int result, const std::string& text,
                        std::int64_t startUs) {
    if (!recording()) return;
    Event event(startUs, serialPortOf(handle), kind);
    if (result == 0) event.raw("text", jsonQuoted(text));
    event.number("result", result).write();
}

std::unique_ptr<LatchControl> recordedLatch(std::unique_ptr<LatchControl> control, int port) {
    if (!control || !recording()) return control;
    return std::make_unique<RecordedLatch>(std::move(control), port);
}

}  // namespace kelvra::platform::detail
