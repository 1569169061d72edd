// The virtual bus as the platform layer sees it: folders, identity files, control channels,
// several loggers, a foreign device, unplugging.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tests/sim/sim_client.h"

namespace kelvra::sim::testing {
namespace {

namespace fs = std::filesystem;

// Checks a VirtualBus through what it puts on disk, through its TCP control channel and through
// its Logger objects. Each test builds its own bus, adds ports by COM number and then reads the
// port folder, opens the tty with a PortClient or sends LATCH requests. Writing 0, 2 and 3 under
// mask 3 in that order starts the bootloader, whose ready byte then appears on the tty. A port
// lives until it is unplugged or the bus is destroyed, and both take its folder away.
TEST(Bus, PortFolderLayout) {
    VirtualBus bus;
    LoggerConfig config;
    config.com = 12;
    bus.addLogger(config);
    const std::string dir = comDir(bus, 12);
    ASSERT_TRUE(fs::is_directory(dir));
    ASSERT_TRUE(fs::is_symlink(dir + "/tty"));
    const std::string target = fs::read_symlink(dir + "/tty").string();
    EXPECT_TRUE(target.starts_with("/dev/pts/")) << target;
    EXPECT_TRUE(fs::exists(target));
    const std::string bridge = readText(dir + "/bridge");
    EXPECT_TRUE(bridge.starts_with("tcp 127.0.0.1 ")) << bridge;
    EXPECT_TRUE(bridge.ends_with("\n"));
    // The prefix checked above is 14 characters long, so the port number starts there. Without
    // digits atoi returns 0 and the check fails.
    EXPECT_GT(std::atoi(bridge.c_str() + 14), 0);
    // Nothing but the port folders: a reader lists COM<n> entries only.
    int entries = 0;
    for (const auto& entry : fs::directory_iterator(bus.dir())) {
        EXPECT_EQ(entry.path().filename(), "COM12");
        ++entries;
    }
    EXPECT_EQ(entries, 1);
}

struct UsbCase {
    const char* name;
    UsbIdentity usb;
    std::string file;
};

class UsbFile : public ::testing::TestWithParam<UsbCase> {};

TEST_P(UsbFile, Content) {
    VirtualBus bus;
    LoggerConfig config;
    config.com = 3;
    config.usb = GetParam().usb;
    bus.addLogger(config);
    EXPECT_EQ(readText(comDir(bus, 3) + "/usb"), GetParam().file);
}

// The ids are written as four lower-case hex digits with leading zeros, so 0x0001 becomes 0001. A
// missing string leaves its line out, while an empty one keeps the key with nothing after it.
INSTANTIATE_TEST_SUITE_P(
    Bus, UsbFile,
    ::testing::Values(UsbCase{"Default", UsbIdentity{},
                              "vid=0ccf\npid=de10\nproduct=" + *UsbIdentity{}.product +
                                  "\nserial=0001\n"},
                      UsbCase{"LowerCaseHex", UsbIdentity{0x10C4, 0xEA60, "CP2102N", "AB12"},
                              "vid=10c4\npid=ea60\nproduct=CP2102N\nserial=AB12\n"},
                      UsbCase{"NoProduct", UsbIdentity{0x0ccf, 0xde10, std::nullopt, "0001"},
                              "vid=0ccf\npid=de10\nserial=0001\n"},
                      UsbCase{"NoSerial", UsbIdentity{0x0ccf, 0x0001, "Tessiv", std::nullopt},
                              "vid=0ccf\npid=0001\nproduct=Tessiv\n"},
                      UsbCase{"EmptyStrings", UsbIdentity{0x0ccf, 0xde10, "", ""},
                              "vid=0ccf\npid=de10\nproduct=\nserial=\n"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Bus, SeveralLoggersAreIndependent) {
    VirtualBus bus;
    for (int com : {1, 7, 255}) {
        LoggerConfig config;
        config.com = com;
        config.flashSize = 4096;
        bus.addLogger(config);
    }
    // All three ports are opened before the entry sequence, so a byte sent to the wrong one would
    // be there to read.
    PortClient one(bus, 1), seven(bus, 7), last(bus, 255);
    enterBootloader(bus, 7);
    EXPECT_EQ(seven.read(1), Bytes{0x00});
    EXPECT_EQ(bus.logger(7)->mode(), Mode::Bootloader);
    EXPECT_EQ(bus.logger(1)->mode(), Mode::Application);
    EXPECT_EQ(bus.logger(255)->mode(), Mode::Application);
    // Silence on the neighbours shows that neither the latch writes nor the ready byte of COM7
    // reached them.
    EXPECT_EQ(one.drain(), Bytes{});
    EXPECT_EQ(last.drain(), Bytes{});
    EXPECT_EQ(bus.logger(7)->com(), 7);
    // A number that was not added gives null, not an exception.
    EXPECT_EQ(bus.logger(2), nullptr);
}

TEST(Bus, RefusesBadAndDuplicatePorts) {
    VirtualBus bus;
    LoggerConfig config;
    config.com = 5;
    bus.addLogger(config);
    // The number is still in use, so a second logger on it is refused even with the same
    // configuration.
    EXPECT_THROW(bus.addLogger(config), std::invalid_argument);
    // Valid numbers run from 1 to 255; 0 and 256 are the nearest ones outside.
    for (int com : {0, 256, -1}) {
        config.com = com;
        EXPECT_THROW(bus.addLogger(config), std::invalid_argument) << com;
    }
}

TEST(Bus, TemporaryFolderGoesAwayWithTheBus) {
    std::string dir;
    {
        // The inner scope destroys the bus, and only the copied path is left to check afterwards.
        VirtualBus bus;
        dir = bus.dir();
        LoggerConfig config;
        bus.addLogger(config);
        ASSERT_TRUE(fs::is_directory(dir));
    }
    EXPECT_FALSE(fs::exists(dir));
}

TEST(Bus, GivenFolderStaysButItsPortsGo) {
    // The process id keeps two test runs on one machine out of each other's folder.
    const fs::path dir =
        fs::temp_directory_path() / ("kelvra-bus-test-" + std::to_string(::getpid()));
    fs::create_directories(dir / "COM9");  // left behind by an earlier run
    {
        VirtualBus bus(dir.string());
        LoggerConfig config;
        config.com = 9;
        bus.addLogger(config);
        // The leftover COM9 folder does not stop the port from being created in it.
        EXPECT_TRUE(fs::is_symlink(dir / "COM9" / "tty"));
        bus.exportEnv();
        EXPECT_EQ(std::string(std::getenv("KELVRA_VBUS")), bus.dir());
    }
    ::unsetenv("KELVRA_VBUS");
    // A folder that the caller named is the caller's to delete; the bus removes only its port
    // folders.
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_FALSE(fs::exists(dir / "COM9"));
    fs::remove_all(dir);
}

TEST(Bus, UnplugHangsUpAndRemovesThePort) {
    VirtualBus bus;
    LoggerConfig config;
    config.com = 2;
    // The reference is used again after the unplug, when the bus no longer finds the logger by its
    // number.
    Logger& logger = bus.addLogger(config);
    PortClient client(bus, 2);
    // The three latch writes and the ready byte are the four transcript entries expected after the
    // unplug.
    enterBootloader(bus, 2);
    ASSERT_EQ(client.read(1), Bytes{0x00});

    bus.unplug(2);
    EXPECT_FALSE(fs::exists(comDir(bus, 2)));
    EXPECT_EQ(bus.logger(2), nullptr);
    // The returned bytes do not matter. The read gives the client the chance to notice the
    // hang-up.
    client.read(1, kAnswerLimit);
    EXPECT_TRUE(client.hungUp());
    // What the logger went through stays readable.
    EXPECT_EQ(logger.transcript().size(), 4u);
    EXPECT_EQ(logger.flash().size(), config.flashSize);

    // Unplugging frees the number, so the same configuration is accepted again.
    bus.addLogger(config);  // plugged in again
    EXPECT_TRUE(fs::is_symlink(comDir(bus, 2) + "/tty"));
    bus.unplug(42);  // nothing there: no effect
}

TEST(Bus, SilentPortHasALineButNoAnswers) {
    VirtualBus bus;
    bus.addSilentPort(6, UsbIdentity{0x1234, 0x5678, "Other", std::nullopt});
    EXPECT_EQ(readText(comDir(bus, 6) + "/usb"), "vid=1234\npid=5678\nproduct=Other\n");
    PortClient client(bus, 6);
    enterBootloader(bus, 6);
    // Uses write because this port returns no echo. A bootloader frame and an application frame
    // are both tried, and neither gets a byte back.
    client.write(kResetFrame);
    client.write({0x01, 0x71, 0x00, 0x00, 0x00, 0x72, 0x00});
    EXPECT_EQ(client.drain(), Bytes{});
}

struct ControlCase {
    const char* request;
    const char* answer;
};

class ControlChannel : public ::testing::TestWithParam<ControlCase> {};

TEST_P(ControlChannel, Answer) {
    VirtualBus bus;
    LoggerConfig config;
    bus.addLogger(config);
    EXPECT_EQ(control(bus, config.com, GetParam().request), GetParam().answer);
}

// Values are hexadecimal with or without 0x and must fit 16 bits, so ffff passes and 10000 does
// not. Extra spaces and a trailing carriage return are accepted. The keyword is case-sensitive,
// and a wrong number of arguments has its own error text.
INSTANTIATE_TEST_SUITE_P(
    Bus, ControlChannel,
    ::testing::Values(ControlCase{"LATCH 3 2", "OK"}, ControlCase{"LATCH 0x3 0x0", "OK"},
                      ControlCase{"LATCH  ffff   a5\r", "OK"},
                      ControlCase{"LATCH 10000 0", "ERR bad hex value"},
                      ControlCase{"LATCH 3 zz", "ERR bad hex value"},
                      ControlCase{"LATCH 3", "ERR LATCH takes a mask and a word"},
                      ControlCase{"LATCH 3 2 1", "ERR LATCH takes a mask and a word"},
                      ControlCase{"latch 3 2", "ERR unknown request"},
                      ControlCase{"", "ERR empty request"}));

TEST(Bus, LatchSetsOnlyThePinsUnderTheMask) {
    VirtualBus bus;
    LoggerConfig config;
    Logger& logger = bus.addLogger(config);
    struct Step {
        unsigned mask, word;
        std::uint16_t pins;
    };
    // Pins outside the mask keep their level. From 05, mask 02 with word 0F adds only bit 1 and
    // gives 07; mask 0C with word 08 later turns 06 into 0A. A zero mask changes nothing.
    for (const Step& s : {Step{0x0F, 0x05, 0x05}, Step{0x02, 0x0F, 0x07}, Step{0x01, 0x00, 0x06},
                          Step{0x00, 0xFF, 0x06}, Step{0x0C, 0x08, 0x0A}}) {
        ASSERT_EQ(latch(bus, config.com, s.mask, s.word), "OK");
        EXPECT_EQ(logger.latchPins(), s.pins) << s.mask << " " << s.word;
    }
}

TEST(Bus, SeveralRequestsOnOneConnection) {
    VirtualBus bus;
    LoggerConfig config;
    Logger& logger = bus.addLogger(config);
    std::istringstream bridge(readText(comDir(bus, config.com) + "/bridge"));
    std::string kind, host;
    int port = 0;
    bridge >> kind >> host >> port;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // The bad request sits inside the entry sequence to show that it neither closes the connection
    // nor disturbs the sequence.
    const std::string requests = "LATCH 3 0\nLATCH 3 2\nBAD\nLATCH 3 3\n";
    ::send(fd, requests.data(), requests.size(), MSG_NOSIGNAL);
    std::string answers;
    char c;
    // Reads byte by byte because the answers may arrive in pieces. Four newlines end the loop, as
    // does a closed connection or an error.
    while (std::count(answers.begin(), answers.end(), '\n') < 4 && ::recv(fd, &c, 1, 0) == 1)
        answers += c;
    ::close(fd);
    EXPECT_EQ(answers, "OK\nOK\nERR unknown request\nOK\n");
    EXPECT_EQ(logger.mode(), Mode::Bootloader);
}

TEST(Bus, FailedLatchWriteLeavesThePins) {
    VirtualBus bus;
    LoggerConfig config;
    Logger& logger = bus.addLogger(config);
    BootFaults faults;
    // Counts from zero, so the third write fails, the one that would complete the entry sequence.
    faults.failLatchWrite = 2;
    logger.setBootFaults(faults);
    PortClient client(bus, config.com);
    EXPECT_EQ(latch(bus, config.com, 3, 0), "OK");
    EXPECT_EQ(latch(bus, config.com, 3, 2), "OK");
    EXPECT_EQ(latch(bus, config.com, 3, 3), "ERR latch write failed");
    // The pins keep the 2 of the last good write, which is why repeating just the failed request
    // is enough to enter the bootloader below.
    EXPECT_EQ(logger.latchPins(), 0x02);
    EXPECT_EQ(logger.mode(), Mode::Application);
    EXPECT_EQ(client.drain(), Bytes{});
    // The failed write leaves no transcript entry.
    EXPECT_EQ(logger.transcript().size(), 2u);
    // Only that one write fails.
    EXPECT_EQ(latch(bus, config.com, 3, 3), "OK");
    EXPECT_EQ(client.read(1), Bytes{0x00});
}

}  // namespace
}  // namespace kelvra::sim::testing
