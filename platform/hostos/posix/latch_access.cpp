// The latch check on Linux: the bridge of the vendor whose tty is the COM port, found as kelvra
// doctor finds it, and doctor's access check of its USB device node.
#include "platform/hostos/latch_access.h"

#include "platform/hostos/usb_health.h"
#include "platform/discovery.h"

namespace kelvra::hostos {

int latchAccess(int port, std::uint16_t vid, std::string& node) {
    node.clear();
    if (!platform::vbusDir().empty()) return kLatchWritable;
    for (const UsbBridgeInfo& b : findUsbBridges("/sys", vid)) {
        if (b.port != port) continue;
        if (b.usbNode.empty()) return kLatchUnknown;
        const NodeAccess access = nodeAccess(b.usbNode);
        if (!access.exists) return kLatchUnknown;
        if (access.readWrite) return kLatchWritable;
        node = b.usbNode;
        return kLatchNoAccess;
    }
    return kLatchUnknown;
}

}  // namespace kelvra::hostos
