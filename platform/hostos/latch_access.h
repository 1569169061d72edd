// Whether this process may write the latch of the bridge behind a COM port, asked before a run
// switches the logger into rewrite mode, without a write. A program's question (the updater's
// and kelvra's run checks); the libraries simply try the latch.
#pragma once

#include <cstdint>
#include <string>

namespace kelvra::hostos {

// On Linux the bridge's (USB vendor `vid`) USB device node must be open to this user for
// reading and writing (the bridge found and checked as kelvra doctor does: findUsbBridges,
// nodeAccess). kLatchWritable; kLatchNoAccess with `node` set to the node this user may not
// open; kLatchUnknown when the bridge's node cannot be found (a later step tells what fails).
// A virtual bus's bridges and Windows (the CP210x runtime works through the open port) give
// kLatchWritable.
inline constexpr int kLatchWritable = 0;
inline constexpr int kLatchNoAccess = -1;
inline constexpr int kLatchUnknown = -2;
int latchAccess(int port, std::uint16_t vid, std::string& node);

}  // namespace kelvra::hostos
