// Which COM ports belong to USB devices of a vendor and product id: sysfs on Linux (ttyUSB<k> is
// COM k+1), or the identity files of the virtual bus.
#include "platform/discovery.h"

#include <charconv>
#include <filesystem>

#include "platform/detail.h"

namespace kelvra::platform {
namespace {

namespace fs = std::filesystem;

constexpr int kMaxTtyIndex = 254;  // ttyUSB254 is COM255
constexpr int kMaxCom = 255;

// The number after `prefix` in a folder name, or -1.
int numberAfter(const std::string& name, std::string_view prefix) {
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return -1;
    int value = -1;
    const char* first = name.data() + prefix.size();
    const char* last = name.data() + name.size();
    auto [end, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || end != last) return -1;
    return value;
}

bool idsMatch(const fs::path& deviceDir, std::uint16_t vid, std::uint16_t pid) {
    const auto v = detail::readFirstLine((deviceDir / "idVendor").string());
    const auto p = detail::readFirstLine((deviceDir / "idProduct").string());
    if (!v || !p) return false;
    const auto vv = detail::parseHex4(*v);
    const auto pp = detail::parseHex4(*p);
    return vv && pp && *vv == vid && *pp == pid;
}

bool anyUsbDevice(const fs::path& busDevices, std::uint16_t vid, std::uint16_t pid) {
    std::error_code ec;
    for (fs::directory_iterator it(busDevices, ec), end; !ec && it != end; it.increment(ec)) {
        if (idsMatch(it->path(), vid, pid)) return true;
    }
    return false;
}

}  // namespace

int listUsbPortsSysfs(const std::string& sysfsRoot, std::uint16_t vid, std::uint16_t pid,
                      PortFlags& listed) {
    listed.fill(false);
    std::error_code ec;
    const fs::path root = fs::canonical(sysfsRoot, ec);
    if (ec) return kDiscoveryNoDevice;

    bool any = false;
    for (fs::directory_iterator it(root / "class" / "tty", ec), end; !ec && it != end;
         it.increment(ec)) {
        const int k = numberAfter(it->path().filename().string(), "ttyUSB");
        if (k < 0 || k > kMaxTtyIndex) continue;
        std::error_code linkEc;
        const fs::path device = fs::canonical(it->path() / "device", linkEc);
        if (linkEc) continue;
        const std::string usb = detail::usbDeviceDirAbove(device.string(), root.string());
        if (!usb.empty() && idsMatch(usb, vid, pid)) {
            listed[static_cast<std::size_t>(k)] = true;
            any = true;
        }
    }
    if (any || anyUsbDevice(root / "bus" / "usb" / "devices", vid, pid)) return kDiscoveryOk;
    return kDiscoveryNoDevice;
}

int listUsbPortsVbus(const std::string& vbusDir, std::uint16_t vid, std::uint16_t pid,
                     PortFlags& listed) {
    listed.fill(false);
    bool any = false;
    std::error_code ec;
    for (fs::directory_iterator it(vbusDir, ec), end; !ec && it != end; it.increment(ec)) {
        const int n = numberAfter(it->path().filename().string(), "COM");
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
    return listUsbPortsSysfs("/sys", vid, pid, listed);
}

}  // namespace kelvra::platform
