// Reading sysfs: which ttyUSB ports belong to a USB device of a vendor and product id (ttyUSB<k>
// is COM k+1), and the way from an open tty up to its USB device's folder.
#include "platform/posix/sysfs.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>

#include "common/ports.h"
#include "platform/detail.h"

namespace kelvra::platform {
namespace posix {
namespace {

namespace fs = std::filesystem;

constexpr int kMaxTtyIndex = kHighestCom - 1;  // ttyUSB<k> is COM k+1

// False as well when either id file is missing or does not parse. USB interface folders such as
// 1-2:1.0 have no id files, so a scan over all entries passes them by.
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
    // The error_code forms keep a missing folder or a failed step from throwing: either one ends
    // the loop, and the result is then false.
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
    // Resolved first because usbDeviceDirAbove compares its limit with the walked folders as path
    // text; a root reached through a symlink would never equal a resolved device path.
    const fs::path root = fs::canonical(sysfsRoot, ec);
    if (ec) return kDiscoveryNoDevice;

    bool any = false;
    for (fs::directory_iterator it(root / "class" / "tty", ec), end; !ec && it != end;
         it.increment(ec)) {
        // k is also the index into the flags: ttyUSB0 sets listed[0], which stands for COM1.
        const int k = detail::numberAfter(it->path().filename().string(), "ttyUSB");
        if (k < 0 || k > kMaxTtyIndex) continue;
        // Kept apart from ec, so a tty without a device link, or one unplugged during the scan,
        // costs only its own entry.
        std::error_code linkEc;
        const fs::path device = fs::canonical(it->path() / "device", linkEc);
        if (linkEc) continue;
        const std::string usb = usbDeviceDirAbove(device.string(), root.string());
        if (!usb.empty() && idsMatch(usb, vid, pid)) {
            listed[static_cast<std::size_t>(k)] = true;
            any = true;
        }
    }
    // A matching device without any ttyUSB, for example with no driver bound, still counts as
    // found: the result is kDiscoveryOk with every flag false.
    if (any || anyUsbDevice(root / "bus" / "usb" / "devices", vid, pid)) return kDiscoveryOk;
    return kDiscoveryNoDevice;
}

std::string portAttachmentSysfs(const std::string& sysfsRoot, int n) {
    if (n < 1 || n > kHighestCom) return {};
    std::error_code ec;
    const fs::path root = fs::canonical(sysfsRoot, ec);
    if (ec) return {};
    const fs::path device =
        fs::canonical(root / "class" / "tty" / ("ttyUSB" + std::to_string(n - 1)) / "device", ec);
    if (ec) return {};
    const std::string usb = usbDeviceDirAbove(device.string(), root.string());
    if (usb.empty()) return {};
    // The folder names the hub port, which a swapped device keeps; the device number is new on
    // every enumeration.
    const auto bus = detail::readFirstLine(usb + "/busnum");
    const auto dev = detail::readFirstLine(usb + "/devnum");
    // Gives, for example, "<folder> 1:7". A number that cannot be read becomes "?" and leaves the
    // rest of the text intact.
    return usb + " " + bus.value_or("?") + ":" + dev.value_or("?");
}

// Takes the nearest match, so a device is found before the hub above it: from
// .../1-2/1-2:1.0/ttyUSB0 the walk passes 1-2:1.0 and stops at 1-2.
std::string usbDeviceDirAbove(const std::string& start, const std::string& top) {
    std::error_code ec;
    fs::path dir(start);
    const fs::path limit(top);
    for (;;) {
        if (fs::exists(dir / "idVendor", ec) && fs::exists(dir / "idProduct", ec)) {
            return dir.string();
        }
        // Tested after the id files, so `top` itself can still match. The second condition ends
        // the walk at the filesystem root when `start` was not below `top`.
        if (dir == limit || !dir.has_relative_path()) return {};
        const fs::path parent = dir.parent_path();
        if (parent == dir) return {};
        dir = parent;
    }
}

std::string usbDeviceDirOfCharDevice(const std::string& sysRoot, unsigned devMajor,
                                     unsigned devMinor) {
    std::error_code ec;
    const fs::path root = fs::canonical(sysRoot, ec);
    if (ec) return {};
    const fs::path link =
        root / "dev" / "char" / (std::to_string(devMajor) + ":" + std::to_string(devMinor));
    // The entry is a symlink named by device numbers, such as 188:0 for ttyUSB0; only its resolved
    // target has the USB device among its parent folders.
    const fs::path real = fs::canonical(link, ec);
    if (ec) return {};
    return usbDeviceDirAbove(real.string(), (root / "devices").string());
}

std::string usbDeviceDirOfHandle(SerialHandle handle) {
    struct stat st {};
    // st_rdev holds device numbers only for a device node, so a regular file or a closed
    // descriptor gives an empty result here.
    if (::fstat(static_cast<int>(handle), &st) != 0 || !S_ISCHR(st.st_mode)) return {};
    return usbDeviceDirOfCharDevice("/sys", major(st.st_rdev), minor(st.st_rdev));
}

}  // namespace posix

namespace detail {

int listSystemUsbPorts(std::uint16_t vid, std::uint16_t pid, PortFlags& listed) {
    return posix::listUsbPortsSysfs("/sys", vid, pid, listed);
}

std::string systemPortAttachment(int n) { return posix::portAttachmentSysfs("/sys", n); }

}  // namespace detail
}  // namespace kelvra::platform
