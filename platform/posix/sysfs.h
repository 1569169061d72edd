// Linux's view of USB serial ports through sysfs: which ttyUSB belongs to which USB device, and
// the way from an open tty back to its device folder. Internal to platform/posix.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/bridge.h"
#include "platform/discovery.h"
#include "platform/serial.h"

namespace kelvra::platform::posix {

// Marks COM k+1 for every ttyUSB<k> below a USB device vid:pid in the sysfs tree at
// `sysfsRoot` (tests pass a fake one). 0, or kDiscoveryNoDevice when no such device is present.
int listUsbPortsSysfs(const std::string& sysfsRoot, std::uint16_t vid, std::uint16_t pid,
                      PortFlags& listed);

// portAttachment() of COM k+1 (ttyUSB<k>) in the sysfs tree at `sysfsRoot`: the USB device's
// folder and its busnum:devnum. Empty when the tty or its USB device is not there.
std::string portAttachmentSysfs(const std::string& sysfsRoot, int n);

// Walks up from `start` (a resolved sysfs path) to the first folder holding idVendor and
// idProduct, never above `top`. Empty when there is none.
std::string usbDeviceDirAbove(const std::string& start, const std::string& top);
// The USB device folder of a character device: <sysRoot>/dev/char/<major>:<minor> resolved and
// walked up. Empty when the device is not below a USB device.
std::string usbDeviceDirOfCharDevice(const std::string& sysRoot, unsigned devMajor,
                                     unsigned devMinor);
// The same for the real tty behind an open handle (fstat gives the device numbers).
std::string usbDeviceDirOfHandle(SerialHandle handle);

// The latch of the CP210x whose sysfs device folder is `usbDeviceDir` (libusb vendor request).
std::unique_ptr<LatchControl> openUsbLatch(const std::string& usbDeviceDir);

}  // namespace kelvra::platform::posix
