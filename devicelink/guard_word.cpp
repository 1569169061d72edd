// The guard word that state-changing commands carry in their payload. The logger refuses such a
// command unless the word matches its firmware's, so a wrong setting must never be papered over:
// a malformed KELVRA_GUARD_WORD is an error, not a reason to fall back to the default.
#include "devicelink/guard_word.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include "common/bytes.h"
#include "platform/last_error.h"

namespace kelvra::link {

namespace {

constexpr std::size_t kGuardDigits = 8;
constexpr std::size_t kShownValueChars = 40;  // of a malformed value, in the error text

bool ParseGuard(std::string_view text, std::array<std::uint8_t, 4>& word) {
    if (text.size() != kGuardDigits) {
        return false;
    }
    std::array<std::uint8_t, 4> parsed{};
    for (std::size_t i = 0; i < kGuardDigits; i += 2) {
        const int high = hexDigit(text[i]);
        const int low = hexDigit(text[i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        parsed[i / 2] = static_cast<std::uint8_t>((high << 4) | low);
    }
    word = parsed;
    return true;
}

}  // namespace

bool GuardWord(std::array<std::uint8_t, 4>& word, const char** error) {
    const char* value = std::getenv(kGuardWordVariable);
    if (value == nullptr) {
        word = kDefaultGuardWord;
        return true;
    }
    if (ParseGuard(value, word)) {
        return true;
    }
    // The caller's program shows this through the last error text; tests read it here.
    thread_local std::string text;
    std::string_view shown(value);
    const bool cut = shown.size() > kShownValueChars;
    text = std::string(kGuardWordVariable) + "=\"" +
           std::string(shown.substr(0, kShownValueChars)) + (cut ? "...\"" : "\"") +
           " is not a guard word: expected 8 hex digits in wire order, e.g. A55A0FF0";
    platform::setLastError(text);
    if (error != nullptr) {
        *error = text.c_str();
    }
    return false;
}

}  // namespace kelvra::link
