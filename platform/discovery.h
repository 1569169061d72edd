// Finding the COM ports of USB devices by vendor and product id: the operating system's device
// tree (sysfs on Linux, the registry on Windows), or the virtual bus when $KELVRA_VBUS is set.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "common/ports.h"

namespace kelvra::platform {

inline constexpr int kDiscoveryOk = 0;
inline constexpr int kDiscoveryNoDevice = -3;  // no device with these ids is known at all

using PortFlags = std::array<bool, kPortTableSize>;  // index n-1 stands for COM n

// The virtual bus folder from $KELVRA_VBUS, read on every call; empty when unset. Any non-empty
// value switches to the virtual bus, so a mistyped folder never falls through to real hardware.
std::string vbusDir();

// Marks every COM port of a USB device vid:pid. 0, or kDiscoveryNoDevice.
int listUsbPorts(std::uint16_t vid, std::uint16_t pid, PortFlags& listed);

// The same on a given virtual bus folder.
int listUsbPortsVbus(const std::string& vbusDir, std::uint16_t vid, std::uint16_t pid,
                     PortFlags& listed);

// What tells one attachment of the device on COM `n` from the next one on the same port, for a
// program that watches ports come and go between looks: on Linux the USB device's sysfs folder
// with its bus and device numbers (the kernel numbers a device anew on every attach), on a
// virtual bus the port's `attach` line with its tty and control channel. Equal texts mean the
// same attachment; empty when COM `n` has no device now or the system keeps no such mark.
std::string portAttachment(int n);
std::string portAttachmentVbus(const std::string& vbusDir, int n);

}  // namespace kelvra::platform
