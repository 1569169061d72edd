// Steps every command of the library shares: the guard word, a row's addressed command, answer
// reads with their trace dump, closing and pausing.
#include "devicecom/command_table.h"

#include <cstring>

#include "devicecom/codes.h"
#include "devicecom/device_list.h"
#include "devicelink/guard_word.h"
#include "devicelink/link_ops.h"
#include "devicelink/trace.h"
#include "platform/system.h"

namespace kelvra::com {
namespace {

// An unknown device id leaves `received` untouched; once the exchange has run, it is set even when
// the result is an error.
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

}  // namespace

bool LoadGuardWord(GuardBytes& word) { return link::GuardWord(word); }

int Run(std::uint32_t deviceId, Cmd cmd, const Call& call, std::span<std::uint8_t> answer,
        std::size_t* received) {
    const Command& row = Row(cmd);
    // Holds guard word and arguments together and must stay in scope until the exchange returns,
    // since the exchange is given a span of it.
    std::array<std::uint8_t, link::kMaxPayload> payload{};
    std::size_t length = 0;
    if (row.guarded) {
        GuardBytes guard{};
        if (!LoadGuardWord(guard)) return VXKELVRACOM_BAD_ARGUMENT;
        std::memcpy(payload.data(), guard.data(), kGuardLength);
        length = kGuardLength;
    }
    // Compares with the room left, so a huge argument size cannot wrap a sum. A guarded row has 4
    // bytes less for its arguments.
    if (call.args.size() > payload.size() - length) return VXKELVRACOM_BAD_ARGUMENT;
    // An empty span may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!call.args.empty())
        std::memcpy(payload.data() + length, call.args.data(), call.args.size());
    length += call.args.size();

    // The call's limit counts only in rows marked kCallersLimit; if the operation leaves it out
    // there, the limit is 0.
    link::Exchange exchange = ExchangeOf(cmd, std::span(payload.data(), length), call.limitMs);
    if (row.subCode == kSubFromCall) exchange.subCode = call.subCode;
    // Replaces the row's largest answer, for example when a table read knows its exact length;
    // `answer` must have room for whichever applies.
    if (call.answerLength != 0) exchange.answerLength = call.answerLength;
    return AddressedExchange(deviceId, exchange, answer, received);
}

std::size_t ReadAnswerNoDump(std::uint32_t handle, std::uint32_t limitMs, std::uint8_t* buffer,
                             std::size_t count, std::uint32_t stepMs) {
    return link::ReadBytes(handle, limitMs, buffer, count, stepMs);
}

std::size_t ReadAnswer(std::uint32_t handle, std::uint32_t limitMs, std::uint8_t* buffer,
                       std::size_t count, std::uint32_t stepMs) {
    // A partial answer is dumped as well, cut to the bytes that came.
    const std::size_t got = ReadAnswerNoDump(handle, limitMs, buffer, count, stepMs);
    link::TraceDump(buffer, got);
    return got;
}

void ClosePort(std::uint32_t handle) { link::ClosePort(handle); }

void Pause(std::chrono::milliseconds pause) {
    // Zero and negative pauses return at once; without the test, ms() would turn -1 into
    // 4294967295.
    if (pause.count() > 0) link::PauseOpen(ms(pause));
}

}  // namespace kelvra::com
