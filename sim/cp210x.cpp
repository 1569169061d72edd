// The emulated CP210x: descriptors, the control requests and the UART with its two FIFOs.
#include "sim/cp210x.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace kelvra::sim::detail {

namespace {

// Request codes (bRequest).
constexpr std::uint8_t kIfcEnable = 0x00;
constexpr std::uint8_t kSetBaudDiv = 0x01;
constexpr std::uint8_t kGetBaudDiv = 0x02;
constexpr std::uint8_t kSetLineCtl = 0x03;
constexpr std::uint8_t kGetLineCtl = 0x04;
constexpr std::uint8_t kSetBreak = 0x05;
constexpr std::uint8_t kSetMhs = 0x07;
constexpr std::uint8_t kGetMdmSts = 0x08;
constexpr std::uint8_t kGetChars = 0x0E;
constexpr std::uint8_t kGetProps = 0x0F;
constexpr std::uint8_t kGetCommStatus = 0x10;
constexpr std::uint8_t kPurge = 0x12;
constexpr std::uint8_t kSetFlow = 0x13;
constexpr std::uint8_t kGetFlow = 0x14;
constexpr std::uint8_t kEmbedEvents = 0x15;
constexpr std::uint8_t kSetChars = 0x19;
constexpr std::uint8_t kGetBaudRate = 0x1D;
constexpr std::uint8_t kSetBaudRate = 0x1E;
constexpr std::uint8_t kVendorGroup = 0xFF;

// wValue of the vendor group.
constexpr std::uint16_t kFirmwareVersion = 0x000E;  // CP2102N: its configuration block instead
constexpr std::uint16_t kFirmwareVersion2n = 0x0010;
constexpr std::uint16_t kReadLatch = 0x00C2;
constexpr std::uint16_t kPartNumber = 0x370B;
constexpr std::uint16_t kPortConfig = 0x370C;
constexpr std::uint16_t kWriteLatch = 0x37E1;

// For example, divisor 384 stands for 3686400 / 384 = 9600 Bd.
constexpr std::uint32_t kBaudDivClock = 3686400;  // SET/GET_BAUDDIV divide this
constexpr std::uint32_t kRateClock = 48000000;    // the CP2104's and CP2102N's divider clock
constexpr std::size_t kCp2102nConfigSize = 0x2A6;
constexpr std::size_t kGetPropsSize = 66;
constexpr std::size_t kCommStatusSize = 19;
constexpr std::uint32_t kQueueOverrun = 0x08;  // GET_COMM_STATUS ulErrors
constexpr std::uint8_t kLsrOverrun = 0x02;     // the line status of an embedded event

// partInfo() picks these rows by position, so their order must match the indices in its switch.
constexpr std::array<PartInfo, 3> kParts{{
    {"CP2103", 0x03, 640, 576, 300, 1000000, false, 0x81, 0x0200},
    {"CP2104", 0x04, 640, 576, 300, 2000000, true, 0x81, 0x0200},
    {"CP2102N", 0x21, 512, 512, 300, 3000000, true, 0x82, 0x0200},  // QFN24
}};

// The CP2103's fixed rates: a request up to `high` runs at `rate` (Silicon Labs AN205, table 1).
struct FixedRate {
    std::uint32_t rate, high;
};
// Rows must stay in ascending order of `high`, because quantiseBaud() takes the first one that is
// not below the request. The last limit, 999999, closes the gap up to the 1000000 Bd case handled
// before the search.
constexpr std::array<FixedRate, 29> kFixedRates{{
    {300, 300},       {600, 600},       {1200, 1200},     {1800, 1800},     {2400, 2400},
    {4000, 4000},     {4800, 4803},     {7200, 7207},     {9600, 9612},     {14400, 14428},
    {16000, 16062},   {19200, 19250},   {28800, 28912},   {38400, 38601},   {51200, 51558},
    {56000, 56280},   {57600, 58053},   {64000, 64111},   {76800, 77608},   {115200, 117028},
    {128000, 129347}, {153600, 156868}, {230400, 237832}, {250000, 254234}, {256000, 273066},
    {460800, 491520}, {500000, 567138}, {576000, 670254}, {921600, 999999},
}};

void putLe16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void putLe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Reads four bytes without checking, so callers must have verified the size. Widening each byte
// before the shift keeps a set top bit out of signed arithmetic.
std::uint32_t le32(std::span<const std::uint8_t> in) {
    return std::uint32_t{in[0]} | std::uint32_t{in[1]} << 8 | std::uint32_t{in[2]} << 16 |
           std::uint32_t{in[3]} << 24;
}

// UTF-8 to the UTF-16LE of a string descriptor (at most 126 code units).
std::vector<std::uint8_t> stringBody(const std::string& text) {
    // The first byte is a placeholder for the descriptor's length, filled in at the end; 3 is the
    // string descriptor type.
    std::vector<std::uint8_t> out{0, 3};
    std::size_t i = 0;
    const auto unit = [&](std::uint32_t u) {
        // Two header bytes plus 126 units of two bytes make 254, the largest even length that fits
        // the one-byte length field. Units beyond that are dropped.
        if (out.size() + 2 > 254) return;
        putLe16(out, static_cast<std::uint16_t>(u));
    };
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        // A byte that cannot start a sequence, such as a stray 0x80, keeps this replacement
        // character.
        std::uint32_t cp = 0xFFFD;
        int extra = 0;
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F, extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F, extra = 2;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07, extra = 3;
        }
        ++i;
        for (int k = 0; k < extra; ++k, ++i) {
            // The break leaves i on the offending byte, so that byte is decoded again as a start
            // of its own: E2 41 gives U+FFFD and then "A".
            if (i >= text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
                cp = 0xFFFD;
                break;
            }
            cp = (cp << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
        }
        if (cp >= 0x10000) {
            // A surrogate pair goes in whole or not at all, so the text cannot end in half a
            // character. U+1F600, for instance, becomes 0xF600 after the subtraction and then D83D
            // DE00.
            if (out.size() + 4 > 254) break;
            cp -= 0x10000;
            unit(0xD800 | (cp >> 10));
            unit(0xDC00 | (cp & 0x3FF));
        } else {
            unit(cp);
        }
    }
    out[0] = static_cast<std::uint8_t>(out.size());
    return out;
}

