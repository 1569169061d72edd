// Linux port discovery and bridge lookup on a fake sysfs tree.
#include <gtest/gtest.h>

#include <vector>

#include "platform/discovery.h"
#include "platform/posix/sysfs.h"
#include "tests/platform/support.h"

namespace kelvra::platform {
namespace {

using test::writeFile;
using test::fs::path;

std::vector<int> marked(const PortFlags& flags) {
    std::vector<int> coms;
    for (std::size_t i = 0; i < flags.size(); ++i) {
        if (flags[i]) coms.push_back(static_cast<int>(i) + 1);
    }
    return coms;
}

// A sysfs tree laid out as the kernel does it: the tty class entry links to the tty's folder
// below the usb-serial port, below the interface, below the USB device with the ids.
class FakeSysfs {
public:
    FakeSysfs() {
        addDevice("usb1", "1d6b", "0002");  // root hub
        addDevice("usb1/1-1", "0ccf", "de10");
        addTty("usb1/1-1", 0);
        addDevice("usb1/1-2", "0CCF", "DE10");  // upper case as some kernels write it
        addTty("usb1/1-2", 3);
        addDevice("usb1/1-3", "0ccf", "0500");
        addTty("usb1/1-3", 1);
        addDevice("usb1/1-4", "0ccf", "0777");  // attached, but no tty
        addDevice("usb1/1-5", "0ccf", "de1");   // malformed id
        addTty("usb1/1-5", 2);
        addDevice("usb1/1-6", "0ccf", "de10");
        addTty("usb1/1-6", 255);  // beyond COM255
        // A non-USB tty.
        const path ttyS0 = root_.path() / "devices/platform/serial8250/tty/ttyS0";
        writeFile(ttyS0 / "dev", "4:64\n");
        test::fs::create_directories(root_.path() / "class/tty");
        test::fs::create_symlink(ttyS0, root_.path() / "class/tty/ttyS0");
        test::fs::create_symlink(ttyS0, root_.path() / "dev/char/4:64");
    }

    std::string root() const { return root_.str(); }
    path device(const std::string& rel) const { return root_.path() / "devices/pci0000:00" / rel; }

private:
    void addDevice(const std::string& rel, const std::string& vid, const std::string& pid) {
        const path dir = root_.path() / "devices/pci0000:00" / rel;
        writeFile(dir / "idVendor", vid + "\n");
        writeFile(dir / "idProduct", pid + "\n");
        const path bus = root_.path() / "bus/usb/devices";
        test::fs::create_directories(bus);
        test::fs::create_symlink(dir, bus / dir.filename());
    }
    void addTty(const std::string& rel, int k) {
        const std::string name = "ttyUSB" + std::to_string(k);
        const path port =
            root_.path() / "devices/pci0000:00" / rel / (rel.substr(5) + ":1.0") / name;
        const path ttyDir = port / "tty" / name;
        writeFile(ttyDir / "dev", "188:" + std::to_string(k) + "\n");
        test::fs::create_symlink("../../../" + name, ttyDir / "device");
        test::fs::create_directories(root_.path() / "class/tty");
        test::fs::create_symlink(ttyDir, root_.path() / "class/tty" / name);
        test::fs::create_directories(root_.path() / "dev/char");
        test::fs::create_symlink(ttyDir, root_.path() / "dev/char" / ("188:" + std::to_string(k)));
    }

