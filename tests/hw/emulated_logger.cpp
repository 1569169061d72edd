// The test bed behind EmulatedBus: sysfs folders as the kernel lays them out for a CP210x
// (USB device, interface, usb-serial port, tty), the usbfs node and the tty node.
#include "tests/hw/emulated_logger.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <umockdev.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "tests/hw/usb_node.h"

namespace kelvra::hw::test {
namespace {

namespace fs = std::filesystem;

// Two uppercase digits per byte and no separators, the form in which addBridge writes binary data
// into the test bed's record: {0x12, 0x01} gives "1201".
std::string hex(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    char two[3];
    for (auto b : bytes) {
        std::snprintf(two, sizeof two, "%02X", unsigned{b});
        out += two;
    }
    return out;
}

// Lowercase with leading zeros kept, as sysfs shows USB ids: 0x0500 gives "0500", not "500".
std::string hex4(std::uint16_t v) {
    char text[5];
    std::snprintf(text, sizeof text, "%04x", unsigned{v});
    return text;
}

// Bus and device numbers as usbfs names them: 1 gives "001", so the node becomes bus/usb/001/002.
// The buffer holds three characters, so values must stay within 0 to 999; 1000 would be cut to
// "100".
std::string pad3(int v) {
    char text[4];
    std::snprintf(text, sizeof text, "%03d", v);
    return text;
}

// What the kernel's `descriptors` attribute and usbfs give: the device descriptor, then the
// configuration with one vendor-specific interface and its two bulk endpoints.
std::vector<std::uint8_t> descriptors(std::uint16_t vid, std::uint16_t pid) {
    // The ids go in low byte first: 0x0ccf is stored as cf, 0c.
    const auto lo = [](std::uint16_t v) { return static_cast<std::uint8_t>(v & 0xFF); };
    const auto hi = [](std::uint16_t v) { return static_cast<std::uint8_t>(v >> 8); };
    return {
        0x12,    0x01,    0x00,    0x02, 0x00, 0x00, 0x00, 0x40, lo(vid),
        hi(vid), lo(pid), hi(pid), 0x00, 0x01, 0x01, 0x02, 0x03, 0x01,  // device
        0x09,    0x02,    0x20,    0x00, 0x01, 0x01, 0x00, 0x80, 0x32,  // configuration
        0x09,    0x04,    0x00,    0x00, 0x02, 0xFF, 0x00, 0x00, 0x02,  // interface
        0x07,    0x05,    0x81,    0x02, 0x40, 0x00, 0x00,              // bulk in
        0x07,    0x05,    0x01,    0x02, 0x40, 0x00, 0x00,              // bulk out
    };
}

// Takes the third whitespace-separated field of the simulator's `bridge` file; the two before it
// are read just to get past them.
std::uint16_t controlPortOf(const std::string& portDir) {
    std::ifstream in(portDir + "/bridge");
    std::string kind, host;
    unsigned port = 0;
    // A file that cannot be opened leaves the stream failed, so this one check covers a missing
    // file, a short one and a port that is not a number.
    if (!(in >> kind >> host >> port)) throw std::runtime_error("no bridge channel in " + portDir);
    return static_cast<std::uint16_t>(port);
}

}  // namespace

bool inEmulation() {
    const char* preload = std::getenv("LD_PRELOAD");
    // The null test must come first, since a std::string cannot be built from null. A substring
    // search is enough because the variable may hold a full path or several libraries.
    return preload != nullptr &&
           std::string(preload).find("libumockdev-preload") != std::string::npos;
}

EmulatedBus::EmulatedBus() {
    testbed_ = umockdev_testbed_new();
    // The returned string belongs to the caller, hence the copy into root_ and the g_free.
    char* root = umockdev_testbed_get_root_dir(testbed_);
    root_ = root;
    g_free(root);
}

EmulatedBus::~EmulatedBus() {
    ports_.clear();  // usbfs handlers first, while the test bed exists
    g_object_unref(testbed_);
}

// With the default bus, tty 0 gives .../usb1/1-1/1-1:1.0. Nothing is entered in ports_, so the
// methods that look a port up by its tty throw for this bridge.
std::string EmulatedBus::addUnboundBridge(const Bridge& b) {
    const std::string usb = "/devices/pci0000:00/0000:00:14.0/usb" + std::to_string(b.bus) + "/" +
                            std::to_string(b.bus) + "-" + std::to_string(b.tty + 1);
    const std::string iface = usb + "/" + fs::path(usb).filename().string() + ":1.0";
    std::ostringstream rec;
    // In the record P starts a device, E is a udev property, A a sysfs attribute, and an empty
    // line ends the device. The interface block further down has no DRIVER property, which is what
    // leaves it unbound.
    rec << "P: " << usb << "\nE: DEVTYPE=usb_device\nE: DRIVER=usb\nE: SUBSYSTEM=usb"
        << "\nA: idVendor=" << hex4(b.vid) << "\nA: idProduct=" << hex4(b.pid)
        << "\nA: busnum=" << b.bus << "\nA: bConfigurationValue=1";
    // An unset string writes no attribute at all, which a reader can tell from an empty one.
    if (b.product) rec << "\nA: product=" << *b.product;
    if (b.serial) rec << "\nA: serial=" << *b.serial;
    rec << "\n\nP: " << iface << "\nE: DEVTYPE=usb_interface\nE: SUBSYSTEM=usb"
        << "\nA: bInterfaceClass=ff\nA: bInterfaceNumber=00\nA: bNumEndpoints=02\n\n";
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(testbed_, rec.str().c_str(), &error)) {
        // The message is copied before the error that owns it is freed.
        const std::string why = error ? error->message : "unknown";
        if (error) g_error_free(error);
        throw std::runtime_error("test bed refused the bridge: " + why);
    }
    return iface;
}

