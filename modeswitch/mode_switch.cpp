// The two mode commands, each one standard exchange. Mode-in's wake-up byte goes out before the
// flushes like the transport's own, but the logger gets a longer pause after it.
#include "modeswitch/mode_switch.h"

#include <array>

#include "devicelink/exchange.h"
#include "devicelink/guard_word.h"

namespace kelvra::modeswitch {

namespace {

int ModeExchange(int port, std::uint8_t command, std::uint8_t subCode,
                 std::span<const std::uint8_t> payload, bool wakeUp) {
    link::Exchange exchange;
    exchange.command = command;
    exchange.subCode = subCode;
    exchange.payload = payload;
    exchange.wakeUp = wakeUp;
    exchange.wakeUpPauseMs = ms(kModeInWakeUpPause);
    exchange.answerLength = kAnswerLength;
    std::array<std::uint8_t, kAnswerBuffer> answer{};
    std::size_t received = 0;
    return link::StandardExchange(port, exchange, answer, received);
}

}  // namespace

int CheckModeIn(int port) {
    std::array<std::uint8_t, 4> guard{};
    if (!link::GuardWord(guard)) {
        return link::kGuardWordMalformed;
    }
    return ModeExchange(port, kModeInCommand, kModeInSubCode, guard, true);
}

int CheckModeOut(int port) {
    return ModeExchange(port, kModeOutCommand, kModeOutSubCode, {}, false);
}

}  // namespace kelvra::modeswitch
