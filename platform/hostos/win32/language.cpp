// The system language on Windows: the system default language.
#include "platform/hostos/language.h"

#include <windows.h>

namespace kelvra::hostos {

bool systemLanguageIsJapanese() {
    return PRIMARYLANGID(::GetSystemDefaultLangID()) == LANG_JAPANESE;
}

}  // namespace kelvra::hostos
