// Steps every command of the library shares: the guard word, the addressed exchange, answer
// reads with their trace dump, closing and pausing.
#include "devicecom/command_table.h"

#include "devicecom/codes.h"
#include "devicecom/device_list.h"
#include "devicelink/guard_word.h"
#include "devicelink/link_ops.h"
#include "devicelink/trace.h"
#include "platform/system.h"

namespace kelvra::com {

bool LoadGuardWord(GuardBytes& word) { return link::GuardWord(word); }

int AddressedExchange(std::uint32_t deviceId, const link::Exchange& exchange,
                      std::span<std::uint8_t> answer, std::size_t* received) {
    DeviceEntry* entry = FindDevice(deviceId);
    if (entry == nullptr) return VXKELVRACOM_UNKNOWN_DEVICE;
    std::size_t got = 0;
    const int rc =
        link::StandardExchange(static_cast<int>(entry->port.load()), exchange, answer, got);
    if (received != nullptr) *received = got;
    return rc;
}

std::size_t ReadAnswerNoDump(std::uint32_t handle, std::uint32_t limitMs, std::uint8_t* buffer,
                             std::size_t count, std::uint32_t stepMs) {
    return link::ReadBytes(handle, limitMs, buffer, count, stepMs);
}

std::size_t ReadAnswer(std::uint32_t handle, std::uint32_t limitMs, std::uint8_t* buffer,
                       std::size_t count, std::uint32_t stepMs) {
    const std::size_t got = ReadAnswerNoDump(handle, limitMs, buffer, count, stepMs);
    link::TraceDump(buffer, got);
    return got;
}

void ClosePort(std::uint32_t handle) { link::ClosePort(handle); }

void Pause(std::chrono::milliseconds pause) {
    if (pause.count() > 0) link::PauseOpen(ms(pause));
}

}  // namespace kelvra::com
