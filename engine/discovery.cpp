// Port discovery: the COM ports of present USB devices with the loggers' identifiers that can be
// opened right now.
#include <array>
#include <cstdint>

#include "VxBrenloUpdate.h"
#include "common/c_boundary.h"
#include "engine/serial_port.h"
#include "platform/discovery.h"

namespace kelvra::engine {
namespace {

inline constexpr std::uint16_t kVendorId = 0x0CCF;
inline constexpr std::uint16_t kDefaultProductId = 0x0500;
inline constexpr std::uint32_t kProbeBaud = 19200;
inline constexpr int kTableEntries = 256;

// VXBRENLOUPDATE_NO_DEVICE: no device with the identifiers is present; also what an internal
// failure gives.
int comTable(std::uint16_t productId, unsigned short* table) {
    platform::PortFlags listed{};
    if (platform::listUsbPorts(kVendorId, productId, listed) != platform::kDiscoveryOk) {
        return VXBRENLOUPDATE_NO_DEVICE;
    }
    std::array<unsigned short, kTableEntries> found{};
    int count = 0;
    for (int n = 1; n < kTableEntries; ++n) {
        if (!listed[n - 1]) continue;
        SerialHandle handle = kInvalidHandle;
        if (OpenSerialPort(n, kQueueSize, kQueueSize, kProbeBaud, handle) == kOpenOk) {
            found[n] = 1;
            ++count;
            CloseSerialPort(handle);
        }
    }
    if (table) {
        for (int n = 0; n < kTableEntries; ++n) table[n] = found[n];
    }
    return count;
}

}  // namespace
}  // namespace kelvra::engine

extern "C" {

KELVRA_EXPORT int KELVRA_CALL VxBrenloUpdate_ComTable(unsigned short* table) {
    using namespace kelvra::engine;
    return kelvra::guardedExport(VXBRENLOUPDATE_NO_DEVICE,
                                 [&] { return comTable(kDefaultProductId, table); });
}

KELVRA_EXPORT int KELVRA_CALL VxBrenloUpdate_ComTable_PID(unsigned int productId,
                                                          unsigned short* table) {
    using namespace kelvra::engine;
    return kelvra::guardedExport(VXBRENLOUPDATE_NO_DEVICE, [&] {
        return comTable(static_cast<std::uint16_t>(productId & 0xFFFF), table);
    });
}

}  // extern "C"
