// Which COM ports belong to USB devices of a vendor and product id: the virtual bus's identity
// files here, the operating system's device tree in its own half of the layer.
#include "platform/discovery.h"

#include <filesystem>

#include "platform/detail.h"

namespace kelvra::platform {
namespace {

namespace fs = std::filesystem;

constexpr int kMaxCom = 255;

}  // namespace

int listUsbPortsVbus(const std::string& vbusDir, std::uint16_t vid, std::uint16_t pid,
                     PortFlags& listed) {
    listed.fill(false);
    bool any = false;
    std::error_code ec;
    for (fs::directory_iterator it(vbusDir, ec), end; !ec && it != end; it.increment(ec)) {
        const int n = detail::numberAfter(it->path().filename().string(), "COM");
        if (n < 1 || n > kMaxCom) continue;
        const std::string usb = (it->path() / "usb").string();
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
    const std::string vbus = detail::vbusDir();
    if (!vbus.empty()) return listUsbPortsVbus(vbus, vid, pid, listed);
    return detail::listSystemUsbPorts(vid, pid, listed);
}

}  // namespace kelvra::platform
