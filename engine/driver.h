// The update driver and the reset pulse, as the exports hand them over: C arguments in, the
// public result codes (VXBRENLOUPDATE_*) out. The exports in exports.cpp only guard them.
#pragma once

namespace kelvra::engine {

// One whole run: arguments, firmware image, port and bridge identity, then the bootloader steps
// in their fixed order; every stage's outcome is a run-log line that ends in the flight log.
int Update(const char* firmwarePath, int port, const char* productString, const char* serialNumber,
           int capacityKiB, int verify);

// One pulse on one of the bridge's four latch pins (pinMask 1, 2, 4 or 8) behind `port`.
int Reset(int port, unsigned char pinMask, unsigned char level);

}  // namespace kelvra::engine
