// Shared internals of the platform layer: the table of open ports, the per-thread error text,
// the virtual bus switch and small sysfs/key=value readers. Not for use outside platform/.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/bridge.h"
#include "platform/serial.h"

namespace kelvra::platform::detail {

// The virtual bus folder from $KELVRA_VBUS, read on every call; empty when unset. Any non-empty
// value switches to the virtual bus, so a mistyped folder never falls through to real hardware.
std::string vbusDir();

// What the layer remembers about a handle it gave out.
struct PortEntry {
    int port = 0;
    std::string path;             // device path that was opened
    std::uint32_t writeLimitMs = 1000;
    std::string vbus;             // virtual bus folder at open time; empty for a real port
};

void registerPort(SerialHandle handle, PortEntry entry);
void forgetPort(SerialHandle handle);
std::optional<PortEntry> lookupPort(SerialHandle handle);

// Sets the calling thread's last error text.
void setLastError(std::string text);
// "<what> on <path>: <strerror(err)>", with a hint for the usual permission problem.
std::string describeErrno(int err, const std::string& what, const std::string& path);

// First line of a file without its line end; nullopt when it cannot be read.
std::optional<std::string> readFirstLine(const std::string& path);
// Value of `key` in a file of key=value lines; nullopt when the file or the line is missing.
std::optional<std::string> readKeyValue(const std::string& path, const std::string& key);
// Parses exactly four hex digits (either case).
std::optional<std::uint16_t> parseHex4(const std::string& text);

// Walks up from `start` (a resolved sysfs path) to the first folder holding idVendor and
// idProduct, never above `top`. Empty when there is none.
std::string usbDeviceDirAbove(const std::string& start, const std::string& top);
// The USB device folder of a character device: <sysRoot>/dev/char/<major>:<minor> resolved and
// walked up. Empty when the device is not below a USB device.
std::string usbDeviceDirOfCharDevice(const std::string& sysRoot, unsigned devMajor,
                                     unsigned devMinor);
// The same for the real tty behind an open handle (fstat gives the device numbers).
std::string usbDeviceDirOfHandle(SerialHandle handle);

// Folder COM<port> of a virtual bus.
std::string vbusPortDir(const std::string& vbus, int port);

std::unique_ptr<LatchControl> openUsbLatch(const std::string& usbDeviceDir);
std::unique_ptr<LatchControl> openVbusLatch(const std::string& portDir);

}  // namespace kelvra::platform::detail
