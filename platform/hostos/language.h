// The language of the system, which picks the catalogue a program speaks in.
#pragma once

namespace kelvra::hostos {

// True when the system's default language is Japanese (POSIX: LC_ALL / LC_MESSAGES / LANG start
// "ja"; Windows: the system default language's primary language is Japanese).
bool systemLanguageIsJapanese();

}  // namespace kelvra::hostos
