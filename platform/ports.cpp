// Bookkeeping of the serial layer: which COM number maps to which device, the handles given out,
// and the texts of the serial layer's result codes.
#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "common/ports.h"
#include "platform/detail.h"
#include "platform/serial.h"

namespace kelvra::platform {

// Unset and set-but-empty variables both give an empty string, which serialDevicePath takes as no
// virtual bus.
std::string vbusDir() {
    const char* v = std::getenv("KELVRA_VBUS");
    return v ? std::string(v) : std::string();
}

namespace detail {
namespace {

std::mutex& tableMutex() {
    static std::mutex m;
    return m;
}

// Hold tableMutex() for every access, since the map itself has no locking.
std::unordered_map<SerialHandle, PortEntry>& table() {
    static std::unordered_map<SerialHandle, PortEntry> t;
    return t;
}

}  // namespace

// For example, "/tmp/v" and port 3 give "/tmp/v/COM3"; the number is not range-checked here.
std::string vbusPortDir(const std::string& vbus, int port) {
    return vbus + "/COM" + std::to_string(port);
}

void registerPort(SerialHandle handle, PortEntry entry) {
    std::lock_guard lock(tableMutex());
    // Assignment replaces an entry left under the same handle, so a reused handle value reports
    // its new port.
    table()[handle] = std::move(entry);
}

void forgetPort(SerialHandle handle) {
    std::lock_guard lock(tableMutex());
    table().erase(handle);
}

std::optional<PortEntry> lookupPort(SerialHandle handle) {
    std::lock_guard lock(tableMutex());
    auto it = table().find(handle);
    if (it == table().end()) return std::nullopt;
    // Returns a copy made under the lock, so the caller's entry stays valid if another thread
    // forgets the handle.
    return it->second;
}

}  // namespace detail

namespace {

struct ResultText {
    int code;
    const char* text;
};

constexpr ResultText kResultTexts[] = {
    {kSerialOk, "done"},
    {kSerialOpenFailed, "the port's line settings cannot be set"},
    {kSerialReadFailed, "reading from the port failed (device unplugged?)"},
    {kSerialWriteFailed, "writing to the port failed"},
    {kSerialBusy, "the port is held by another program"},
    {kSerialNoSuchPort, "there is no such port"},
    {kSerialNoAccess, "this user may not open the port"},
};

// COM numbers 1..255 exist; only the low 16 bits of the argument count.
constexpr int kFirstPort = 1;
constexpr int kLastPort = kHighestCom;
}  // namespace

std::string serialDevicePath(int port) {
    const int n = ComNumber(port);
    // An empty path means the number is outside 1..kLastPort.
    if (n < kFirstPort || n > kLastPort) return {};
    const std::string vbus = detail::vbusDir();
    // A virtual bus replaces the system's ports entirely: there is no fallback to them.
    if (!vbus.empty()) return detail::vbusSerialPath(vbus, n);
    return detail::systemPortPath(n);
}

int serialPortOf(SerialHandle handle) {
    auto entry = detail::lookupPort(handle);
    // An unknown or forgotten handle gives 0, which lies below kFirstPort and so cannot pass for a
    // valid COM number.
    return entry ? entry->port : 0;
}

// The texts are string literals, so the pointer stays valid and must not be freed.
const char* serialResultText(int result) {
    for (const auto& entry : kResultTexts) {
        if (entry.code == result) return entry.text;
    }
    return "unknown serial result";
}

}  // namespace kelvra::platform
