// Port discovery: which COM ports belong to a present USB device with the loggers' identifiers
// and can be opened right now.
#pragma once

#include <cstdint>

#include "VxBrenloUpdate.h"
#include "common/ports.h"

namespace kelvra::engine {

inline constexpr std::uint16_t kVendorId = kLoggerVendorId;
inline constexpr std::uint16_t kDefaultProductId = VXBRENLOUPDATE_DEFAULT_PRODUCT_ID;
// Entries of the caller's table: index n is COM port n (entry 0 stays 0).
inline constexpr int kComTableEntries = kPortTableSize;

// The count of such ports, and when `table` is given a 1 at each one's index in its
// kComTableEntries entries; VXBRENLOUPDATE_NO_DEVICE when no device with the identifiers is
// present.
int ComTable(std::uint16_t productId, unsigned short* table);

}  // namespace kelvra::engine
