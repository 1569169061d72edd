// A real CP210x bridge on Windows, through Silicon Labs' CP210x runtime library: its product
// string, serial number and latch pins, called on the open COM port's handle. The runtime is
// loaded when it is needed, from the program's folder or the system folder only (never from the
// current folder or PATH), so a machine without it still runs the program and gets a failure
// code and a message saying what to install.
#include <windows.h>

#include <array>

#include "platform/detail.h"
#include "platform/system.h"
#include "platform/win32/wide_path.h"

namespace kelvra::platform::detail {
namespace {

// The runtime's own declarations of the three calls; 0 is success.
using GetStringFn = int(WINAPI*)(HANDLE port, void* buffer, BYTE* length, BOOL convertToAscii);
using WriteLatchFn = int(WINAPI*)(HANDLE port, WORD mask, WORD latch);

constexpr int kRuntimeSuccess = 0;
constexpr BYTE kStringBuffer = 128;
constexpr std::array<const char*, 2> kRuntimeNames{"CP210xRuntime.dll", "CP210xRuntime6.dll"};
constexpr const char* kMissingRuntime =
    "the CP210x runtime (CP210xRuntime.dll or CP210xRuntime6.dll) is neither beside the "
    "program nor in the system folder: install Silicon Labs' CP210x runtime";

class Library {
public:
    explicit Library(const char* name) {
        // Beside the program first, then the system folder; a full path keeps the search from
        // reaching anywhere else.
        const std::string programDir = hostProgramDir();
        if (!programDir.empty()) module_ = load(programDir + "\\" + name);
        if (module_ == nullptr) {
            char system[MAX_PATH] = {};
            const UINT n = ::GetSystemDirectoryA(system, MAX_PATH);
            if (n > 0 && n < MAX_PATH) module_ = load(std::string(system) + "\\" + name);
        }
    }
    ~Library() {
        if (module_) ::FreeLibrary(module_);
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    bool loaded() const { return module_ != nullptr; }
    template <typename Fn>
    Fn function(const char* name) const {
        if (module_ == nullptr) return nullptr;
        return reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module_, name)));
    }

private:
    static HMODULE load(const std::string& path) {
        const std::wstring name = win32::widePath(path);
        if (name.empty() || ::GetFileAttributesW(name.c_str()) == INVALID_FILE_ATTRIBUTES) {
            return nullptr;
        }
        return ::LoadLibraryExW(name.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    }

    HMODULE module_ = nullptr;
};

// The latch function of the runtime that loaded, with "CP210xRuntime6.dll" as the one second
// chance for a first write that "CP210xRuntime.dll" refused (older and newer runtimes install
// under either name, and only one of them may know the bridge's driver). The writes after it go
// through the library that took the first one.
class RuntimeLatch final : public LatchControl {
public:
    RuntimeLatch(HANDLE port, std::unique_ptr<Library> library, WriteLatchFn fn, bool isFirst)
        : port_(port), library_(std::move(library)), write_(fn), onFirstName_(isFirst) {}

    int write(std::uint16_t mask, std::uint16_t word) override {
        const bool first = firstWrite_;
        firstWrite_ = false;
        if (write_(port_, mask, word) == kRuntimeSuccess) return 0;
        if (first && onFirstName_ && secondChance(mask, word)) return 0;
        setLastError("latch: the CP210x runtime could not set the bridge's latch pins");
        return -1;
    }

private:
    bool secondChance(std::uint16_t mask, std::uint16_t word) {
        auto second = std::make_unique<Library>(kRuntimeNames[1]);
        const auto fn = second->function<WriteLatchFn>("CP210xRT_WriteLatch");
        if (fn == nullptr || fn(port_, mask, word) != kRuntimeSuccess) return false;
        library_ = std::move(second);
        write_ = fn;
        onFirstName_ = false;
        return true;
    }

    HANDLE port_;
    std::unique_ptr<Library> library_;
    WriteLatchFn write_;
    bool onFirstName_;
    bool firstWrite_ = true;
};

}  // namespace

int systemBridgeString(SerialHandle handle, BridgeString which, std::string& out) {
    const char* function = which == BridgeString::Product ? "CP210xRT_GetDeviceProductString"
                                                          : "CP210xRT_GetDeviceSerialNumber";
    Library runtime(kRuntimeNames[0]);
    if (!runtime.loaded()) {
        setLastError(kMissingRuntime);
        return -1;
    }
    const auto get = runtime.function<GetStringFn>(function);
    if (get == nullptr) {
        setLastError(std::string("the CP210x runtime has no ") + function);
        return -1;
    }
    std::array<char, kStringBuffer + 1> buffer{};  // one more than offered: always terminated
    BYTE length = kStringBuffer;
    if (get(reinterpret_cast<HANDLE>(handle), buffer.data(), &length, TRUE) != kRuntimeSuccess) {
        setLastError(std::string(function) + " failed on the open port");
        return -1;
    }
    out.assign(buffer.data());
    return 0;
}

std::unique_ptr<LatchControl> openSystemLatch(SerialHandle handle) {
    for (std::size_t i = 0; i < kRuntimeNames.size(); ++i) {
        auto library = std::make_unique<Library>(kRuntimeNames[i]);
        if (!library->loaded()) continue;
        const auto write = library->function<WriteLatchFn>("CP210xRT_WriteLatch");
        if (write == nullptr) {
            setLastError(std::string(kRuntimeNames[i]) + " has no CP210xRT_WriteLatch");
            return nullptr;
        }
        return std::make_unique<RuntimeLatch>(reinterpret_cast<HANDLE>(handle), std::move(library),
                                              write, i == 0);
    }
    setLastError(kMissingRuntime);
    return nullptr;
}

}  // namespace kelvra::platform::detail
