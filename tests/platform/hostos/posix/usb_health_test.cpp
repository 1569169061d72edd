// kelvra doctor's view of the USB device tree, on a fake sysfs tree laid out as the kernel does
// it, and the latch check before a run.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/hostos/latch_access.h"
#include "platform/hostos/usb_health.h"
#include "tests/common/scoped.h"

namespace kelvra::hostos {
namespace {

namespace fs = std::filesystem;
using test::EnvVar;
using test::TempDir;

void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// A device folder below devices/ with its ids, linked from bus/usb/devices as sysfs does.
class FakeSysfs {
public:
    fs::path addDevice(const std::string& name, const std::string& vid, const std::string& pid) {
        const fs::path dir = root_.path() / "devices/pci0000:00/usb1" / name;
        writeFile(dir / "idVendor", vid + "\n");
        writeFile(dir / "idProduct", pid + "\n");
        fs::create_directories(root_.path() / "bus/usb/devices");
        fs::create_symlink(dir, root_.path() / "bus/usb/devices" / name);
        return dir;
    }
    std::string root() const { return root_.str(); }

private:
    TempDir root_{"kelvra-usb-health"};
};

TEST(UsbBridges, ReadAsDoctorShowsThem) {
    FakeSysfs sys;
    // Listed out of order on purpose: the result follows the sysfs names.
    const fs::path second = sys.addDevice("1-2", "0ccf", "0500");
    writeFile(second / "1-2:1.0/uevent", "DEVTYPE=usb_interface\nDRIVER=cp210x\n");
    const fs::path first = sys.addDevice("1-1", "0CCF", "de10");
    writeFile(first / "product", "Tessiv\n");
    writeFile(first / "serial", "0001\n");
    writeFile(first / "busnum", "1\n");
    writeFile(first / "devnum", "7\n");
    fs::create_directories(first / "1-1:1.0/ttyUSB3/tty/ttyUSB3");
    fs::create_directory_symlink("../../../../bus/usb-serial/drivers/cp210x",
                                 first / "1-1:1.0/driver");
    fs::create_directories(first / "1-1:1.1/ttyUSB4");  // a second interface: not the line
    sys.addDevice("1-3", "0ccf", "0777");               // no interface yet
    sys.addDevice("1-4", "10c4", "ea60");               // another vendor
    sys.addDevice("1-5", "0ccf", "de1");                // no id of four digits
    fs::create_directories(fs::path(sys.root()) / "bus/usb-serial/drivers/cp210x");

    const auto found = findUsbBridges(sys.root(), 0x0ccf);
    ASSERT_EQ(found.size(), 3u);

    EXPECT_EQ(found[0].pid, 0xde10);
    EXPECT_EQ(found[0].product, "Tessiv");
    EXPECT_EQ(found[0].serial, "0001");
    EXPECT_EQ(found[0].usbNode, "/dev/bus/usb/001/007");
    EXPECT_EQ(fs::path(found[0].interfacePath).filename(), "1-1:1.0");
    EXPECT_EQ(found[0].driver, "cp210x");  // from the driver link
    EXPECT_EQ(found[0].tty, "ttyUSB3");
    EXPECT_EQ(found[0].port, 4);

    EXPECT_EQ(found[1].pid, 0x0500);
    EXPECT_EQ(found[1].driver, "cp210x");  // from the uevent's DRIVER line
    EXPECT_EQ(found[1].usbNode, "");       // no bus and device numbers
    EXPECT_EQ(found[1].tty, "");
    EXPECT_EQ(found[1].port, 0);

    EXPECT_EQ(found[2].pid, 0x0777);
    EXPECT_EQ(found[2].interfacePath, "");
    EXPECT_EQ(found[2].driver, "");

    EXPECT_TRUE(usbSerialDriverLoaded(sys.root(), "cp210x"));
    EXPECT_FALSE(usbSerialDriverLoaded(sys.root(), "ftdi_sio"));
    EXPECT_TRUE(findUsbBridges(sys.root() + "/absent", 0x0ccf).empty());
}

TEST(LatchAccess, AVirtualBusIsAlwaysWritable) {
    TempDir bus{"kelvra-vbus"};
    EnvVar vbus("KELVRA_VBUS", bus.str());
    std::string node = "left over";
    EXPECT_EQ(latchAccess(4, 0x0ccf, node), kLatchWritable);
    EXPECT_EQ(node, "");
}

TEST(LatchAccess, ABridgeThatIsNotThereIsUnknown) {
    EnvVar vbus("KELVRA_VBUS", std::nullopt);
    std::string node = "left over";
    // No vendor has id 0x0000, so no bridge of it sits behind any COM port.
    EXPECT_EQ(latchAccess(4, 0x0000, node), kLatchUnknown);
    EXPECT_EQ(node, "");
}

}  // namespace
}  // namespace kelvra::hostos