// Builds the device chain, then ties its tty to the pseudo-terminal the test bed made for it.
// Port::node is still null on return; addLogger and addForeignPort fill it in. The reference stays
// valid while other ports are added, as map entries do not move.
EmulatedBus::Port& EmulatedBus::addBridge(const Bridge& b) {
    // Checked before the test bed is touched, so a duplicate tty leaves the first bridge as it
    // was.
    if (ports_.count(b.tty) != 0) throw std::invalid_argument("ttyUSB" + std::to_string(b.tty));
    const int address = b.address ? b.address : b.tty + 2;
    const std::string n = std::to_string(b.tty);
    const std::string hub = "/devices/pci0000:00/0000:00:14.0/usb" + std::to_string(b.bus);
    const std::string usb = hub + "/" + std::to_string(b.bus) + "-" + std::to_string(b.tty + 1);
    const std::string iface = usb + "/" + fs::path(usb).filename().string() + ":1.0";
    const std::string serialPort = iface + "/ttyUSB" + n;
    const std::string tty = serialPort + "/tty/ttyUSB" + n;
    const std::string node = "bus/usb/" + pad3(b.bus) + "/" + pad3(address);
    // The kernel's numbering for USB nodes, 128 minors to a bus: bus 1 address 2 gives 1, bus 2
    // address 3 gives 130.
    const int minor = (b.bus - 1) * 128 + address - 1;

    std::ostringstream rec;
    // The same descriptor bytes serve as the node's content here and as the `descriptors`
    // attribute below, so both ways of reading the device agree.
    rec << "P: " << usb << "\nN: " << node << "=" << hex(descriptors(b.vid, b.pid))
        << "\nE: DEVNAME=/dev/" << node << "\nE: DEVTYPE=usb_device\nE: DRIVER=usb"
        << "\nE: SUBSYSTEM=usb\nE: BUSNUM=" << pad3(b.bus) << "\nE: DEVNUM=" << pad3(address)
        << "\nE: MAJOR=189\nE: MINOR=" << minor << "\nA: idVendor=" << hex4(b.vid)
        << "\nA: idProduct=" << hex4(b.pid) << "\nA: busnum=" << b.bus << "\nA: devnum=" << address
        << "\nA: speed=12\nA: bConfigurationValue=1"
        << "\nA: bNumConfigurations=1\nA: dev=189:" << minor
        << "\nH: descriptors=" << hex(descriptors(b.vid, b.pid));
    if (b.product) rec << "\nA: product=" << *b.product;
    if (b.serial) rec << "\nA: serial=" << *b.serial;
    rec << "\n\nP: " << iface << "\nE: DEVTYPE=usb_interface\nE: DRIVER=cp210x\nE: SUBSYSTEM=usb"
        << "\nA: bInterfaceClass=ff\nA: bInterfaceNumber=00\nA: bNumEndpoints=02"
        << "\n\nP: " << serialPort << "\nE: DRIVER=cp210x\nE: SUBSYSTEM=usb-serial"
        << "\nA: port_number=0"
        << "\n\nP: " << tty << "\nN: ttyUSB" << n << "\nE: DEVNAME=/dev/ttyUSB" << n
        << "\nE: SUBSYSTEM=tty\n\n";
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(testbed_, rec.str().c_str(), &error)) {
        const std::string why = error ? error->message : "unknown";
        if (error) g_error_free(error);
        throw std::runtime_error("test bed refused the bridge: " + why);
    }

    Port p;
    // Records name devices without /sys, while the test bed's attribute and removal calls take the
    // path with it.
    p.usbPath = "/sys" + usb;
    p.ttyPath = "/sys" + tty;
    p.usbNode = "/dev/" + node;
    p.master = umockdev_testbed_get_dev_fd(testbed_, ("/dev/ttyUSB" + n).c_str());
    char pts[128];
    // The descriptor is tested first, so ptsname_r is not called with a negative one.
    if (p.master < 0 || ptsname_r(p.master, pts, sizeof pts) != 0) {
        throw std::runtime_error("ttyUSB" + n + " has no pseudo-terminal");
    }
    p.ptsPath = pts;

    // The tty's device number is the terminal's, so that a handle's fstat (which the test bed
    // does not translate) leads through /sys/dev/char to this tty, as on a real system.
    struct stat st {};
    if (::stat(pts, &st) != 0) throw std::runtime_error("cannot stat " + p.ptsPath);
    const std::string devNumber =
        std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
    umockdev_testbed_set_attribute(testbed_, p.ttyPath.c_str(), "dev", devNumber.c_str());
    const fs::path charDir = fs::path(root_) / "sys/dev/char";
    fs::create_directories(charDir);
    // The link is relative so that it resolves inside the test bed's root: from sys/dev/char,
    // "../.." is sys, and `tty` begins with /devices.
    fs::create_symlink("../.." + tty, charDir / devNumber);
    // Resolved from .../ttyUSB0/tty/ttyUSB0, three steps up is the interface folder, so the link
    // ends at the usb-serial port.
    umockdev_testbed_set_attribute_link(testbed_, p.ttyPath.c_str(), "device",
                                        ("../../../ttyUSB" + n).c_str());
    p.ttyNode = std::make_unique<TtyPassThrough>(testbed_, "/dev/ttyUSB" + n);
    p.ptsNode = std::make_unique<TtyPassThrough>(testbed_, p.ptsPath);
    return ports_.emplace(b.tty, std::move(p)).first->second;
}

