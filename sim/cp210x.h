// A Silicon Labs CP210x USB-UART bridge as the host sees it: its descriptors, its vendor requests
// (Silicon Labs AN571, and what Linux's cp210x driver sends at attach, open and set_termios), its
// two FIFOs and its UART. No I/O: the USB/IP server feeds it URBs and the logger's bytes and takes
// back completions, the bytes for the logger's line and latch writes.
//
// Control requests, bRequest (bmRequestType 0x41/0xC1 to the interface, 0x40/0xC0 to the device):
//   00 IFC_ENABLE     wValue 1 on, 0 off; off: the UART drops what it hears and sends nothing
//   01/02 SET/GET_BAUDDIV  divisor of 3686400 (2 bytes)
//   03/04 SET/GET_LINE_CTL wValue = data bits << 8 | parity << 4 | stop (0 one, 1 1.5, 2 two)
//   05 SET_BREAK, 07 SET_MHS (DTR 0x01, RTS 0x02, their write masks 0x100, 0x200)
//   08 GET_MDMSTS (1 byte), 0E GET_CHARS / 19 SET_CHARS (6 bytes), 0F GET_PROPS (66 bytes)
//   10 GET_COMM_STATUS (19 bytes: errors, hold reasons, bytes in the receive and transmit queues;
//      errors clear when read), 12 PURGE (bits 0/2 transmit, 1/3 receive), 13/14 SET/GET_FLOW
//      (16 bytes), 15 EMBED_EVENTS (wValue = escape character, 0 off), 1D/1E GET/SET_BAUDRATE
//      (4 bytes, little-endian)
//   FF vendor group by wValue: 370B part number, 370C port configuration (CP2104), 000E the
//      CP2102N configuration block, 0010 CP2102N firmware version, 00C2 READ_LATCH (1 byte),
//      37E1 WRITE_LATCH (wIndex = latch byte << 8 | mask byte, no data stage)
// Anything else stalls. Example: the driver's 8N2 at 115200 Bd on a CP2104 is SET_BAUDRATE
// 41 1E 0000 0000 0004 with 40 C2 01 00 (115384 Bd, the chip's nearest rate) and SET_LINE_CTL
// 41 03 0802 0000 0000.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/sim.h"
#include "sim/usbip.h"

namespace kelvra::sim::detail {

using Clock = std::chrono::steady_clock;

// What differs between the parts.
struct PartInfo {
    const char* name;
    std::uint8_t partNumber;
    std::size_t txFifo;  // bytes the chip holds for the line
    std::size_t rxFifo;  // bytes it holds for the host
    std::uint32_t minBaud, maxBaud;
    bool actualRate;  // any rate of a 48 MHz divider (CP2104, CP2102N); else the fixed CP2103 table
    std::uint8_t inEndpoint;
    std::uint16_t bcdUsb;
};
const PartInfo& partInfo(BridgePart part);

// The rate the chip's UART runs at for a requested rate.
std::uint32_t quantiseBaud(BridgePart part, std::uint32_t requested);

struct Setup {
    std::uint8_t requestType = 0;
    std::uint8_t request = 0;
    std::uint16_t value = 0;
    std::uint16_t index = 0;
    std::uint16_t length = 0;
};
Setup parseSetup(std::span<const std::uint8_t, 8> bytes);

// The answer to a control request.
struct ControlAnswer {
    enum class Kind { Done, Stall, Latch } kind = Kind::Done;
    std::vector<std::uint8_t> data;    // IN data (Done)
    std::uint8_t mask = 0, state = 0;  // Latch: the write waits for the logger's bridge pins
    std::string what;                  // the request's name for the log ("SET_BAUDRATE 115384")
};

// A finished URB.
struct Completion {
    std::uint32_t seqnum = 0;
    std::int32_t status = 0;  // 0 or a negative errno
    std::uint32_t actual = 0;
    std::vector<std::uint8_t> data;  // IN data
    bool in = false;
};

inline constexpr std::int32_t kStatusStall = -32;      // -EPIPE
inline constexpr std::int32_t kStatusUnlinked = -104;  // -ECONNRESET
inline constexpr std::size_t kMaxPacket = 64;

class Cp210x {
public:
    Cp210x(BridgePart part, const UsbIdentity& usb);

    const PartInfo& info() const { return m_info; }
    // Bus reset / power up: every setting and both FIFOs back to their reset state.
    void reset();

