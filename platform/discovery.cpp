// Which COM ports belong to USB devices of a vendor and product id: the virtual bus's identity
// files here, the operating system's device tree in its own half of the layer.
#include "platform/discovery.h"

#include <filesystem>

#include "platform/detail.h"
#include "platform/recorder.h"

namespace kelvra::platform {

int listUsbPortsVbus(const std::string& vbusDir, std::uint16_t vid, std::uint16_t pid,
                     PortFlags& listed) {
    listed.fill(false);
    bool any = false;
    // The COM numbers are few: each port's identity file is looked up by name.
    for (int n = 1; n <= kHighestCom; ++n) {
        const std::string usb = detail::vbusPortDir(vbusDir, n) + "/usb";
        const auto v = detail::readKeyValue(usb, "vid");
        const auto p = detail::readKeyValue(usb, "pid");
        if (!v || !p) continue;
        const auto vv = detail::parseHex4(*v);
        const auto pp = detail::parseHex4(*p);
        if (vv && pp && *vv == vid && *pp == pid) {
            listed[static_cast<std::size_t>(n - 1)] = true;
            any = true;
        }
    }
    return any ? kDiscoveryOk : kDiscoveryNoDevice;
}

int listUsbPorts(std::uint16_t vid, std::uint16_t pid, PortFlags& listed) {
    const std::int64_t start = detail::recordStart();
    const std::string vbus = detail::vbusDir();
    const int result = !vbus.empty() ? listUsbPortsVbus(vbus, vid, pid, listed)
                                     : detail::listSystemUsbPorts(vid, pid, listed);
    detail::recordDiscovery(vid, pid, listed, result, start);
    return result;
}

std::string portAttachmentVbus(const std::string& vbusDir, int n) {
    const std::string dir = detail::vbusPortDir(vbusDir, n);
    std::error_code ec;
    const std::string tty = std::filesystem::read_symlink(dir + "/tty", ec).string();
    if (ec) return {};
    // The simulator numbers each attachment; another simulator's port still differs by its
    // pseudo-terminal or its control channel in most cases.
    return detail::readFirstLine(dir + "/attach").value_or("") + " " + tty + " " +
           detail::readFirstLine(dir + "/bridge").value_or("");
}

std::string portAttachment(int n) {
    const std::string vbus = detail::vbusDir();
    return !vbus.empty() ? portAttachmentVbus(vbus, n) : detail::systemPortAttachment(n);
}

}  // namespace kelvra::platform
