// The trace monitor's end of the trace channel on Windows: it creates the mailslot and reads
// one record per message (kelvra-trace uses it; the libraries only send).
#include "platform/hostos/trace_receiver.h"

#include <windows.h>

#include "platform/win32/errors.h"

namespace kelvra::hostos {
namespace {

constexpr DWORD kLargestMessage = 4096;

HANDLE slotOf(std::intptr_t channel) { return reinterpret_cast<HANDLE>(channel); }

}  // namespace

TraceReceiver::~TraceReceiver() {
    if (channel_ != -1) ::CloseHandle(slotOf(channel_));
}

TraceReceiver::Opened TraceReceiver::open(const std::string& path) {
    const HANDLE slot = ::CreateMailslotA(path.c_str(), kLargestMessage, 0, nullptr);
    if (slot == INVALID_HANDLE_VALUE) {
        const DWORD err = ::GetLastError();
        if (err == ERROR_ALREADY_EXISTS) return Opened::OtherMonitorLive;
        error_ = "cannot create " + path + ": " + platform::win32::systemErrorText(err);
        return Opened::Failed;
    }
    channel_ = reinterpret_cast<std::intptr_t>(slot);
    path_ = path;
    return Opened::Ok;
}

std::optional<std::vector<std::uint8_t>> TraceReceiver::receive(std::chrono::milliseconds wait) {
    if (channel_ == -1) return std::nullopt;
    const HANDLE slot = slotOf(channel_);
    ::SetMailslotInfo(slot, static_cast<DWORD>(wait.count()));
    std::vector<std::uint8_t> message(kLargestMessage);
    DWORD got = 0;
    if (!::ReadFile(slot, message.data(), kLargestMessage, &got, nullptr)) return std::nullopt;
    message.resize(got);
    return message;
}

}  // namespace kelvra::hostos
