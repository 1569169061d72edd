// Library start-up shared by the device libraries: the trace switch, decided once when the
// library is loaded. There is no conversion locale to choose: the trace records turn the
// libraries' 8-bit text into UTF-16 themselves (text.cpp), the same in every system language.
#include <string>

#include "devicelink/trace.h"
#include "platform/files.h"
#include "platform/system.h"

namespace kelvra::link {

bool TraceSwitchFilePresent(const std::string& dir) {
    if (dir.empty()) {
        return false;
    }
    return platform::pathExists(dir + "/" + std::string(kTraceSwitchFile));
}

void LibraryStartup() {
    try {
        if (TraceSwitchFilePresent(platform::hostProgramDir())) {
            SetTraceEnabled(true);
        }
    } catch (...) {
        // Start-up never fails; without the switch the trace just stays off.
    }
}

}  // namespace kelvra::link
