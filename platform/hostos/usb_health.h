// What a person checks by hand when an attached logger is not found or cannot be opened: the
// bridges of a vendor in the USB device tree, the driver of their interface and its tty, who may
// open the tty and the USB device node, which processes hold a device open, and whether a udev
// rule is installed. Linux only (sysfs, /proc, /dev); the Windows build has none of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelvra::hostos {

// One USB device of the vendor asked for, as sysfs shows it.
struct UsbBridgeInfo {
    std::string sysPath;  // the device's sysfs folder
    std::uint16_t vid = 0, pid = 0;
    std::string product, serial;  // empty when the device gives none
    std::string usbNode;          // /dev/bus/usb/BBB/DDD, empty when sysfs names no address
    std::string interfacePath;    // sysfs folder of its first interface, empty when none
    std::string driver;           // driver bound to that interface, empty when none
    std::string tty;              // "ttyUSB<k>", empty when the driver made no tty
    int port = 0;                 // COM k+1 for ttyUSB<k>, 0 without a tty
};

// Every USB device of vendor `vid` below `sysRoot` (normally "/sys"), in the order of their
// sysfs names. The driver comes from the interface's `driver` link, else from the DRIVER line of
// its uevent (the way a driver shows in trees that have no link).
std::vector<UsbBridgeInfo> findUsbBridges(const std::string& sysRoot, std::uint16_t vid);

// True when the usb-serial driver `name` is loaded (its folder in sysRoot/bus/usb-serial/drivers).
bool usbSerialDriverLoaded(const std::string& sysRoot, const std::string& name);

// Who may use a device node.
struct NodeAccess {
    bool exists = false;
    bool readWrite = false;    // the calling process may open it for reading and writing
    std::string owner, group;  // names (numbers where the name is unknown)
    unsigned mode = 0;         // permission bits
    bool inGroup = false;      // the calling process belongs to `group`
    bool hasAcl = false;       // an access control list grants more (udev's uaccess sets one)
};
NodeAccess nodeAccess(const std::string& path);

// The name of the calling user (the login name, else the number).
std::string currentUserName();

// A process that has a device open (compared by device number, so any name of it counts).
struct NodeHolder {
    int pid = 0;
    std::string name;     // the process's command name (/proc/<pid>/comm)
    std::string command;  // its command line, arguments separated by spaces
};
// Processes other than the calling one that hold the tty `ttyName` ("ttyUSB0") open, found by
// its device number from sysRoot/class/tty/<ttyName>/dev (else from /dev/<ttyName>). Processes
// whose descriptors cannot be read (another user's, unprivileged) are not seen.
std::vector<NodeHolder> processesHoldingTty(const std::string& sysRoot, const std::string& ttyName);

// The full path of the udev rule `fileName` where udev reads rules (/etc/udev/rules.d,
// /run/udev/rules.d, /usr/lib/udev/rules.d, /lib/udev/rules.d), empty when none holds it.
std::string installedUdevRule(const std::string& fileName);

}  // namespace kelvra::hostos
