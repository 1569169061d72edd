// Library start-up shared by the device libraries: the conversion locale and the trace switch,
// both decided once when the library is loaded.
#include <atomic>
#include <locale>
#include <string>

#include "devicelink/trace.h"
#include "platform/files.h"
#include "platform/system.h"

namespace kelvra::link {

namespace {

constexpr const char* kJapaneseLocale = "ja_JP.UTF-8";

// Start-up runs from the library's constructor, possibly before this file's dynamic
// initialisers: every piece of state here is constant-initialised.
constinit std::atomic<const char*> g_localeName{""};

// The host's global locale is not the library's to change (on Linux it is one per process), so
// the library only keeps the name of the locale it converts with.
const char* ChooseLocale() {
    if (!platform::systemLanguageIsJapanese()) {
        return "";
    }
#if defined(_WIN32)
    // Windows hands the libraries text in the ANSI code page, which is already the Japanese one
    // on a Japanese system; and this runs inside the loader lock, where nothing should throw.
    return "";
#endif
    try {
        std::locale probe(kJapaneseLocale);
        return kJapaneseLocale;
    } catch (const std::runtime_error&) {
        return "";
    }
}

}  // namespace

bool TraceSwitchFilePresent(const std::string& dir) {
    if (dir.empty()) {
        return false;
    }
    return platform::pathExists(dir + "/" + std::string(kTraceSwitchFile));
}

std::string LibraryLocaleName() { return g_localeName.load(); }

void LibraryStartup() {
    try {
        g_localeName.store(ChooseLocale());
        if (TraceSwitchFilePresent(platform::hostProgramDir())) {
            SetTraceEnabled(true);
        }
    } catch (...) {
        // Start-up never fails; without the switch the trace just stays off.
    }
}

}  // namespace kelvra::link
