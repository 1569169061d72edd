// COM port discovery on Windows: the registry keeps, for every USB device instance the system
// has seen, the COM name its driver was given:
//   HKLM\SYSTEM\CurrentControlSet\Enum\USB\Vid_<vvvv>&Pid_<pppp>\<instance>\Device Parameters
//     PortName = "COM<n>"
// Instances of devices that are absent now stay listed; the caller's open probe tells them apart.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "common/ports.h"
#include "platform/detail.h"

namespace kelvra::platform::detail {
namespace {

constexpr DWORD kMaxSubkeyName = 1024;  // 1023 characters and the NUL
constexpr DWORD kPortNameBuffer = 64;
constexpr int kHighestPortName = kPortTableSize;  // "COM<n>" sets listed flag n-1

class Key {
public:
    Key() = default;
    ~Key() {
        if (key_) ::RegCloseKey(key_);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    bool open(const std::string& path) {
        return ::RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key_) ==
               ERROR_SUCCESS;
    }
    HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

// The n of a "COM<n>" value, or 0 for anything else.
int comNumber(const char* value) {
    const int n = numberAfter(value, "COM");
    return n >= 1 && n <= kHighestPortName ? n : 0;
}

}  // namespace

int listSystemUsbPorts(std::uint16_t vid, std::uint16_t pid, PortFlags& listed) {
    listed.fill(false);
    char ids[32];
    std::snprintf(ids, sizeof ids, "Vid_%04x&Pid_%04x", static_cast<unsigned>(vid),
                  static_cast<unsigned>(pid));
    const std::string devicePath = std::string("SYSTEM\\CurrentControlSet\\Enum\\USB\\") + ids;
    Key device;
    if (!device.open(devicePath)) return kDiscoveryNoDevice;

    for (DWORD index = 0;; ++index) {
        char name[kMaxSubkeyName] = {};
        DWORD nameLength = kMaxSubkeyName;
        if (::RegEnumKeyExA(device.get(), index, name, &nameLength, nullptr, nullptr, nullptr,
                            nullptr) != ERROR_SUCCESS) {
            break;
        }
        Key parameters;
        if (!parameters.open(devicePath + "\\" + name + "\\Device Parameters")) continue;
        char value[kPortNameBuffer] = {};
        DWORD size = kPortNameBuffer - 1;  // keep a NUL after whatever the value holds
        DWORD type = 0;
        if (::RegQueryValueExA(parameters.get(), "PortName", nullptr, &type,
                               reinterpret_cast<BYTE*>(value), &size) != ERROR_SUCCESS ||
            type != REG_SZ) {
            continue;
        }
        const int n = comNumber(value);
        if (n > 0) listed[static_cast<std::size_t>(n - 1)] = true;
    }
    return kDiscoveryOk;
}

// The registry keeps a port's device after it went; it gives no mark of one attachment.
std::string systemPortAttachment(int) { return {}; }

}  // namespace kelvra::platform::detail
