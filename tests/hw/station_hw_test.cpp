// kelvra station on emulated hardware: it finds the logger through /sys, flashes it over
// /dev/ttyUSB<n> and the USB node's latch request, reports the run and stops after it.
#include <nlohmann/json.hpp>

#include "tests/hw/support.h"

namespace kelvra::hw::test {
namespace {

class StationHw : public Emulated {};

TEST_F(StationHw, FlashesTheAttachedLoggerOnce) {
    sim::Logger& logger = bus_.addLogger({.tty = 90});
    const Bytes image = makeImage(8);
    const std::string firmware = writeImage(image);
    const std::string out = dir_.str() + "/out.txt";
    forgetFlightLog(91);
    const std::string command = "'" KELVRA_CLI "' --json station --firmware '" + firmware +
                                "' --max-runs 1 --scan-interval 100 >'" + out + "' 2>&1 </dev/null";
    const int status = std::system(command.c_str());
    std::ifstream lines(out);
    std::vector<nlohmann::json> results;
    std::string all;
    for (std::string line; std::getline(lines, line);) {
        all += line + "\n";
        const auto event = nlohmann::json::parse(line, nullptr, false);
        if (!event.is_discarded() && event.value("event", "") == "result") results.push_back(event);
    }
    EXPECT_EQ((status >> 8) & 0xFF, 0) << all;
    ASSERT_EQ(results.size(), 1u) << all;
    EXPECT_EQ(results[0]["port"], 91);
    EXPECT_TRUE(results[0]["ok"].get<bool>()) << all;
    EXPECT_TRUE(flashHolds(logger, image));
    EXPECT_EQ(logger.mode(), sim::Mode::Application);
    EXPECT_EQ(bus_.strayRequests(90), 0);
}

}  // namespace
}  // namespace kelvra::hw::test