// The bridge comes first because its master descriptor becomes the logger's terminal. The caller's
// com, terminal and USB identity are overwritten to match the bridge: tty 62 becomes COM63.
sim::Logger& EmulatedBus::addLogger(const Bridge& bridge, sim::LoggerConfig config) {
    Port& p = addBridge(bridge);
    config.com = bridge.tty + 1;
    config.terminal = p.master;
    config.usb.vid = bridge.vid;
    config.usb.pid = bridge.pid;
    config.usb.product = bridge.product;
    config.usb.serial = bridge.serial;
    sim::Logger& logger = sims_.addLogger(config);
    const std::string portDir = sims_.dir() + "/COM" + std::to_string(config.com);
    // Must follow sims_.addLogger, since the control port is read from the folder of the logger
    // just added.
    p.node = std::make_unique<UsbNode>(testbed_, p.usbNode, controlPortOf(portDir));
    return logger;
}

void EmulatedBus::addForeignPort(const Bridge& bridge) {
    Port& p = addBridge(bridge);
    // Port 0 stands for no control channel, as no simulated logger is behind this bridge.
    p.node = std::make_unique<UsbNode>(testbed_, p.usbNode, 0);
}

// An unplugged port is still found here, since unplug keeps its map entry; a tty that was not
// added throws.
EmulatedBus::Port& EmulatedBus::port(int tty) {
    const auto it = ports_.find(tty);
    if (it == ports_.end()) throw std::invalid_argument("no ttyUSB" + std::to_string(tty));
    return it->second;
}

const EmulatedBus::Port& EmulatedBus::port(int tty) const {
    const auto it = ports_.find(tty);
    if (it == ports_.end()) throw std::invalid_argument("no ttyUSB" + std::to_string(tty));
    return it->second;
}

// Call this before unplug, which resets the node; the same holds for strayRequests.
void EmulatedBus::refuseLatch(int tty, bool refuse) { port(tty).node->refuse(refuse); }

int EmulatedBus::strayRequests(int tty) const { return port(tty).node->strayRequests(); }

void EmulatedBus::removeTtyNode(int tty) {
    // The path is joined without a leading slash, because an absolute right-hand side would
    // replace root_. A node that is already gone is no error.
    fs::remove(fs::path(root_) / ("dev/ttyUSB" + std::to_string(tty)));
}

// The mode is set on the terminal itself, whereas the USB node below is a file under root_. Mode 0
// does not stop a caller with CAP_DAC_OVERRIDE, so a test run as root has to drop that first.
void EmulatedBus::denyTtyNode(int tty) { ::chmod(port(tty).ptsPath.c_str(), 0); }

void EmulatedBus::denyUsbNode(int tty) { ::chmod((root_ + port(tty).usbNode).c_str(), 0); }

// The map entry stays, so the same tty number cannot be added again on this bus.
void EmulatedBus::unplug(int tty) {
    Port& p = port(tty);
    sims_.unplug(tty + 1);
    // The test bed keeps its master open until it goes; put an inert descriptor in its place so
    // that the terminal's last master closes now (the client sees the hang-up) and the test bed
    // later closes something harmless.
    const int inert = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    // dup3 closes the old master and puts /dev/null under the same descriptor number in one step,
    // so the number the test bed remembers stays valid.
    if (inert >= 0) {
        ::dup3(inert, p.master, O_CLOEXEC);
        ::close(inert);
    }
    // The handlers go before the devices they serve are removed.
    p.node.reset();
    p.ttyNode.reset();
    p.ptsNode.reset();
    const fs::path sys(p.usbPath);
    // Children before parents: tty, usb-serial port, interface, USB device. Cutting
    // .../ttyUSB0/tty/ttyUSB0 at "/tty/" leaves the port's folder; "/ttyUSB0" does not match
    // because of the closing slash.
    for (const std::string& dev :
         {p.ttyPath, p.ttyPath.substr(0, p.ttyPath.rfind("/tty/")),
          sys.string() + "/" + sys.filename().string() + ":1.0", p.usbPath}) {
        umockdev_testbed_remove_device(testbed_, dev.c_str());
    }
}

}  // namespace kelvra::hw::test
