// The bridge behind an open port: its USB product and serial strings, and its latch control,
// from the virtual bus here or from the operating system's half of the layer for a real port.
#include "platform/bridge.h"

#include "platform/detail.h"
#include "platform/recorder.h"

namespace kelvra::platform {
namespace {

// `key` is the line of a virtual port's usb file.
int readBridgeString(SerialHandle handle, detail::BridgeString which, const char* key,
                     std::string& out) {
    const auto entry = detail::lookupPort(handle);
    if (!entry) return -1;
    if (entry->vbus.empty()) return detail::systemBridgeString(handle, which, out);
    const auto value =
        detail::readKeyValue(detail::vbusPortDir(entry->vbus, entry->port) + "/usb", key);
    if (!value) return -1;
    out = *value;
    return 0;
}

// What the bridge told is part of a session recording: a replay presents the same device.
int bridgeString(SerialHandle handle, detail::BridgeString which, const char* key,
                 std::string& out) {
    const std::int64_t start = detail::recordStart();
    const int result = readBridgeString(handle, which, key, out);
    detail::recordBridgeString(handle, key, result, out, start);
    return result;
}

class FreshConnectionRetry final : public LatchControl {
public:
    FreshConnectionRetry(std::unique_ptr<LatchControl> first,
                         std::function<std::unique_ptr<LatchControl>()> reopen)
        : control_(std::move(first)), reopen_(std::move(reopen)) {}

    int write(std::uint16_t mask, std::uint16_t word) override {
        const bool first = firstWrite_;
        firstWrite_ = false;
        if (control_->write(mask, word) == 0) return 0;
        if (!first) return -1;
        auto fresh = reopen_();
        if (!fresh || fresh->write(mask, word) != 0) return -1;
        control_ = std::move(fresh);
        return 0;
    }

private:
    std::unique_ptr<LatchControl> control_;
    std::function<std::unique_ptr<LatchControl>()> reopen_;
    bool firstWrite_ = true;
};

}  // namespace

namespace detail {

std::unique_ptr<LatchControl> withFreshConnectionRetry(
    std::unique_ptr<LatchControl> first, std::function<std::unique_ptr<LatchControl>()> reopen) {
    if (!first) return nullptr;
    return std::make_unique<FreshConnectionRetry>(std::move(first), std::move(reopen));
}

}  // namespace detail

int bridgeProductString(SerialHandle handle, std::string& out) {
    return bridgeString(handle, detail::BridgeString::Product, "product", out);
}

int bridgeSerialNumber(SerialHandle handle, std::string& out) {
    return bridgeString(handle, detail::BridgeString::Serial, "serial", out);
}

std::unique_ptr<LatchControl> openLatchControl(SerialHandle handle) {
    const auto entry = detail::lookupPort(handle);
    if (!entry) return nullptr;
    if (!entry->vbus.empty()) {
        const std::string dir = detail::vbusPortDir(entry->vbus, entry->port);
        return detail::recordedLatch(
            detail::withFreshConnectionRetry(detail::openVbusLatch(dir),
                                             [dir] { return detail::openVbusLatch(dir); }),
            entry->port);
    }
    return detail::recordedLatch(detail::openSystemLatch(handle), entry->port);
}

}  // namespace kelvra::platform
