// The two mode commands. Mode-in writes its own wake-up byte (the library does not use the
// transport's wake-up option), so it runs the exchange step by step instead of StandardExchange.
#include "modeswitch/mode_switch.h"

#include <array>

#include "devicelink/trace.h"
#include "devicelink/transport.h"
#include "platform/system.h"

namespace kelvra::modeswitch {

namespace {

std::uint32_t ms(std::chrono::milliseconds value) {
    return static_cast<std::uint32_t>(value.count());
}

int exchange(int port, std::uint8_t command, std::uint8_t subCode, const std::uint8_t* payload,
             std::uint16_t payloadLength, bool ownWakeUp) {
    std::uint32_t handle = 0;
    const int opened = link::OpenCommPort(port, handle);
    if (opened < 0) {
        return opened;
    }
    if (ownWakeUp) {
        const std::uint8_t wake = link::kWakeUpByte;
        link::WriteBytes(handle, &wake, 1);  // the logger only needs to see a byte; result unused
        platform::sleepMs(ms(kModeInWakeUpPause));
    }
    if (link::SendCommand(handle, command, subCode, payload, payloadLength, false) < 0) {
        link::ClosePort(handle);
        return link::kSendFailed;
    }
    platform::sleepMs(ms(link::kAnswerPause));
    std::array<std::uint8_t, kAnswerBuffer> answer{};
    const std::size_t received = link::ReadBytes(handle, ms(link::kAnswerLimit), answer.data(),
                                                 kAnswerLength, ms(link::kPollStep));
    link::ClosePort(handle);
    link::TraceDump(answer.data(), received);
    return link::CheckAnswer(answer.data(), received, kAnswerLength, command);
}

}  // namespace

int CheckModeIn(int port) {
    std::array<std::uint8_t, 4> guard{};
    if (!link::GuardWord(guard)) {
        return link::kGuardWordMalformed;
    }
    return exchange(port, kModeInCommand, kModeInSubCode, guard.data(),
                    static_cast<std::uint16_t>(guard.size()), true);
}

int CheckModeOut(int port) {
    return exchange(port, kModeOutCommand, kModeOutSubCode, nullptr, 0, false);
}

}  // namespace kelvra::modeswitch