    test::TempDir root_;
};

struct SysfsCase {
    const char* name;
    std::uint16_t vid;
    std::uint16_t pid;
    int result;
    std::vector<int> coms;
};

const SysfsCase kSysfsCases[] = {
    {"TwoLoggers", 0x0ccf, 0xde10, kDiscoveryOk, {1, 4}},
    {"OtherProduct", 0x0ccf, 0x0500, kDiscoveryOk, {2}},
    {"AttachedWithoutTty", 0x0ccf, 0x0777, kDiscoveryOk, {}},
    {"NeverAttached", 0x1234, 0x5678, kDiscoveryNoDevice, {}},
    {"VendorOnlyMatches", 0x0ccf, 0x0001, kDiscoveryNoDevice, {}},
};

class SysfsDiscovery : public ::testing::TestWithParam<SysfsCase> {};

TEST_P(SysfsDiscovery, MarksComKPlusOneForTtyUsbK) {
    FakeSysfs sysfs;
    PortFlags flags;
    flags.fill(true);  // every entry is written
    EXPECT_EQ(posix::listUsbPortsSysfs(sysfs.root(), GetParam().vid, GetParam().pid, flags),
              GetParam().result);
    EXPECT_EQ(marked(flags), GetParam().coms);
}

INSTANTIATE_TEST_SUITE_P(Cases, SysfsDiscovery, ::testing::ValuesIn(kSysfsCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(SysfsDiscovery, MissingTreeMeansNoDevice) {
    test::TempDir empty;
    PortFlags flags{};
    EXPECT_EQ(posix::listUsbPortsSysfs(empty.str(), 0x0ccf, 0xde10, flags), kDiscoveryNoDevice);
    EXPECT_EQ(posix::listUsbPortsSysfs(empty.str() + "/absent", 0x0ccf, 0xde10, flags),
              kDiscoveryNoDevice);
    EXPECT_TRUE(marked(flags).empty());
}

// An open real port finds its bridge through the device numbers of its tty.
TEST(SysfsBridge, CharDeviceLeadsToItsUsbDevice) {
    FakeSysfs sysfs;
    EXPECT_EQ(posix::usbDeviceDirOfCharDevice(sysfs.root(), 188, 3),
              test::fs::canonical(sysfs.device("usb1/1-2")).string());
    EXPECT_EQ(posix::usbDeviceDirOfCharDevice(sysfs.root(), 188, 0),
              test::fs::canonical(sysfs.device("usb1/1-1")).string());
    EXPECT_EQ(posix::usbDeviceDirOfCharDevice(sysfs.root(), 4, 64), "");   // not USB
    EXPECT_EQ(posix::usbDeviceDirOfCharDevice(sysfs.root(), 188, 9), "");  // no such device
}

// A device taken off and another attached at the same hub port between two looks keeps the
// folder and the tty name; its device number is what tells them apart.
TEST(SysfsAttachment, ANewDeviceNumberIsANewAttachment) {
    FakeSysfs sysfs;
    const path device = sysfs.device("usb1/1-2");
    writeFile(device / "busnum", "1\n");
    writeFile(device / "devnum", "7\n");
    const std::string first = posix::portAttachmentSysfs(sysfs.root(), 4);  // ttyUSB3
    EXPECT_NE(first.find(test::fs::canonical(device).string()), std::string::npos) << first;
    EXPECT_EQ(posix::portAttachmentSysfs(sysfs.root(), 4), first);
    EXPECT_NE(posix::portAttachmentSysfs(sysfs.root(), 1), first);  // another device
    writeFile(device / "devnum", "8\n");
    EXPECT_NE(posix::portAttachmentSysfs(sysfs.root(), 4), first);

    EXPECT_EQ(posix::portAttachmentSysfs(sysfs.root(), 10), "");  // no such tty
    EXPECT_EQ(posix::portAttachmentSysfs(sysfs.root(), 0), "");   // out of range
}

TEST(SysfsBridge, UnreachableUsbDeviceGivesNoLatch) {
    FakeSysfs sysfs;
    // No bus and device numbers in the folder.
    EXPECT_EQ(posix::openUsbLatch(sysfs.device("usb1/1-1").string()), nullptr);
    // Numbers of a device that is not on this machine's buses.
    writeFile(sysfs.device("usb1/1-1") / "busnum", "250\n");
    writeFile(sysfs.device("usb1/1-1") / "devnum", "127\n");
    EXPECT_EQ(posix::openUsbLatch(sysfs.device("usb1/1-1").string()), nullptr);
}

}  // namespace
}  // namespace kelvra::platform