    ControlAnswer control(const Setup& setup, std::span<const std::uint8_t> out);
    // The logger's bridge took (or refused) a latch write of control().
    void latchDone(std::uint8_t mask, std::uint8_t state, bool ok);

    // Bulk endpoints. An IN URB waits for received bytes; an OUT URB for room in the transmit FIFO.
    void submitIn(std::uint32_t seqnum, std::uint32_t length, Clock::time_point now);
    void submitOut(std::uint32_t seqnum, std::vector<std::uint8_t> data, Clock::time_point now);
    // Drops a waiting bulk URB; false when there is none with that number (it finished already).
    bool unlink(std::uint32_t seqnum);

    // Bytes the logger put on its transmit line, as they arrive from the pseudo-terminal.
    void fromLogger(std::span<const std::uint8_t> bytes, Clock::time_point now);
    // Runs the UART up to `now`: bytes on the wire reach the receive FIFO (or are lost when it is
    // full), the transmit FIFO drains onto the line, waiting URBs finish.
    void advance(Clock::time_point now);
    // When advance() next has work; nullopt when the chip is idle.
    std::optional<Clock::time_point> nextEvent() const;

    std::vector<Completion> takeCompletions();
    // What the UART sent towards the logger since the last call, with its framing.
    std::vector<UartFrame> takeToLogger();
    // Bytes lost to a full receive FIFO since the last call.
    std::uint64_t takeLost();

    // The line settings the logger sees on its receive pin.
    std::uint32_t baud() const { return m_baud; }
    int dataBits() const { return (m_lineCtl >> 8) & 0x0F; }
    bool parity() const { return ((m_lineCtl >> 4) & 0x0F) != 0; }
    int stopBits() const { return (m_lineCtl & 0x0F) == 0 ? 1 : 2; }
    std::string framing() const;
    bool uartEnabled() const { return m_enabled; }
    std::uint8_t latch() const { return m_latch; }
    std::size_t rxFill() const { return m_rx.size(); }
    std::size_t txFill() const { return m_tx.size(); }

    // Descriptors (for tests and the device list).
    std::vector<std::uint8_t> deviceDescriptor() const;
    std::vector<std::uint8_t> configDescriptor() const;
    std::optional<std::vector<std::uint8_t>> stringDescriptor(std::uint8_t index) const;

private:
    struct InUrb {
        std::uint32_t seqnum;
        std::uint32_t length;
    };
    struct OutUrb {
        std::uint32_t seqnum;
        std::vector<std::uint8_t> data;
        std::size_t taken = 0;
    };

    ControlAnswer standard(const Setup& setup, std::span<const std::uint8_t> out);
    ControlAnswer vendor(const Setup& setup, std::span<const std::uint8_t> out);
    ControlAnswer vendorGroup(const Setup& setup);
    std::chrono::nanoseconds byteTime() const;
    void setBaud(std::uint32_t requested);
    void fillInUrbs();
    void fillFromOutUrbs(Clock::time_point now);
    void pushReceived(std::uint8_t byte);

    const BridgePart m_part;
    const PartInfo& m_info;
    UsbIdentity m_usb;

    // Settings.
    bool m_configured = false;
    bool m_enabled = false;
    std::uint32_t m_baud = 9600;
    std::uint16_t m_lineCtl = 0x0800;  // 8N1
    std::uint16_t m_mhs = 0;           // DTR, RTS
    bool m_break = false;
    std::uint8_t m_escape = 0;  // embedded events off
    std::array<std::uint8_t, 16> m_flow{};
    std::array<std::uint8_t, 6> m_chars{};
    std::uint8_t m_latch = 0;

    // The UART and its FIFOs.
    std::deque<std::uint8_t> m_wire;  // the logger's bytes still on their way over the line
    Clock::time_point m_wireAt{};     // when the first of them has arrived
    std::deque<std::uint8_t> m_rx;
    std::deque<std::uint8_t> m_tx;
    Clock::time_point m_txAt{};      // when the first byte of m_tx has left
    Clock::time_point m_txIdleAt{};  // when the last byte sent had left
    bool m_overrun = false;          // an error for GET_COMM_STATUS and an event when embedding
    bool m_overrunEvent = false;     // due in the stream after the next m_eventAhead bytes
    std::size_t m_eventAhead = 0;
    std::uint64_t m_lost = 0;
    std::vector<UartFrame> m_toLogger;

    std::deque<InUrb> m_in;
    std::deque<OutUrb> m_out;
    std::vector<Completion> m_done;
};

}  // namespace kelvra::sim::detail