ControlAnswer done(std::string what, std::vector<std::uint8_t> data = {}) {
    ControlAnswer a;
    a.what = std::move(what);
    a.data = std::move(data);
    return a;
}
ControlAnswer stall(std::string what) {
    ControlAnswer a;
    a.kind = ControlAnswer::Kind::Stall;
    a.what = std::move(what);
    return a;
}

// Pads with zeros to at least `digits` places, so 0x0800 with 4 gives "0800"; a larger value is
// printed in full rather than cut. The buffer has room for the eight digits of a 32-bit value.
std::string hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*x", digits, value);
    return text;
}

}  // namespace

// The CP2104 is also the fallback for a value outside the enum. The reference is to a static table
// and stays valid for the whole run.
const PartInfo& partInfo(BridgePart part) {
    switch (part) {
        case BridgePart::Cp2103:
            return kParts[0];
        case BridgePart::Cp2102n:
            return kParts[2];
        case BridgePart::Cp2104:
            break;
    }
    return kParts[1];
}

// Gives the rate the part would really run at. The request is clamped to the part's range first,
// which also keeps zero out of the divisions below.
std::uint32_t quantiseBaud(BridgePart part, std::uint32_t requested) {
    const PartInfo& info = partInfo(part);
    const std::uint32_t baud = std::clamp(requested, info.minBaud, info.maxBaud);
    if (info.actualRate) {
        // div = round(clock / (2 * prescale * request)), actual = clock / (2 * prescale * div)
        const std::uint32_t prescale = baud <= 365 ? 4 : 1;
        const std::uint32_t step = 2 * prescale;
        // Adding half the denominator rounds the divider to the nearest integer. For 115200 Bd on
        // the CP2104, 48115200 / 230400 gives 208, and 48000000 / 416 then gives an actual 115384
        // Bd.
        const std::uint32_t div =
            std::max<std::uint32_t>(1, (kRateClock + step * baud / 2) / (step * baud));
        return kRateClock / (step * div);
    }
    if (baud >= 1000000) return 1000000;
    // A request between two rows moves to the upper one: 80000 is above 77608, so it runs at
    // 115200.
    for (const auto& r : kFixedRates) {
        if (baud <= r.high) return r.rate;
    }
    return kFixedRates.back().rate;
}

// The multi-byte fields of a USB setup packet are little-endian: bytes 00 08 at offset 2 give the
// value 0x0800.
Setup parseSetup(std::span<const std::uint8_t, 8> b) {
    Setup s;
    s.requestType = b[0];
    s.request = b[1];
    s.value = static_cast<std::uint16_t>(b[2] | b[3] << 8);
    s.index = static_cast<std::uint16_t>(b[4] | b[5] << 8);
    s.length = static_cast<std::uint16_t>(b[6] | b[7] << 8);
    return s;
}

