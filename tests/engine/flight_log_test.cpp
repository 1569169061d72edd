// The flight log file: its name per port and its exact bytes.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/flight_log.h"
#include "test_util.h"

namespace kelvra::engine {
namespace {

TEST(FlightLog, NameTakesThePortAsUnsigned16Bit) {
    EXPECT_EQ(FlightLogName(3), "FlightMsg_3.txt");
    EXPECT_EQ(FlightLogName(65539), "FlightMsg_3.txt");
    EXPECT_EQ(FlightLogName(-1), "FlightMsg_65535.txt");
}

TEST(FlightLog, WritesExactBytesAndReplaces) {
    const std::string dir = test::makeTempDir("flight");
    const std::string path = dir + "/FlightMsg_4.txt";
    ASSERT_TRUE(WriteFlightLogIn(dir, "first run, longer than the second\r\n", 4));
    ASSERT_TRUE(WriteFlightLogIn(dir, std::string_view("Invalid Device"), 4));
    const auto bytes = test::readFile(path);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "Invalid Device");
    // A folder that cannot take the file: nothing written, no error surfaces.
    EXPECT_FALSE(WriteFlightLogIn(dir + "/absent", "x", 4));
    EXPECT_FALSE(WriteFlightLogIn("", "x", 4));
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kelvra::engine
