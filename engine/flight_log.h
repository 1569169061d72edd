// The flight log: the last run's log of a port, FlightMsg_<port>.txt beside the host program.
#pragma once

#include <string>
#include <string_view>

namespace kelvra::engine {

// File name for a port (taken as unsigned 16-bit).
std::string FlightLogName(int port);

// Writes the log bytes exactly, replacing the file, into the host program's folder; when that
// folder cannot be written, into the user's state folder. Failure is silent.
void WriteFlightLog(std::string_view logText, int port);

// Writes into one folder. True when the whole text was written.
bool WriteFlightLogIn(const std::string& folder, std::string_view logText, int port);

}  // namespace kelvra::engine
