// What an update run leaves for a test to read back: the flight log the engine writes for each
// port, and the latch words a simulated logger saw on its bridge.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "platform/system.h"
#include "sim/sim.h"

namespace kelvra::test {

// The whole flight log of a run that programmed and verified the logger.
inline const std::string kSuccessFlightLog =
    "Port Open(9600)\r\n"
    "Programming_Mode(Success)\r\n"
    "Reset_Synchro(Success)\r\n"
    "Change_BaudRate(Success)\r\n"
    "Com Close(9600)\r\n"
    "Port Open(115200)\r\n"
    "Reset_Synchro(Success)\r\n"
    "Silicon_Signature(Success)\r\n"
    "Erace_Flash(Success)\r\n"
    "Programming(Success)\r\n"
    "Verify(Success)\r\n"
    "Firmware Update Success !!\r\n";

// A base for fixtures. The engine writes FlightMsg_<port>.txt beside the test program, a folder
// all test programs of a build share, so each test that runs the engine uses ports of its own and
// names them here: their logs are removed when named and again when the test ends.
class FlightLogs {
protected:
    FlightLogs() = default;
    ~FlightLogs() {
        for (int port : ports_) remove(port);
    }
    FlightLogs(const FlightLogs&) = delete;
    FlightLogs& operator=(const FlightLogs&) = delete;

    void forgetFlightLog(int port) {
        remove(port);
        ports_.push_back(port);
    }
    // Only the port argument's low 16 bits count, as in the engine.
    static std::string flightLogPath(int port) {
        return platform::hostProgramDir() + "/FlightMsg_" + std::to_string(port & 0xFFFF) + ".txt";
    }
    static std::string flightLog(int port) {
        std::ifstream in(flightLogPath(port), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static bool flightLogExists(int port) { return std::filesystem::exists(flightLogPath(port)); }

    // A latch write as the bridge took it: which pins, and their levels.
    struct Latch {
        std::uint16_t mask, word;
        bool operator==(const Latch&) const = default;
    };
    static std::vector<Latch> latches(const sim::Logger& logger) {
        std::vector<Latch> out;
        for (const auto& e : logger.transcript()) {
            if (e.kind == sim::TranscriptEntry::Kind::Latch) out.push_back({e.mask, e.word});
        }
        return out;
    }

private:
    static void remove(int port) {
        std::error_code ec;
        std::filesystem::remove(flightLogPath(port), ec);
    }

    std::vector<int> ports_;
};

}  // namespace kelvra::test
