// The bridge behind an open port: its USB product and serial strings, and its latch control,
// from the virtual bus here or from the operating system's half of the layer for a real port.
#include "platform/bridge.h"

#include "platform/detail.h"

namespace kelvra::platform {
namespace {

// `key` is the line of a virtual port's usb file.
int bridgeString(SerialHandle handle, detail::BridgeString which, const char* key,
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

}  // namespace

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
        return detail::openVbusLatch(detail::vbusPortDir(entry->vbus, entry->port));
    }
    return detail::openSystemLatch(handle);
}

}  // namespace kelvra::platform
