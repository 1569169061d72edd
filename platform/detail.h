// Shared internals of the platform layer: the table of open ports, the per-thread error text,
// the virtual bus switch, and the few calls each operating system's half (posix/, win32/)
// provides to the portable code. Not for use outside platform/.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "KelvraPlatform.h"
#include "platform/bridge.h"
#include "platform/last_error.h"
#include "platform/discovery.h"
#include "platform/serial.h"
#include "platform/text_files.h"

namespace kelvra::platform::detail {

// The virtual bus folder (discovery.h), named here as the backends call it.
using platform::vbusDir;

// What the layer remembers about a handle it gave out.
struct PortEntry {
    int port = 0;
    std::string path;  // device path that was opened
    std::uint32_t writeLimitMs = kWriteLimitMs;
    std::string vbus;  // virtual bus folder at open time; empty for a real port
};

void registerPort(SerialHandle handle, PortEntry entry);
void forgetPort(SerialHandle handle);
std::optional<PortEntry> lookupPort(SerialHandle handle);

// The calling thread's last error text (last_error.h), named here as the backends call it.
using platform::setLastError;

// The small text file readers (text_files.h), named here as the backends call them.
using platform::numberAfter;
using platform::parseHex4;
using platform::readFirstLine;
using platform::readKeyValue;

// Folder COM<port> of a virtual bus.
std::string vbusPortDir(const std::string& vbus, int port);
std::unique_ptr<LatchControl> openVbusLatch(const std::string& portDir);
// `first`, whose first write, when it fails, is made once more through a connection that
// `reopen` makes (for controls whose connection is all there is to try again).
std::unique_ptr<LatchControl> withFreshConnectionRetry(
    std::unique_ptr<LatchControl> first, std::function<std::unique_ptr<LatchControl>()> reopen);

// The message pump hook of the calling thread, from the process's state table.
struct PumpHook {
    KelvraMessagePump function = nullptr;
    void* context = nullptr;
};
PumpHook threadPumpHook();

// ---- Provided by each operating system's half ----

// Device path of COM `n` (1..255) on this system, and of a virtual bus's COM `n`.
std::string systemPortPath(int n);
std::string vbusSerialPath(const std::string& vbus, int n);
// Marks the COM ports of the present (or, on Windows, ever attached) USB devices vid:pid.
int listSystemUsbPorts(std::uint16_t vid, std::uint16_t pid, PortFlags& listed);
// portAttachment() for a real COM `n`.
std::string systemPortAttachment(int n);

enum class BridgeString { Product, Serial };
// A USB string of the real bridge behind an open handle: 0 and `out`, or -1.
int systemBridgeString(SerialHandle handle, BridgeString which, std::string& out);
// The latch of the real bridge behind an open handle; nullptr when it cannot be reached.
std::unique_ptr<LatchControl> openSystemLatch(SerialHandle handle);

// One request line to a TCP peer and its one-line answer (line end removed), all within
// `limit`. False when the peer cannot be reached, or says nothing whole in time.
bool tcpExchange(const std::string& host, std::uint16_t port, const std::string& request,
                 std::string& answer, std::chrono::milliseconds limit);

}  // namespace kelvra::platform::detail
