// Where every layer looks for loggers: the range of COM numbers, the size of the tables indexed
// by them, and the USB ids of the loggers' bridge. Plain C++, no OS.
#pragma once

#include <array>
#include <cstdint>

namespace kelvra {

// COM numbers run from 1 to kHighestCom (on Linux COMn is /dev/ttyUSB<n-1>).
inline constexpr int kHighestCom = 255;

// The COM number a port argument names: its low 16 bits. The exports take the port as an int
// and look at nothing above them (0x10003 is COM3); a result outside 1..kHighestCom names no
// port.
constexpr int ComNumber(int port) { return port & 0xFFFF; }

// A port table has one entry more than there are COM numbers: indexed by COM number it leaves
// entry 0 unused (the engine's port table), indexed by COM number minus 1 its last entry (the
// port flags of discovery, the link library and the device command library).
inline constexpr int kPortTableSize = kHighestCom + 1;

// The bridge's USB vendor id, the maker's own.
inline constexpr std::uint16_t kLoggerVendorId = 0x0CCF;
// The product id the updater asks the engine's discovery for, and a simulated logger's.
inline constexpr std::uint16_t kLoggerProductId = 0xDE10;
// Every product id of a logger's bridge, in the order the device command library asks for them.
// The engine's plain port table asks for a product id of its own (engine/discovery.h).
inline constexpr std::array<std::uint16_t, 2> kLoggerProductIds{0xDE00, kLoggerProductId};

}  // namespace kelvra
