// The flight log: the run log as a file named after the port, beside the host program (or in the
// user's state folder for an installed program).
#include "engine/flight_log.h"

#include <cstdint>

#include "common/ports.h"
#include "engine/file_replace.h"
#include "platform/system.h"

namespace kelvra::engine {

std::string FlightLogName(int port) {
    return "FlightMsg_" + std::to_string(ComNumber(port)) + ".txt";
}

bool WriteFlightLogIn(const std::string& folder, std::string_view logText, int port) {
    if (folder.empty()) return false;
    const std::string path = folder + "/" + FlightLogName(port);
    // Replaced whole: a link planted at the name is never followed.
    return ReplaceFile(path, logText);
}

void WriteFlightLog(std::string_view logText, int port) {
    const std::string program = platform::hostProgramDir();
    if (!platform::isSystemFolder(program) && WriteFlightLogIn(program, logText, port)) return;
    WriteFlightLogIn(platform::userStateDir(), logText, port);
}

}  // namespace kelvra::engine
