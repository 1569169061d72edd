// Simulated loggers as USB devices over USB/IP: each logger sits behind an emulated CP210x
// USB-UART bridge, and a USB/IP server on TCP lists and exports the bridges, so that a Linux host
// with vhci-hcd (`usbip attach -r HOST -b 1-<k>`) enumerates a real USB device and binds its own
// cp210x driver. The logger's serial side is the same simulated microcontroller as on the virtual
// bus; the bridge is its pseudo-terminal's client, at the line settings the host gives the chip,
// and its latch pins go to the logger's bridge control channel.
//
// Wire protocol (all fields big-endian):
//   op_common  version 0x0111, code, status (u32)
//   OP_REQ_DEVLIST 0x8005 -> OP_REP_DEVLIST 0x0005: count, then per device its path[256],
//     busid[32], busnum, devnum, speed (u32), idVendor, idProduct, bcdDevice (u16), class,
//     subclass, protocol, configuration, configurations, interfaces (u8), then per interface
//     class, subclass, protocol, pad (u8)
//   OP_REQ_IMPORT 0x8003 + busid[32] -> OP_REP_IMPORT 0x0003: status 0 and the device record
//     without interfaces, or status 2 (busy) / 4 (no such device) and the connection closes
//   after an import, 48-byte headers: command, seqnum, devid, direction, ep, then
//     CMD_SUBMIT 1: transfer_flags, length, start_frame, packets, interval, setup[8] (+ OUT data)
//     RET_SUBMIT 3: status, actual_length, start_frame, packets, errors, pad[8] (+ IN data)
//     CMD_UNLINK 2: seqnum to unlink, pad[24]; RET_UNLINK 4: status (-ECONNRESET if it was
//     waiting, 0 if it had finished), pad[24]
// A closed connection is an unplug: the logger is plugged in afresh with its flash kept, ready to
// be imported again.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/sim.h"

namespace kelvra::sim {

enum class BridgePart { Cp2103, Cp2104, Cp2102n };

// Bytes the bridge's UART sent to the logger in one go, with the line settings they went with.
struct UartFrame {
    std::vector<std::uint8_t> bytes;
    std::uint32_t baud = 0;
    std::string framing;  // data bits, parity (N O E M S), stop bits: "8N2", "7E1", "5N1.5"
    std::chrono::steady_clock::time_point at;  // when the first of them left the chip
};

struct UsbipOptions {
    std::string host = "127.0.0.1";
    std::uint16_t port = 3240;  // 0: any free port (see UsbipServer::port)
    BridgePart part = BridgePart::Cp2104;
    std::string logFile;  // every request with its time; empty: none
};

class UsbipServer {
public:
    // Starts serving at once; throws std::runtime_error (e.g. the address is taken).
    UsbipServer(const std::vector<LoggerConfig>& loggers, const UsbipOptions& options);
    ~UsbipServer();
    UsbipServer(const UsbipServer&) = delete;
    UsbipServer& operator=(const UsbipServer&) = delete;

    std::uint16_t port() const;
    std::size_t deviceCount() const;
    // "1-<k>", k = index + 1.
    static std::string busid(std::size_t index);

    // The logger behind device `index` now; valid until the device is next detached (a closed
    // connection plugs a new logger in, with the old one's flash).
    Logger& logger(std::size_t index);
    // What the bridge sent to its logger, in order, since the device was last imported.
    std::vector<UartFrame> sentToLogger(std::size_t index) const;
    // Bytes the device's receive FIFO lost since it was last imported.
    std::uint64_t lostBytes(std::size_t index) const;
    bool attached(std::size_t index) const;
    // The request log so far, one line per entry (what --usb-log writes).
    std::vector<std::string> log() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

std::optional<BridgePart> parseBridgePart(std::string_view name);
const char* bridgePartName(BridgePart part);

}  // namespace kelvra::sim
