// The bridge behind an open port: its USB product and serial strings, and the choice between
// the real (libusb) and the virtual (TCP) latch control.
#include "platform/bridge.h"

#include "platform/detail.h"

namespace kelvra::platform {
namespace {

// `attribute` is the sysfs file name, `key` the line of a virtual port's usb file.
int bridgeString(SerialHandle handle, const char* attribute, const char* key, std::string& out) {
    const auto entry = detail::lookupPort(handle);
    if (!entry) return -1;
    std::optional<std::string> value;
    if (!entry->vbus.empty()) {
        value = detail::readKeyValue(detail::vbusPortDir(entry->vbus, entry->port) + "/usb", key);
    } else {
        const std::string usb = detail::usbDeviceDirOfHandle(handle);
        if (usb.empty()) return -1;
        value = detail::readFirstLine(usb + "/" + attribute);
    }
    if (!value) return -1;
    out = *value;
    return 0;
}

}  // namespace

int bridgeProductString(SerialHandle handle, std::string& out) {
    return bridgeString(handle, "product", "product", out);
}

int bridgeSerialNumber(SerialHandle handle, std::string& out) {
    return bridgeString(handle, "serial", "serial", out);
}

std::unique_ptr<LatchControl> openLatchControl(SerialHandle handle) {
    const auto entry = detail::lookupPort(handle);
    if (!entry) return nullptr;
    if (!entry->vbus.empty()) {
        return detail::openVbusLatch(detail::vbusPortDir(entry->vbus, entry->port));
    }
    const std::string usb = detail::usbDeviceDirOfHandle(handle);
    if (usb.empty()) return nullptr;
    return detail::openUsbLatch(usb);
}

}  // namespace kelvra::platform