Cp210x::Cp210x(BridgePart part, const UsbIdentity& usb)
    : m_part(part), m_info(partInfo(part)), m_usb(usb) {
    reset();
}

// Pending URBs and completions not yet taken are discarded without a report, so the caller has to
// settle them itself. The time points are left alone: m_wireAt and m_txAt are written again when
// their queue next goes from empty to filled.
void Cp210x::reset() {
    m_configured = false;
    m_enabled = false;
    m_baud = 9600;
    // Eight data bits, no parity, one stop bit; framing() shows it as "8N1".
    m_lineCtl = 0x0800;
    m_mhs = 0;
    m_break = false;
    m_escape = 0;
    m_flow = {};
    m_flow[0] = 0x01;   // ulControlHandshake: DTR active
    m_flow[4] = 0x40;   // ulFlowReplace: RTS active
    m_flow[8] = 0x80;   // ulXonLimit
    m_flow[12] = 0x80;  // ulXoffLimit
    // The last two are the ASCII XON and XOFF characters.
    m_chars = {0x00, 0x00, 0x00, 0x00, 0x11, 0x13};
    m_latch = 0;
    m_wire.clear();
    m_rx.clear();
    m_tx.clear();
    // Two flags record the same overrun because they are consumed separately: GET_COMM_STATUS
    // clears the first, the embedded event in fillInUrbs() the second.
    m_overrun = m_overrunEvent = false;
    m_eventAhead = 0;
    m_lost = 0;
    m_toLogger.clear();
    m_in.clear();
    m_out.clear();
    m_done.clear();
}

std::vector<std::uint8_t> Cp210x::deviceDescriptor() const {
    std::vector<std::uint8_t> d{18, 1};
    putLe16(d, m_info.bcdUsb);
    d.insert(d.end(), {0x00, 0x00, 0x00, static_cast<std::uint8_t>(kMaxPacket)});
    putLe16(d, m_usb.vid);
    putLe16(d, m_usb.pid);
    putLe16(d, 0x0100);
    d.push_back(1);
    // Index 0 means that there is no such string. These indices must agree with
    // stringDescriptor(), which has nothing to return for an absent product or serial.
    d.push_back(m_usb.product ? 2 : 0);
    d.push_back(m_usb.serial ? 3 : 0);
    d.push_back(1);
    return d;
}

std::vector<std::uint8_t> Cp210x::configDescriptor() const {
    // The 32 is the total length, 9 + 9 + 7 + 7 for the configuration, its interface and two bulk
    // endpoints. It has to change along with any descriptor added below, as does the endpoint
    // count of 2 in the interface.
    std::vector<std::uint8_t> d{9, 2, 32, 0, 1, 1, 0, 0x80, 50};  // bus powered, 100 mA
    d.insert(d.end(),
             {9, 4, 0, 0, 2, 0xFF, 0x00, 0x00, static_cast<std::uint8_t>(m_usb.product ? 2 : 0)});
    d.insert(d.end(), {7, 5, m_info.inEndpoint, 0x02, static_cast<std::uint8_t>(kMaxPacket), 0, 0});
    d.insert(d.end(), {7, 5, 0x01, 0x02, static_cast<std::uint8_t>(kMaxPacket), 0, 0});
    return d;
}

// Without a value standard() answers with a stall, the usual USB sign that a descriptor does not
// exist.
std::optional<std::vector<std::uint8_t>> Cp210x::stringDescriptor(std::uint8_t index) const {
    switch (index) {
        case 0:
            return std::vector<std::uint8_t>{4, 3, 0x09, 0x04};  // English (US)
        case 1:
            return stringBody("Silicon Labs");
        case 2:
            if (m_usb.product) return stringBody(*m_usb.product);
            break;
        case 3:
            if (m_usb.serial) return stringBody(*m_usb.serial);
            break;
        default:
            break;
    }
    return std::nullopt;
}

std::string Cp210x::framing() const {
    static constexpr const char* kParity = "NOEMS";
    // The parity code indexes "NOEMS": none, odd, even, mark, space. With seven data bits, code 2
    // and stop code 0 the result is "7E1".
    const int p = (m_lineCtl >> 4) & 0x0F;
    const int stop = m_lineCtl & 0x0F;
    return std::to_string(dataBits()) + kParity[std::min(p, 4)] +
           (stop == 0   ? "1"
            : stop == 1 ? "1.5"
                        : "2");
}

