// Which logger a device command talks to: --port N, or the one logger the device library finds
// attached (none or several is said with what to do); and the virtual bus a leftover
// $KELVRA_VBUS points the libraries at.
#include "tools/cli/logger_choice.h"

#include <cstdlib>

#include "VxKelvraCom.h"
#include "common/ports.h"
#include "tools/cli/codes.h"
#include "tools/cli/output.h"

namespace kelvra::cli {

int choosePort(const std::string& command, int requested, int& port) {
    // The option parser keeps --port to 1..255: 0 means the one attached logger.
    if (requested > 0) {
        port = requested;
        return 0;
    }
    unsigned char flags[kPortTableSize] = {};
    const int found = VxKelvraCom_IsConnect(flags, kPortTableSize);
    if (found <= 0)
        return reportProblem(command, kExitNoLogger, "no Tessiv logger is attached",
                             "attach the logger by USB and switch it on; `kelvra ports` lists "
                             "what is found");
    if (found > 1)
        return reportProblem(command, kExitNoLogger,
                             std::to_string(found) + " loggers are attached",
                             "choose one with --port N (`kelvra ports` lists them)");
    for (int i = 0; i < kPortTableSize; ++i)
        if (flags[i]) port = i + 1;
    return 0;
}

int connectLogger(const std::string& command, int requested, Target& target) {
    if (const int e = choosePort(command, requested, target.port)) return e;
    const int r = VxKelvraCom_GetConctDevice(target.port, &target.deviceId, &target.modelCode);
    if (r != 0) return reportFailure(command, Library::DeviceCom, r, target.port);
    return 0;
}

std::string virtualBusFromEnvironment() {
    const char* dir = std::getenv("KELVRA_VBUS");
    return dir != nullptr ? dir : "";
}

}  // namespace kelvra::cli
