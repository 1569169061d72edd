// kelvra station on emulated hardware: it finds the logger through /sys, flashes it over
// /dev/ttyUSB<n> and the USB node's latch request, reports the run and stops after it.
#include <nlohmann/json.hpp>

#include <sstream>

#include "tests/common/process.h"
#include "tests/hw/support.h"

namespace kelvra::hw::test {
namespace {

class StationHw : public Emulated {};

TEST_F(StationHw, FlashesTheAttachedLoggerOnce) {
    sim::Logger& logger = bus_.addLogger({.tty = 90});
    const Bytes image = makeImage(8);
    const std::string firmware = writeImage(image);
    forgetFlightLog(91);
    const kelvra::test::ProcessResult run =
        kelvra::test::run({.program = KELVRA_CLI,
                           .args = {"--json", "station", "--firmware", firmware, "--max-runs", "1",
                                    "--scan-interval", "100"}});
    std::istringstream lines(run.out);
    std::vector<nlohmann::json> results;
    const std::string all = run.describe() + "\n" + run.out + run.err;
    for (std::string line; std::getline(lines, line);) {
        const auto event = nlohmann::json::parse(line, nullptr, false);
        if (!event.is_discarded() && event.value("event", "") == "result") results.push_back(event);
    }
    EXPECT_EQ(run.exit, 0) << all;
    ASSERT_EQ(results.size(), 1u) << all;
    EXPECT_EQ(results[0]["port"], 91);
    EXPECT_TRUE(results[0]["ok"].get<bool>()) << all;
    EXPECT_TRUE(flashHolds(logger, image));
    EXPECT_EQ(logger.mode(), sim::Mode::Application);
    EXPECT_EQ(bus_.strayRequests(90), 0);
}

}  // namespace
}  // namespace kelvra::hw::test
