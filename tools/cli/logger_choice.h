// Which logger a device command talks to: the one attached logger or the one --port names, and
// the virtual bus that may stand in for every attached one.
#pragma once

#include <string>

namespace kelvra::cli {

// The logger a device command talks to: the one attached logger, or --port N.
struct Target {
    int port = 0;
    unsigned deviceId = 0;
    unsigned short modelCode = 0;
};
// Chooses the port (requested 0: the one attached logger). Returns 0 or an exit code (reported).
int choosePort(const std::string& command, int requested, int& port);
// Chooses the port and identifies the logger on it (its device id). 0 or an exit code.
int connectLogger(const std::string& command, int requested, Target& target);

// The virtual bus folder $KELVRA_VBUS names (left exported from kelvra-sim, say): while it is set
// the libraries see only its simulated loggers, never an attached one. Empty when unset.
std::string virtualBusFromEnvironment();

}  // namespace kelvra::cli
