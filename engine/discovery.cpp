// Port discovery: the COM ports of present USB devices with the loggers' identifiers that can be
// opened right now.
#include "engine/discovery.h"

#include <array>

#include "VxBrenloUpdate.h"
#include "engine/serial_port.h"
#include "platform/discovery.h"

namespace kelvra::engine {
namespace {

inline constexpr std::uint32_t kProbeBaud = 19200;

}  // namespace

int ComTable(std::uint16_t productId, unsigned short* table) {
    platform::PortFlags listed{};
    if (platform::listUsbPorts(kVendorId, productId, listed) != platform::kDiscoveryOk) {
        return VXBRENLOUPDATE_NO_DEVICE;
    }
    std::array<unsigned short, kComTableEntries> found{};
    int count = 0;
    for (int n = 1; n < kComTableEntries; ++n) {
        if (!listed[n - 1]) continue;
        SerialHandle handle = kInvalidHandle;
        if (OpenSerialPort(n, kQueueSize, kQueueSize, kProbeBaud, handle) == kOpenOk) {
            found[n] = 1;
            ++count;
            CloseSerialPort(handle);
        }
    }
    if (table) {
        for (int n = 0; n < kComTableEntries; ++n) table[n] = found[n];
    }
    return count;
}

}  // namespace kelvra::engine
