#include "engine/flight_log.h"

#include <cstdint>
#include <cstdio>

#include "platform/system.h"

namespace kelvra::engine {

std::string FlightLogName(int port) {
    return "FlightMsg_" + std::to_string(static_cast<std::uint16_t>(port)) + ".txt";
}

bool WriteFlightLogIn(const std::string& folder, std::string_view logText, int port) {
    if (folder.empty()) return false;
    const std::string path = folder + "/" + FlightLogName(port);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool written = std::fwrite(logText.data(), 1, logText.size(), f) == logText.size();
    return std::fclose(f) == 0 && written;
}

void WriteFlightLog(std::string_view logText, int port) {
    if (WriteFlightLogIn(platform::hostProgramDir(), logText, port)) return;
    WriteFlightLogIn(platform::userStateDir(), logText, port);
}

}  // namespace kelvra::engine
