// The guard word that state-changing commands carry in their payload: A5 5A 0F F0 unless the
// KELVRA_GUARD_WORD setting (8 hex digits, wire order) names another, for loggers whose firmware
// expects another value.
#pragma once

#include <array>
#include <cstdint>

namespace kelvra::link {

inline constexpr std::array<std::uint8_t, 4> kDefaultGuardWord{{0xA5, 0x5A, 0x0F, 0xF0}};
inline constexpr const char* kGuardWordVariable = "KELVRA_GUARD_WORD";

// The word in force. False when the setting is malformed (the command then fails with
// kGuardWordMalformed); `error` then names the variable and the value, and so does the calling
// thread's last error text.
bool GuardWord(std::array<std::uint8_t, 4>& word, const char** error = nullptr);

}  // namespace kelvra::link
