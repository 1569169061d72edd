// Result codes of the link library's exports (VxBrenloUsbSerialEx_*), shared with the transport
// that interprets them.
#pragma once

namespace kelvra::usbserial {

inline constexpr int kLinkOk = 0;
inline constexpr int kLinkFailed = -1;       // bad or closed handle, bad argument, open failure
inline constexpr int kLinkNoDevice = -3;     // CheckPort: no device with that identifier
inline constexpr int kLinkNoSuchPort = -4;   // open: the port does not exist
inline constexpr int kLinkWriteFailed = -6;  // write: the OS write failed
inline constexpr int kLinkBusy = -7;         // open: held by another program
inline constexpr int kLinkFlushDone = 1;     // flush: done

}  // namespace kelvra::usbserial