// Counts in half bits so that 1.5 stop bits stay an integer: stop codes 0, 1 and 2 add 2, 3 and 4
// halves. 8N1 is 2 * 9 + 2 = 20 halves, which at 9600 Bd takes 20e9 / 19200 = 1041666 ns. m_baud
// is never zero, since quantiseBaud() clamps it.
std::chrono::nanoseconds Cp210x::byteTime() const {
    const int stop = m_lineCtl & 0x0F;
    const std::int64_t halfBits = 2 * (1 + dataBits() + (parity() ? 1 : 0)) + 2 + stop;
    return std::chrono::nanoseconds{halfBits * 1'000'000'000 / (2 * std::int64_t{m_baud})};
}

void Cp210x::setBaud(std::uint32_t requested) { m_baud = quantiseBaud(m_part, requested); }

// Bits 5 and 6 of the request type select the handler; zero is a standard request. Class requests
// also go to vendor(), which stalls them.
ControlAnswer Cp210x::control(const Setup& s, std::span<const std::uint8_t> out) {
    ControlAnswer a = (s.requestType & 0x60) == 0x00 ? standard(s, out) : vendor(s, out);
    // A device may not send more than the host asked for. A host that first reads 9 bytes of the
    // 32-byte configuration gets just its header, with the total length in it.
    if (a.kind == ControlAnswer::Kind::Done && a.data.size() > s.length) a.data.resize(s.length);
    return a;
}

// A request with the wrong direction or unsupported fields breaks out of the switch and reaches
// the stall at the end. Feature and address requests are acknowledged but change no state here.
ControlAnswer Cp210x::standard(const Setup& s, std::span<const std::uint8_t>) {
    const bool in = (s.requestType & 0x80) != 0;
    switch (s.request) {
        case 0x00:  // GET_STATUS
            if (in) return done("GET_STATUS", {0, 0});
            break;
        case 0x01:  // CLEAR_FEATURE
            if (!in) return done("CLEAR_FEATURE " + hex(s.value, 4));
            break;
        case 0x03:  // SET_FEATURE
            if (!in) return done("SET_FEATURE " + hex(s.value, 4));
            break;
        case 0x05:  // SET_ADDRESS
            if (!in) return done("SET_ADDRESS " + std::to_string(s.value));
            break;
        case 0x06: {  // GET_DESCRIPTOR
            if (!in) break;
            const int type = s.value >> 8;
            const auto index = static_cast<std::uint8_t>(s.value);
            if (type == 1) return done("GET_DESCRIPTOR device", deviceDescriptor());
            if (type == 2 && index == 0) return done("GET_DESCRIPTOR config", configDescriptor());
            if (type == 3) {
                if (auto d = stringDescriptor(index))
                    return done("GET_DESCRIPTOR string " + std::to_string(index), std::move(*d));
            }
            // Also reached for an absent string and for a device qualifier (type 6), whose stall
            // tells the host that the device has no high-speed mode.
            return stall("GET_DESCRIPTOR " + hex(s.value, 4));
        }
        case 0x08:  // GET_CONFIGURATION
            if (in) return done("GET_CONFIGURATION", {static_cast<std::uint8_t>(m_configured)});
            break;
        case 0x09:  // SET_CONFIGURATION
            if (!in && s.value <= 1) {
                // The data paths in this file depend on m_enabled, set by IFC_ENABLE, and not on
                // this flag.
                m_configured = s.value == 1;
                return done("SET_CONFIGURATION " + std::to_string(s.value));
            }
            break;
        case 0x0A:  // GET_INTERFACE
            if (in && s.index == 0) return done("GET_INTERFACE", {0});
            break;
        case 0x0B:  // SET_INTERFACE
            if (!in && s.index == 0 && s.value == 0) return done("SET_INTERFACE 0");
            break;
        default:
            break;
    }
    return stall("standard request " + hex(s.request, 2));
}

ControlAnswer Cp210x::vendor(const Setup& s, std::span<const std::uint8_t> out) {
    const bool in = (s.requestType & 0x80) != 0;
    const bool vendorType = (s.requestType & 0x60) == 0x40;
    const int recipient = s.requestType & 0x1F;
    // Accepts only vendor requests addressed to the device (0) or an interface (1).
    if (!vendorType || recipient > 1) return stall("request " + hex(s.request, 2));
    if (s.request == kVendorGroup) return vendorGroup(s);
    const auto unknown = [&] {
        return stall("unknown request " + hex(s.requestType, 2) + " " + hex(s.request, 2) +
                     " value " + hex(s.value, 4) + " index " + hex(s.index, 4) + " length " +
                     std::to_string(s.length));
    };
    // Checks direction and exact payload size before a handler copies from `out` or decodes it, so
    // neither the fixed-size arrays nor le32() can be overrun.
    const auto block = [&](std::size_t size) { return !in && out.size() == size; };
    switch (s.request) {
        case kIfcEnable:
            if (in || s.value > 1) return unknown();
            // Only the step from off to on moves the idle mark, so that a packet queued on an
            // empty FIFO afterwards is not timed from before the enable; a repeated enable leaves
            // it as it is. Clock::now() is used here, so the `now` passed to the other methods
            // must come from the same clock.
            if (!m_enabled && s.value == 1) m_txIdleAt = Clock::now();
            m_enabled = s.value == 1;
            return done(std::string("IFC_ENABLE ") + (m_enabled ? "on" : "off"));
        case kSetBaudDiv:
            // Zero is refused because it would divide by zero in the next statement.
            if (in || s.value == 0) return unknown();
            // The quotient is quantised like a direct rate: on the CP2104 divisor 32 asks for
            // 115200 Bd and gets 115384.
            setBaud(kBaudDivClock / s.value);
            return done("SET_BAUDDIV " + std::to_string(s.value) + " (" + std::to_string(m_baud) +
                        " Bd)");
        case kGetBaudDiv: {
            if (!in) return unknown();
            std::vector<std::uint8_t> d;
            putLe16(d, static_cast<std::uint16_t>(kBaudDivClock / m_baud));
            return done("GET_BAUDDIV", d);
        }
        case kSetLineCtl: {
            const int data = (s.value >> 8) & 0xFF, par = (s.value >> 4) & 0x0F,
                      stop = s.value & 0x0F;
            // framing() and byteTime() read m_lineCtl without checking it again, so only valid
            // combinations may be stored.
            if (in || data < 5 || data > 8 || par > 4 || stop > 2) return unknown();
            m_lineCtl = s.value;
            return done("SET_LINE_CTL " + hex(s.value, 4) + " (" + framing() + ")");
        }
        case kGetLineCtl: {
            if (!in) return unknown();
            std::vector<std::uint8_t> d;
            putLe16(d, m_lineCtl);
            return done("GET_LINE_CTL", d);
        }
        case kSetBreak:
            if (in) return unknown();
            m_break = s.value != 0;
            return done(std::string("SET_BREAK ") + (m_break ? "on" : "off"));
        case kSetMhs:
            if (in) return unknown();
            // The high byte says which lines to change, the low byte gives their levels. 0x0101
            // raises bit 0 and leaves bit 1 alone; 0x0300 clears both.
            if (s.value & 0x0100) m_mhs = (m_mhs & ~0x01) | (s.value & 0x01);
            if (s.value & 0x0200) m_mhs = (m_mhs & ~0x02) | (s.value & 0x02);
            return done("SET_MHS " + hex(s.value, 4));
        case kGetMdmSts:
            if (!in) return unknown();
            return done("GET_MDMSTS", {static_cast<std::uint8_t>(m_mhs & 0x03)});
        case kGetChars:
            if (!in) return unknown();
            return done("GET_CHARS", {m_chars.begin(), m_chars.end()});
        case kSetChars:
            if (!block(m_chars.size())) return unknown();
            std::copy(out.begin(), out.end(), m_chars.begin());
            return done("SET_CHARS");
        case kGetProps: {
            if (!in) return unknown();
            std::vector<std::uint8_t> d;
            putLe16(d, kGetPropsSize);                              // wLength
            putLe16(d, 0x0100);                                     // bcdVersion
            putLe32(d, 1);                                          // ulServiceMask
            putLe32(d, 0);                                          // reserved
            putLe32(d, static_cast<std::uint32_t>(m_info.txFifo));  // ulMaxTxQueue
            putLe32(d, static_cast<std::uint32_t>(m_info.rxFifo));  // ulMaxRxQueue
            putLe32(d, m_info.maxBaud);                             // ulMaxBaud
            putLe32(d, 1);                                          // ulProvSubType: RS-232
            putLe32(d, 0x013F);                                     // ulProvCapabilities
            putLe32(d, 0x007F);                                     // ulSettableParams
            putLe32(d, 0x1007FFFF);                                 // ulSettableBaud
            putLe16(d, 0x000F);                                     // wSettableData: 5 to 8 bits
            putLe16(d, 0x1F07);                                     // wSettableStopParity
            putLe32(d, static_cast<std::uint32_t>(m_info.txFifo));  // ulCurrentTxQueue
            putLe32(d, static_cast<std::uint32_t>(m_info.rxFifo));  // ulCurrentRxQueue
            // The fields above fill 52 bytes; the remaining 14 are sent as zeros.
            d.resize(kGetPropsSize, 0);
            return done("GET_PROPS", d);
        }
        case kGetCommStatus: {
            if (!in) return unknown();
            std::vector<std::uint8_t> d;
            // Reading the status clears the overrun further down, so it is reported once. The
            // embedded event has its own flag and is still delivered.
            putLe32(d, m_overrun ? kQueueOverrun : 0);
            putLe32(d, 0);
            putLe32(d, static_cast<std::uint32_t>(m_rx.size()));
            // Counts the FIFO only; bytes still waiting in OUT URBs are not included.
            putLe32(d, static_cast<std::uint32_t>(m_tx.size()));
            d.resize(kCommStatusSize, 0);
            m_overrun = false;
            return done("GET_COMM_STATUS", d);
        }
        case kPurge:
            if (in) return unknown();
            // Bits 0 and 2 select the transmit side, bits 1 and 3 the receive side, so 0x000F
            // empties both. Only the FIFOs are cleared: bytes in pending OUT URBs stay and refill
            // the transmit FIFO later.
            if (s.value & 0x05) m_tx.clear();
            if (s.value & 0x0A) {
                m_rx.clear();
                // The bytes that a pending overrun event was to follow are gone, so the event is
                // due at once.
                m_eventAhead = 0;
            }
            return done("PURGE " + hex(s.value, 4));
        case kSetFlow:
            if (!block(m_flow.size())) return unknown();
            std::copy(out.begin(), out.end(), m_flow.begin());
            return done("SET_FLOW " + hex(le32(out.subspan(0, 4)), 8) + " " +
                        hex(le32(out.subspan(4, 4)), 8));
        case kGetFlow:
            if (!in) return unknown();
            return done("GET_FLOW", {m_flow.begin(), m_flow.end()});
        case kEmbedEvents:
            if (in) return unknown();
            // Only the low byte counts. Zero switches escaping and embedded events off.
            m_escape = static_cast<std::uint8_t>(s.value);
            return done("EMBED_EVENTS " + hex(m_escape, 2));
        case kGetBaudRate: {
            if (!in) return unknown();
            std::vector<std::uint8_t> d;
            putLe32(d, m_baud);
            return done("GET_BAUDRATE", d);
        }
        case kSetBaudRate: {
            if (!block(4)) return unknown();
            const std::uint32_t requested = le32(out);
            // A zero rate is stalled rather than raised to the part's minimum by the clamp.
            if (requested == 0) return unknown();
            setBaud(requested);
            return done("SET_BAUDRATE " + std::to_string(requested) + " (" +
                        std::to_string(m_baud) + " Bd)");
        }
        default:
            return unknown();
    }
}

ControlAnswer Cp210x::vendorGroup(const Setup& s) {
    const bool in = (s.requestType & 0x80) != 0;
    // Of the parts in kParts only the CP2102N, with number 0x21, passes this test.
    const bool cp2102n = m_info.partNumber >= 0x20;
    const auto unknown = [&] {
        return stall("unknown vendor request " + hex(s.requestType, 2) + " ff value " +
                     hex(s.value, 4) + " index " + hex(s.index, 4) + " length " +
                     std::to_string(s.length));
    };
    if (in) {
        switch (s.value) {
            case kPartNumber:
                return done("GET_PARTNUM", {m_info.partNumber, 0x00});
            case kPortConfig: {
                if (cp2102n) return unknown();
                // gpio_mode (GPIO0..3 push-pull), reset_state (latch low), suspend_state,
                // device_cfg (no pin in an alternate function)
                std::vector<std::uint8_t> d{0x00, 0x0F, 0, 0,    0x00, 0x00, 0,
                                            0,    0,    0, 0x00, 0x00, 0x00};
                return done("GET_PORTCONFIG", d);
            }
            case kFirmwareVersion: {
                if (!cp2102n) return unknown();
                // The full block is built whatever length was asked for; control() cuts it to the
                // request.
                std::vector<std::uint8_t> d(kCp2102nConfigSize, 0);
                d[2] = 0x01;         // configuration format version
                d[581] = 0x0F << 3;  // GPIO0..3 push-pull
                d[587] = 0x00;       // reset latch: low
                d[600] = 0x00;       // no pin in an alternate function
                return done("READ_2NCONFIG", d);
            }
            case kFirmwareVersion2n:
                if (!cp2102n) return unknown();
                return done("GET_FW_VER", {1, 0, 8});
            case kReadLatch:
                return done("READ_LATCH", {m_latch});
            default:
                return unknown();
        }
    }
    // The latch value is carried in the index, so a write has no data stage. m_latch is not
    // touched here: the answer hands mask and state to the caller, and latchDone() records the
    // outcome. Index 0x0203 means mask 0x03 and state 0x02.
    if (s.value == kWriteLatch && s.length == 0) {
        ControlAnswer a;
        a.kind = ControlAnswer::Kind::Latch;
        a.mask = static_cast<std::uint8_t>(s.index);
        a.state = static_cast<std::uint8_t>(s.index >> 8);
        a.what = "WRITE_LATCH mask " + hex(a.mask, 2) + " state " + hex(a.state, 2);
        return a;
    }
    return unknown();
}

// Keeps the bits outside the mask: latch 0x05 with mask 0x03 and state 0x02 becomes 0x06. A failed
// write leaves the old value for READ_LATCH to return.
void Cp210x::latchDone(std::uint8_t mask, std::uint8_t state, bool ok) {
    if (ok) m_latch = static_cast<std::uint8_t>((m_latch & ~mask) | (state & mask));
}

void Cp210x::submitIn(std::uint32_t seqnum, std::uint32_t length, Clock::time_point) {
    // Completed at once, because in the queue it would wait until a byte arrived that it has no
    // room for.
    if (length == 0) {
        m_done.push_back({seqnum, 0, 0, {}, true});
        return;
    }
    m_in.push_back({seqnum, length});
    fillInUrbs();
}

void Cp210x::submitOut(std::uint32_t seqnum, std::vector<std::uint8_t> data,
                       Clock::time_point now) {
    m_out.push_back({seqnum, std::move(data), 0});
    advance(now);
}

// Returns true only while the URB is still queued; once it has completed, the answer is false.
// Bytes that an OUT URB already moved into the transmit FIFO are still sent.
bool Cp210x::unlink(std::uint32_t seqnum) {
    const auto inIt = std::ranges::find(m_in, seqnum, &InUrb::seqnum);
    if (inIt != m_in.end()) {
        m_in.erase(inIt);
        return true;
    }
    const auto outIt = std::ranges::find(m_out, seqnum, &OutUrb::seqnum);
    if (outIt != m_out.end()) {
        m_out.erase(outIt);
        return true;
    }
    return false;
}

void Cp210x::fromLogger(std::span<const std::uint8_t> bytes, Clock::time_point now) {
    if (bytes.empty()) return;
    // The first byte counts as arrived one full byte time from now. If others are still on the
    // wire, the new bytes line up behind them and the running schedule must not be restarted.
    if (m_wire.empty()) m_wireAt = now + byteTime();
    m_wire.insert(m_wire.end(), bytes.begin(), bytes.end());
}

void Cp210x::pushReceived(std::uint8_t byte) {
    // Waiting IN URBs get a chance to drain the FIFO before the byte is counted as lost.
    if (m_rx.size() >= m_info.rxFifo) fillInUrbs();
    if (m_rx.size() >= m_info.rxFifo) {
        ++m_lost;
        // Only the first overrun fixes the event's place in the stream. Further losses before the
        // event is delivered raise m_lost but do not move it. The new byte is the one dropped; the
        // FIFO keeps its older ones.
        if (!m_overrunEvent) m_eventAhead = m_rx.size();
        m_overrun = m_overrunEvent = true;
        return;
    }
    m_rx.push_back(byte);
}

// Brings the UART up to `now`, catching up on several byte times if the call comes late. With
// 1041666 ns per byte and a first arrival 3 ms ago, three bytes are taken off the wire.
void Cp210x::advance(Clock::time_point now) {
    const auto perByte = byteTime();
    while (!m_wire.empty() && m_wireAt <= now) {
        // While the interface is disabled, bytes still leave the wire on time but are discarded
        // without counting as lost.
        if (m_enabled) pushReceived(m_wire.front());
        m_wire.pop_front();
        m_wireAt += perByte;
    }
    fillFromOutUrbs(now);
    const std::string frame = framing();
    while (m_enabled && !m_tx.empty() && m_txAt <= now) {
        // Bytes are appended to the last frame until the rate or framing changes or the frames
        // have been taken. A pause on the line does not start a new one.
        if (m_toLogger.empty() || m_toLogger.back().baud != m_baud ||
            m_toLogger.back().framing != frame) {
            // m_txAt marks the end of a byte, so one byte time earlier is where this frame's first
            // byte began.
            m_toLogger.push_back({{}, m_baud, frame, m_txAt - perByte});
        }
        m_toLogger.back().bytes.push_back(m_tx.front());
        m_tx.pop_front();
        m_txIdleAt = m_txAt;
        // Must come before the refill: if the FIFO has just run empty, fillFromOutUrbs() sets
        // m_txAt itself, and adding a byte time afterwards would delay the next byte.
        m_txAt += perByte;
        fillFromOutUrbs(now);
    }
    fillInUrbs();
}

// Moves OUT data into the transmit FIFO packet by packet, in submission order. `taken` lets a
// later call resume in the middle of a URB.
void Cp210x::fillFromOutUrbs(Clock::time_point now) {
    while (!m_out.empty()) {
        OutUrb& urb = m_out.front();
        while (urb.taken < urb.data.size()) {
            const std::size_t packet = std::min(kMaxPacket, urb.data.size() - urb.taken);
            // A packet enters only when all of it fits. Returning leaves the URB at the head, so
            // later ones cannot overtake it; advance() tries again after each byte sent.
            if (m_tx.size() + packet > m_info.txFifo) return;
            // An idle line starts with this packet's first byte.
            if (m_tx.empty()) m_txAt = std::max(now, m_txIdleAt) + byteTime();
            m_tx.insert(m_tx.end(), urb.data.begin() + static_cast<long>(urb.taken),
                        urb.data.begin() + static_cast<long>(urb.taken + packet));
            urb.taken += packet;
        }
        // The URB completes once its last byte is in the FIFO, not when it has been sent. One
        // without data completes as soon as it reaches the head.
        m_done.push_back({urb.seqnum, 0, static_cast<std::uint32_t>(urb.data.size()), {}, false});
        m_out.pop_front();
    }
}

// Completes IN URBs from the receive FIFO with whatever is there, without waiting to fill them.
// With neither a byte nor a due event to deliver, a URB stays pending.
void Cp210x::fillInUrbs() {
    const auto eventNow = [&] { return m_overrunEvent && m_eventAhead == 0; };
    while (!m_in.empty() && (!m_rx.empty() || (eventNow() && m_escape != 0))) {
        const InUrb urb = m_in.front();
        m_in.pop_front();
        Completion c{urb.seqnum, 0, 0, {}, true};
        while (c.data.size() < urb.length) {
            // The overrun's line-status event follows the bytes the FIFO held when it overran.
            if (eventNow()) {
                // With escaping off there is no way to send the event in the data, so it is
                // dropped.
                if (m_escape == 0) {
                    m_overrunEvent = false;
                } else {
                    // The three event bytes are not split between URBs; the flag stays set and the
                    // event opens the next one.
                    if (c.data.size() + 3 > urb.length) break;
                    c.data.insert(c.data.end(), {m_escape, 0x02, kLsrOverrun});
                    m_overrunEvent = false;
                }
            }
            if (m_rx.empty()) break;
            const std::uint8_t b = m_rx.front();
            // A data byte equal to the escape character is followed by 0x00 to tell it from an
            // event. If the pair does not fit, the byte stays in the FIFO for the next URB.
            if (m_escape != 0 && b == m_escape) {
                if (c.data.size() + 2 > urb.length) break;
                c.data.insert(c.data.end(), {b, 0x00});
            } else {
                c.data.push_back(b);
            }
            m_rx.pop_front();
            // Counts down the bytes held at the time of the overrun: if there were 576, the event
            // follows the 576th.
            if (m_overrunEvent && m_eventAhead > 0) --m_eventAhead;
        }
        c.actual = static_cast<std::uint32_t>(c.data.size());
        m_done.push_back(std::move(c));
    }
}

// The earliest time at which advance() has a byte to move, or nullopt if none is scheduled.
// Transmit bytes count only while enabled, because advance() would not send them otherwise and
// their time would stay in the past.
std::optional<Clock::time_point> Cp210x::nextEvent() const {
    std::optional<Clock::time_point> next;
    if (!m_wire.empty()) next = m_wireAt;
    if (m_enabled && !m_tx.empty()) next = next ? std::min(*next, m_txAt) : m_txAt;
    return next;
}

// Hands over the completions and leaves the list empty, so each is reported once.
std::vector<Completion> Cp210x::takeCompletions() { return std::exchange(m_done, {}); }

// Taking the frames also ends the current one; the next byte sent starts a new frame.
std::vector<UartFrame> Cp210x::takeToLogger() { return std::exchange(m_toLogger, {}); }

// Returns the bytes lost since the last call or reset and restarts the count.
std::uint64_t Cp210x::takeLost() { return std::exchange(m_lost, 0); }

}  // namespace kelvra::sim::detail
