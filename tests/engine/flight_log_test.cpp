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

// Another local user plants a link at the log's name: the link is replaced, its target untouched.
TEST(FlightLog, PlantedLinkIsNotFollowed) {
    const std::string dir = test::makeTempDir("flight");
    const std::string target = dir + "/victim";
    test::writeFile(target, {'k', 'e', 'e', 'p'});
    std::filesystem::create_symlink(target, dir + "/FlightMsg_5.txt");
    ASSERT_TRUE(WriteFlightLogIn(dir, "Invalid Device", 5));
    EXPECT_FALSE(std::filesystem::is_symlink(dir + "/FlightMsg_5.txt"));
    const auto log = test::readFile(dir + "/FlightMsg_5.txt");
    EXPECT_EQ(std::string(log.begin(), log.end()), "Invalid Device");
    EXPECT_EQ(test::readFile(target), (std::vector<std::uint8_t>{'k', 'e', 'e', 'p'}));
    // Nothing but the log and the link's old target is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir),
                            std::filesystem::directory_iterator()),
              2);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kelvra::engine
