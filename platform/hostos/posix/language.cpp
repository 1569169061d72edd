// The system language on POSIX: the locale variables, the first one set deciding.
#include "platform/hostos/language.h"

#include <cstdlib>
#include <string_view>

namespace kelvra::hostos {

bool systemLanguageIsJapanese() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return std::string_view(value).starts_with("ja");
    }
    return false;
}

}  // namespace kelvra::hostos
