// The link library's operations over the platform's serial layer, with the opaque handle table in
// between. Line: 8 data bits, no parity, one stop bit at the given speed.
#include "usbserial/usbserial.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string_view>

#include "VxBrenloUsbSerialEx.h"
#include "common/bytes.h"
#include "common/ports.h"
#include "platform/discovery.h"
#include "platform/serial.h"
#include "usbserial/codes.h"
#include "usbserial/handle_table.h"

namespace kelvra::usbserial {
namespace {

constexpr int kFirstPort = 1;
constexpr int kLastPort = kHighestCom;
constexpr int kParityNone = 0;
constexpr int kOneStopBit = 0;
constexpr int kDataBits = 8;
constexpr std::size_t kIdentifierLength = 9;  // "%04x-%04x"

// Built on first use, which the language makes thread-safe, and shared by all exports, so a handle
// opened in one thread works in another.
HandleTable& handles() {
    static HandleTable instance;
    return instance;
}

bool parseIdentifier(const char* identifier, std::uint16_t& vid, std::uint16_t& pid) {
    if (identifier == nullptr) {
        return false;
    }
    const std::string_view text(identifier);
    // The length is tested first, so text[4] and both substr calls stay in range. "12ab-0034"
    // gives vid 0x12AB and pid 0x0034.
    return text.size() == kIdentifierLength && text[4] == '-' &&
           parseHex4(text.substr(0, 4), vid) && parseHex4(text.substr(5, 4), pid);
}

}  // namespace

int OpenComm(int port, std::uint32_t rxQueue, std::uint32_t txQueue, std::uint32_t baud,
             unsigned int* handle) {
    if (handle == nullptr) {
        return VXBRENLOUSBSERIALEX_FAILED;
    }
    if (port < kFirstPort || port > kLastPort) {
        return VXBRENLOUSBSERIALEX_NO_PORT;
    }
    platform::LineSettings settings;
    settings.baud = baud;
    settings.parity = kParityNone;
    settings.stopBits = kOneStopBit;
    settings.byteSize = kDataBits;
    settings.rxQueue = rxQueue;
    settings.txQueue = txQueue;
    settings.writeLimitMs = platform::kWriteLimitMs;

    platform::SerialHandle serial = platform::kInvalidHandle;
    const int opened = platform::serialOpen(port, settings, serial);
    if (opened == platform::kSerialBusy) {
        return VXBRENLOUSBSERIALEX_BUSY;
    }
    if (opened == platform::kSerialNoSuchPort) {
        return VXBRENLOUSBSERIALEX_NO_PORT;
    }
    if (opened != platform::kSerialOk) {
        return VXBRENLOUSBSERIALEX_FAILED;
    }
    auto open = std::shared_ptr<OpenPort>(new (std::nothrow) OpenPort(serial));
    if (!open) {
        platform::serialClose(serial);
        return VXBRENLOUSBSERIALEX_FAILED;
    }
    const std::uint32_t value = handles().insert(std::move(open));
    if (value == 0) {
        return VXBRENLOUSBSERIALEX_FAILED;
    }
    *handle = value;
    return VXBRENLOUSBSERIALEX_OK;
}

namespace {

// The open port of a transfer of `count` bytes at `bytes`; null for an unknown handle or for
// bytes that are missing.
std::shared_ptr<OpenPort> transferPort(std::uint32_t handle, const void* bytes,
                                       unsigned int count) {
    // A null buffer is accepted with a count of 0, because no byte will be touched.
    if (bytes == nullptr && count != 0) {
        return nullptr;
    }
    return handles().find(handle);
}

}  // namespace

int FlushComm(std::uint32_t handle, int selector) {
    if (selector != 0 && selector != 1) {
        return VXBRENLOUSBSERIALEX_FAILED;
    }
    const auto port = handles().find(handle);
    if (!port) {
        return VXBRENLOUSBSERIALEX_FAILED;
    }
    return platform::serialPurge(port->serial(), selector) != 0 ? kFlushDone : 0;
}

int WriteComm(std::uint32_t handle, const std::uint8_t* data, unsigned int count) {
    const auto port = transferPort(handle, data, count);
    if (!port) {
        return VXBRENLOUSBSERIALEX_FAILED;
    }
    if (count == 0) {
        return 0;
    }
    const int written = platform::serialWrite(port->serial(), data, count, false);
    return written < 0 ? VXBRENLOUSBSERIALEX_WRITE_FAILED : written;
}

int ReadCommWait(std::uint32_t handle, std::uint32_t limitMs, std::uint8_t* buffer,
                 unsigned int count, std::uint32_t stepMs) {
    const auto port = transferPort(handle, buffer, count);
    if (!port) {
        return VXBRENLOUSBSERIALEX_FAILED;
    }
    if (count == 0) {
        return 0;
    }
    const int received = platform::serialRead(port->serial(), limitMs, buffer, count, stepMs);
    // Callers only know counts: a line that failed (device gone) brought nothing.
    return received < 0 ? 0 : received;
}

int CheckPort(const char* identifier, std::uint8_t* table) {
    std::uint16_t vid = 0;
    std::uint16_t pid = 0;
    if (table == nullptr || !parseIdentifier(identifier, vid, pid)) {
        return VXBRENLOUSBSERIALEX_FAILED;
    }
    platform::PortFlags listed{};
    if (platform::listUsbPorts(vid, pid, listed) != platform::kDiscoveryOk) {
        return VXBRENLOUSBSERIALEX_NO_DEVICE;
    }
    for (std::size_t i = 0; i < listed.size(); ++i) {
        table[i] = listed[i] ? 1 : 0;
    }
    return VXBRENLOUSBSERIALEX_OK;
}

int CloseComm(std::uint32_t handle) {
    return handles().remove(handle) ? VXBRENLOUSBSERIALEX_OK : VXBRENLOUSBSERIALEX_FAILED;
}

}  // namespace kelvra::usbserial
