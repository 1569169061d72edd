// The whole update against simulated loggers: the run log, the flight log, the stages, the
// bytes on the line, the latch words, and every result the driver gives.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "VxBrenloUpdate.h"
#include "engine/bootloader_frames.h"
#include "engine/hex.h"
#include "platform/serial.h"
#include "sim_fixture.h"

namespace kelvra::engine {
namespace {

using namespace std::string_literals;
using test::Bytes;
using test::makeImage;

const char* const kProduct = "Vantrel USB-UART Controller";

using kelvra::test::kSuccessFlightLog;

Bytes frame(std::uint8_t head, std::uint8_t tail, Bytes body) {
    Bytes out;
    BuildFrame(head, tail, body, out);
    return out;
}

int stageNow() {
    int stage = -1, progress = -1;
    VxBrenloUpdate_GetStatus(&stage, &progress);
    return stage;
}

class Update : public test::SimBus {};

TEST_F(Update, ProgramsVerifiesAndLogs) {
    constexpr int kPort = 203;
    auto& logger = addLogger(kPort);
    // A blank block between two written ones is neither programmed nor verified.
    const Bytes image = makeImage(3, {1});
    const std::string path = writeImage(image);
    forgetFlightLog(kPort);

    EXPECT_EQ(VxBrenloUpdate(path.c_str(), kPort, kProduct, "0001", 512, 1), 0);

    EXPECT_EQ(flightLog(kPort), kSuccessFlightLog);
    int stage = -1, progress = -1;
    VxBrenloUpdate_GetStatus(&stage, &progress);
    EXPECT_EQ(stage, 10);
    EXPECT_EQ(progress, 66);  // verify's last published value: block 2 of L = 3

    Bytes expected{0x00, 0x00};  // wake-up bytes at 9600 Bd
    const Bytes reset = frame(kSoh, kEtx, {0x00});
    expected.insert(expected.end(), reset.begin(), reset.end());
    const Bytes baud = frame(kSoh, kEtx, {0x9A, 0x00, 0x00, 0x0A, 0x01});
    expected.insert(expected.end(), baud.begin(), baud.end());
    expected.insert(expected.end(), reset.begin(), reset.end());  // at 115200, no wake-up bytes
    for (std::uint8_t cmd : {kCmdSignature, kCmdErase}) {
        const Bytes f = frame(kSoh, kEtx, {cmd});
        expected.insert(expected.end(), f.begin(), f.end());
    }
    for (std::uint8_t cmd : {kCmdProgram, kCmdVerify}) {
        for (std::size_t block : {0, 2}) {
            const Bytes f = test::blockFrames(cmd, image, block);
            expected.insert(expected.end(), f.begin(), f.end());
        }
    }
    EXPECT_EQ(hostBytes(logger), expected);

    using L = Latch;
    EXPECT_EQ(latches(logger),
              (std::vector<L>{{3, 0x00}, {3, 0x02}, {3, 0x03}, {3, 0x02}, {3, 0x00}}));
    const Bytes flash = logger.flash();
    ASSERT_GE(flash.size(), image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
    EXPECT_TRUE(std::all_of(flash.begin() + static_cast<std::ptrdiff_t>(image.size()), flash.end(),
                            [](std::uint8_t b) { return b == 0xFF; }));
    EXPECT_EQ(logger.mode(), sim::Mode::Application);
}

TEST_F(Update, HexFileWithoutVerify) {
    constexpr int kPort = 204;
    auto& logger = addLogger(kPort);
    const Bytes image = makeImage(1, {}, 3000);
    const std::string hex = dir_ + "/Tessiv.HEX";
    std::ofstream(hex) << test::hexFileFor(image, 32);
    forgetFlightLog(kPort);
    // Port numbers count by their low 16 bits.
    EXPECT_EQ(VxBrenloUpdate(hex.c_str(), 0x10000 + kPort, kProduct, "0001", 512, 0), 0);

    std::string log = kSuccessFlightLog;
    log.erase(log.find("Verify(Success)\r\n"), 17);
    EXPECT_EQ(flightLog(kPort), log);
    // The image the conversion wrote: 3000 bytes raised to two blocks.
    const auto written = test::readFile(dir_ + "/Tessiv.bin");
    ASSERT_EQ(written.size(), 4096u);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), logger.flash().begin()));
    EXPECT_EQ(logger.flash()[3000], 0xFF);
}

// The image file changes while the run is under way: another conversion of the same HEX is
// half written (gang flashing, a second program), or someone replaces the .bin. The run
// programs and verifies the image it read at its start, so a result of 0 always means the
// logger holds that image, never a short copy verified against itself.
TEST_F(Update, ImageFileChangingDuringTheRun) {
    constexpr int kPort = 209;
    const Bytes image = makeImage(4);
    for (const std::string name : {"Tessiv.hex", "fw.bin"}) {
        auto& logger = addLogger(kPort);
        const std::string path = dir_ + "/" + name;
        if (name.ends_with("hex")) {
            std::ofstream(path) << test::hexFileFor(image, 32);
        } else {
            writeImage(image, name);
        }
        const std::string bin = dir_ + "/" + name.substr(0, name.size() - 3) + "bin";
        forgetFlightLog(kPort);
        int truncatedAt = -1;
        test::PumpHook hook([&] {
            const int stage = stageNow();
            if (truncatedAt < 0 && stage >= 1 && stage <= 6) {
                // The first block of a conversion in progress.
                std::filesystem::resize_file(bin, 2048);
                truncatedAt = stage;
            } else if (truncatedAt >= 0 && stage == 8) {
                test::writeFile(bin, image);  // that conversion has finished
            }
        });
        EXPECT_EQ(VxBrenloUpdate(path.c_str(), kPort, kProduct, "0001", 512, 1), 0) << name;
        EXPECT_GE(truncatedAt, 1) << name;
        const Bytes flash = logger.flash();
        EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin())) << name;
        bus_->unplug(kPort);
    }
}

constexpr int kFaultPort = 207;

std::filesystem::path portDir(const sim::VirtualBus& bus, int port) {
    return std::filesystem::path(bus.dir()) / ("COM" + std::to_string(port));
}

// One way for a run to fail: what it ends with, and how it is set up.
struct Fault {
    const char* name;
    int result = 0;
    std::string lastLine{};                    // how the flight log ends; empty: no flight log
    int stage = -1;                            // the final stage; -1: not checked
    std::optional<std::uint16_t> lastLatch{};  // the last latch word on the line; none: no writes

    std::string file = "fw.bin";  // the firmware file the run is given
    int capacityKiB = 512;
    std::function<void(sim::LoggerConfig&)> configure{};  // the logger, before it joins the bus
    std::function<void(sim::VirtualBus&)> onBus{};        // the bus, once the logger is on it
    sim::BootFaults boot{};      // the bootloader's faults, from the start or from injectAtStage
    int injectAtStage = -1;      // boot faults, unplug or action wait for this stage
    bool unplugAtStage = false;  // take the logger off the bus at injectAtStage
    // Or this, at injectAtStage; `held` is closed after the run.
    std::function<void(sim::VirtualBus&, platform::SerialHandle& held)> action{};
};

// A failing row names itself (the case name carries it too), not the bytes of the struct.
void PrintTo(const Fault& f, std::ostream* os) { *os << f.name; }

// Points the fault port's line somewhere else, so that the reopening at 115200 Bd meets it.
void repointLine(sim::VirtualBus& bus, const std::string& target) {
    const auto link = portDir(bus, kFaultPort) / "tty";
    std::filesystem::remove(link);
    std::filesystem::create_symlink(target, link);
}

std::vector<Fault> faults() {
    return {
        // Refused at stage 0, before any latch write: the file, then the bridge's identity.
        {.name = "bad_file_type", .result = -2, .stage = 0, .file = "fw.txt"},
        {.name = "hex_checksum",
         .result = -3,
         .lastLine = "INTEL HEX FILE CONVERT ERR(-2)",
         .stage = 0,
         .file = "bad.hex"},
        {.name = "hex_without_data",
         .result = -3,
         .lastLine = "INTEL HEX FILE CONVERT ERR(-10)",
         .stage = 0,
         .file = "empty.hex"},
        {.name = "hex_missing",
         .result = -3,
         .lastLine = "INTEL HEX FILE CONVERT ERR(-1)",
         .stage = 0,
         .file = "missing.hex"},
        {.name = "hex_too_large",
         .result = -3,
         .lastLine = "INTEL HEX FILE CONVERT ERR(-11)",
         .stage = 0,
         .file = "huge.hex"},
        {.name = "no_product_string",
         .result = -6,
         .lastLine = "GetDeviceProductString Error",
         .stage = 0,
         .configure = [](sim::LoggerConfig& c) { c.usb.product.reset(); }},
        {.name = "no_serial_number",
         .result = -7,
         .lastLine = "GetDeviceSerialNumber Error",
         .stage = 0,
         .configure = [](sim::LoggerConfig& c) { c.usb.serial.reset(); }},
        {.name = "other_product",
         .result = -8,
         .lastLine = "Invalid Device",
         .stage = 0,
         .configure = [](sim::LoggerConfig& c) { c.usb.product = "vantrel USB-UART Controller"; }},
        {.name = "other_serial",
         .result = -8,
         .lastLine = "Invalid Device",
         .stage = 0,
         .configure = [](sim::LoggerConfig& c) { c.usb.serial = "0002"; }},
        // Image files that cannot be flashed are refused before the logger is touched.
        {.name = "image_too_big",
         .result = -15,
         .lastLine = "Programming(Calcu Block size Error)\r\n",
         .stage = 0,
         .capacityKiB = 2},
        {.name = "empty_image",
         .result = -15,
         .lastLine = "Programming(Calcu Block size Error)\r\n",
         .stage = 0,
         .file = "empty.bin"},
        {.name = "image_missing",
         .result = -15,
         .lastLine = "Programming(Send File Open Error)\r\n",
         .stage = 0,
         .file = "missing.bin"},

        // Entering programming mode and the synchronisation.
        {.name = "set_latch_write",
         .result = -10,
         .lastLine = "Programming_Mode(Set Error)\r\n",
         .stage = 1,
         .lastLatch = 0x00,
         .boot = {.failLatchWrite = 1}},
        {.name = "wrong_ready_byte",
         .result = -10,
         .lastLine = "Programming_Mode(unKown)\r\n",
         .stage = 1,
         .lastLatch = 0x03,
         .boot = {.readyByte = 0x55}},
        {.name = "no_bridge_channel",
         .result = -10,
         .lastLine = "Programming_Mode(unKown)\r\n",
         .stage = 1,
         .onBus =
             [](sim::VirtualBus& bus) {
                 std::filesystem::remove(portDir(bus, kFaultPort) / "bridge");
             }},
        {.name = "sync_refused_9600",
         .result = -11,
         .lastLine = "Reset_Synchro(Synchro Fail)\r\n",
         .stage = 2,
         .lastLatch = 0x00,
         .boot = {.refuseSyncs = 16}},
        {.name = "sync_refused_115200",
         .result = -11,
         .lastLine = "Reset_Synchro(Synchro Fail)\r\n",
         .stage = 4,
         .lastLatch = 0x03,
         .boot = {.nakCommand = 0x00},
         .injectAtStage = 4},

        // The port between the two baud rates.
        // The line is gone when the port is reopened: the log ends with the closing.
        {.name = "reopen_fails",
         .result = -5,
         .lastLine = "Com Close(9600)\r\n",
         .stage = 3,
         .lastLatch = 0x03,
         .injectAtStage = 3,
         .action = [](sim::VirtualBus& bus,
                      platform::SerialHandle&) { repointLine(bus, bus.dir() + "/absent-tty"); }},
        // Another program holds the line when the port is reopened.
        {.name = "reopen_busy",
         .result = -4,
         .lastLine = "Com Close(9600)\r\n",
         .stage = 3,
         .lastLatch = 0x03,
         .injectAtStage = 3,
         .action =
             [](sim::VirtualBus& bus, platform::SerialHandle& held) {
                 sim::LoggerConfig other;
                 other.com = 219;
                 bus.addLogger(other);
                 ASSERT_EQ(platform::serialOpen(219, {}, held), 0);
                 repointLine(bus,
                             std::filesystem::read_symlink(portDir(bus, 219) / "tty").string());
             }},
        {.name = "unplugged_at_baud_change",
         .result = -12,
         .lastLine = "Change_BaudRate(Send Error)\r\n",
         .stage = 3,
         .injectAtStage = 3,
         .unplugAtStage = true},

        // The bootloader's commands.
        {.name = "signature_nak",
         .result = -13,
         .lastLine = "Silicon_Signature(NAK Error)\r\n",
         .stage = 5,
         .lastLatch = 0x00,
         .boot = {.nakCommand = 0xC0}},
        {.name = "signature_bad_sum",
         .result = -13,
         .lastLine = "Silicon_Signature(Data Check Error)\r\n",
         .stage = 5,
         .lastLatch = 0x00,
         .boot = {.corruptStatusOf = 0xC0}},
        {.name = "erase_nak",
         .result = -14,
         .lastLine = "Erace_Flash(NAK Error)\r\n",
         .stage = 6,
         .lastLatch = 0x00,
         .boot = {.nakCommand = 0x20}},
        {.name = "erase_bad_sum",
         .result = -14,
         .lastLine = "Erace_Flash(Data Check Error)\r\n",
         .stage = 6,
         .lastLatch = 0x00,
         .boot = {.corruptStatusOf = 0x20}},
        {.name = "program_command_nak",
         .result = -15,
         .lastLine = "Programming(Command NAK Error)\r\n",
         .stage = 7,
         .lastLatch = 0x00,
         .boot = {.nakCommand = 0x40}},
        {.name = "program_data_nak",
         .result = -15,
         .lastLine = "Programming(Data NAK Error)\r\n",
         .stage = 7,
         .lastLatch = 0x00,
         .boot = {.nakDataFrame = 1}},
        {.name = "program_data_bad_sum",
         .result = -15,
         .lastLine = "Programming(Data Recv Check Error Error)\r\n",
         .stage = 7,
         .lastLatch = 0x00,
         .boot = {.corruptDataStatus = 0}},
        {.name = "program_block_end_nak",
         .result = -15,
         .lastLine = "Programming(Final Data NAK Error)\r\n",
         .stage = 7,
         .lastLatch = 0x00,
         .boot = {.nakBlockEnd = 0}},
        {.name = "unplugged_while_programming",
         .result = -15,
         .lastLine = "Programming(",
         .stage = 7,
         .injectAtStage = 7,
         .unplugAtStage = true},
        {.name = "verify_command_nak",
         .result = -16,
         .lastLine = "Verify(Command NAK Error)\r\n",
         .stage = 8,
         .lastLatch = 0x00,
         .boot = {.nakCommand = 0x13}},
        {.name = "verify_mismatch",
         .result = -16,
         .lastLine = "Verify(Data NAK Error)\r\n",
         .stage = 8,
         .lastLatch = 0x00,
         .boot = {.verifyMismatch = true}},

        // Leaving programming mode: the leave sequence's second latch write fails.
        {.name = "leave_second_write",
         .result = -17,
         .lastLine = "Programming_Mode(Reset Release Error)\r\n",
         .stage = 9,
         .lastLatch = 0x02,
         .boot = {.failLatchWrite = 4}},
    };
}

class UpdateFault : public test::SimBus, public ::testing::WithParamInterface<Fault> {};

TEST_P(UpdateFault, EndsWithItsCodeAndLine) {
    const Fault& c = GetParam();
    constexpr int kPort = kFaultPort;
    sim::LoggerConfig config;
    if (c.configure) c.configure(config);
    auto& logger = addLogger(kPort, config);
    if (c.onBus) c.onBus(*bus_);
    if (c.injectAtStage < 0) logger.setBootFaults(c.boot);
    ASSERT_TRUE(std::filesystem::is_symlink(portDir(*bus_, kPort) / "tty"));

    writeImage(makeImage(3));
    std::ofstream(dir_ + "/bad.hex") << ":0400100001020304E3\n";
    std::ofstream(dir_ + "/empty.hex") << ":00000001FF\n";
    std::ofstream(dir_ + "/empty.bin").flush();
    {
        // Sparse: refused by its size before a byte of it is read.
        std::ofstream(dir_ + "/huge.hex") << ":00000001FF\n";
        std::filesystem::resize_file(dir_ + "/huge.hex", kHexFileLimit + 1);
    }
    forgetFlightLog(kPort);
    const std::string path = dir_ + "/" + c.file;

    bool injected = false;
    platform::SerialHandle held = platform::kInvalidHandle;
    test::PumpHook hook([&] {
        if (injected || c.injectAtStage < 0 || stageNow() != c.injectAtStage) return;
        injected = true;
        if (c.action) {
            c.action(*bus_, held);
        } else if (c.unplugAtStage) {
            bus_->unplug(kPort);
        } else {
            logger.setBootFaults(c.boot);
        }
    });
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(VxBrenloUpdate(path.c_str(), kPort, kProduct, "0001", c.capacityKiB, 1), c.result);
    platform::serialClose(held);
    // A device that is gone ends the run at once instead of waiting out every limit.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20));

    if (c.stage >= 0) {
        EXPECT_EQ(stageNow(), c.stage);
    }
    if (c.lastLine.empty()) {
        EXPECT_FALSE(flightLogExists(kPort));
    } else {
        const std::string log = flightLog(kPort);
        EXPECT_EQ(log.find("Success !!"), std::string::npos);
        if (c.unplugAtStage) {
            const std::size_t at = log.rfind(c.lastLine);
            ASSERT_NE(at, std::string::npos) << log;
            EXPECT_EQ(log.substr(at).find("(Success)"), std::string::npos) << log;
        } else {
            ASSERT_GE(log.size(), c.lastLine.size());
            EXPECT_EQ(log.substr(log.size() - c.lastLine.size()), c.lastLine) << log;
        }
    }
    if (c.unplugAtStage) return;
    if (c.stage == 0 && !c.lastLatch) {
        EXPECT_TRUE(hostBytes(logger).empty());
    }
    const auto words = latches(logger);
    if (c.lastLatch) {
        ASSERT_FALSE(words.empty());
        EXPECT_EQ(words.back().word, *c.lastLatch);
    } else {
        EXPECT_TRUE(words.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Results, UpdateFault, ::testing::ValuesIn(faults()),
                         [](const auto& tp) { return std::string(tp.param.name); });

TEST_F(Update, RefusedBeforeAnythingIsLogged) {
    constexpr int kPort = 205;
    auto& logger = addLogger(kPort);
    const std::string path = writeImage(makeImage(1));
    forgetFlightLog(kPort);
    const std::string longPath(300, 'a');
    struct Case {
        const char* path;
        int port;
        const char* product;
        const char* serial;
        int result;
    };
    const Case cases[] = {
        {"", kPort, kProduct, "0001", -1},
        {path.c_str(), kPort, "", "0001", -1},
        {path.c_str(), kPort, "Tessiv", "", -1},
        {nullptr, kPort, kProduct, "0001", -1},
        {path.c_str(), 256, kProduct, "0001", -1},
        {longPath.c_str(), kPort, kProduct, "0001", -1},
        {"fw.hexa", kPort, kProduct, "0001", -2},
        {path.c_str(), 0, kProduct, "0001", -5},    // passes the check, no such port
        {path.c_str(), 209, kProduct, "0001", -5},  // nothing on COM209
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VxBrenloUpdate(c.path, c.port, c.product, c.serial, 512, 1), c.result)
            << (c.path ? c.path : "null") << " " << c.port;
    }
    EXPECT_FALSE(flightLogExists(kPort));
    EXPECT_FALSE(flightLogExists(0));
    EXPECT_TRUE(hostBytes(logger).empty());

    // The port held by another program: -4, and an earlier flight log stays as it was.
    std::ofstream(flightLogPath(kPort)) << "earlier";
    platform::SerialHandle held = platform::kInvalidHandle;
    ASSERT_EQ(platform::serialOpen(kPort, {}, held), 0);
    EXPECT_EQ(VxBrenloUpdate(path.c_str(), kPort, kProduct, "0001", 512, 1), -4);
    platform::serialClose(held);
    EXPECT_EQ(flightLog(kPort), "earlier");
}

TEST_F(Update, FlightLogPerPortReplacedEachRun) {
    addLogger(203);
    addLogger(204, [] {
        sim::LoggerConfig c;
        c.usb.serial = "0002";
        return c;
    }());
    const std::string path = writeImage(makeImage(1));
    forgetFlightLog(203);
    forgetFlightLog(204);
    std::ofstream(flightLogPath(203)) << "a much longer text of an earlier run, replaced whole";
    EXPECT_EQ(VxBrenloUpdate(path.c_str(), 204, kProduct, "0001", 512, 1), -8);
    EXPECT_EQ(VxBrenloUpdate(path.c_str(), 203, kProduct, "0001", 512, 0), 0);
    EXPECT_EQ(flightLog(204), "Port Open(9600)\r\nInvalid Device");
    EXPECT_EQ(flightLog(203).substr(flightLog(203).size() - 28), "Firmware Update Success !!\r\n");
}

TEST_F(Update, CancelDuringProgramming) {
    constexpr int kPort = 206;
    auto& logger = addLogger(kPort);
    const std::string path = writeImage(makeImage(4));
    forgetFlightLog(kPort);
    std::vector<int> progressSeen;
    test::PumpHook hook([&] {
        int stage = 0, progress = 0;
        VxBrenloUpdate_GetStatus(&stage, &progress);
        if (stage != 7) return;
        if (progressSeen.empty() || progressSeen.back() != progress)
            progressSeen.push_back(progress);
        if (progress >= 50) VxBrenloUpdate_Cancel();
    });
    EXPECT_EQ(VxBrenloUpdate(path.c_str(), kPort, kProduct, "0001", 512, 1), -15);
    const std::string log = flightLog(kPort);
    EXPECT_TRUE(log.ends_with("Erace_Flash(Success)\r\nProgramming(Cancel)\r\n")) << log;
    EXPECT_EQ(progressSeen, (std::vector<int>{0, 25, 50}));
    // Block 2 was the last one sent; programming mode was left.
    const Bytes sent = hostBytes(logger);
    const Bytes block3 = test::blockFrames(kCmdProgram, makeImage(4), 3);
    EXPECT_EQ(std::search(sent.begin(), sent.end(), block3.begin(), block3.begin() + 11),
              sent.end());
    EXPECT_EQ(latches(logger).back().word, 0x00);
    int stage = 0, progress = 0;
    VxBrenloUpdate_GetStatus(&stage, &progress);
    EXPECT_EQ(stage, 7);
    EXPECT_EQ(progress, 50);  // the request is seen before block 3 publishes its progress
}

TEST_F(Update, CancelDuringVerify) {
    constexpr int kPort = 206;
    auto& logger = addLogger(kPort);
    const std::string path = writeImage(makeImage(3));
    forgetFlightLog(kPort);
    test::PumpHook hook([&] {
        if (stageNow() == 8) VxBrenloUpdate_Cancel();
    });
    EXPECT_EQ(VxBrenloUpdate(path.c_str(), kPort, kProduct, "0001", 512, 1), -16);
    EXPECT_TRUE(flightLog(kPort).ends_with("Programming(Success)\r\nVerify(Cancel)\r\n"));
    EXPECT_EQ(stageNow(), 8);
    EXPECT_EQ(latches(logger).back().word, 0x00);
    // Only the first verified block went out.
    const Bytes sent = hostBytes(logger);
    const Bytes second = test::blockFrames(kCmdVerify, makeImage(3), 1);
    EXPECT_EQ(std::search(sent.begin(), sent.end(), second.begin(), second.begin() + 11),
              sent.end());
}

struct EarlyCancel {
    int stage;         // the stage during which the cancel is asked for
    const char* line;  // the flight log's last line: the step that did not start
    bool leftMode;     // programming mode was entered, so it was left again
};

class CancelBeforeErase : public test::SimBus, public ::testing::WithParamInterface<EarlyCancel> {};

// A cancel asked for before the erase ends the run there, with the cancel's code: the logger
// keeps its firmware. (A cancel asked before the run is cleared when the run starts.)
TEST_P(CancelBeforeErase, EndsTheRunBeforeTheFlashIsTouched) {
    const EarlyCancel& c = GetParam();
    constexpr int kPort = 206;
    auto& logger = addLogger(kPort);
    const auto flashBefore = logger.flash();
    const std::string path = writeImage(makeImage(2));
    forgetFlightLog(kPort);
    VxBrenloUpdate_Cancel();
    {
        test::PumpHook hook([&] {
            if (stageNow() == c.stage) VxBrenloUpdate_Cancel();
        });
        EXPECT_EQ(VxBrenloUpdate(path.c_str(), kPort, kProduct, "0001", 512, 1), -15);
    }
    const std::string log = flightLog(kPort);
    EXPECT_TRUE(log.ends_with(c.line)) << log;
    EXPECT_EQ(log.find("Erace_Flash("), std::string::npos) << log;
    const Bytes sent = hostBytes(logger);
    EXPECT_EQ(std::find(sent.begin(), sent.end(), kCmdErase), sent.end());
    EXPECT_EQ(logger.flash(), flashBefore);
    if (c.leftMode) {
        EXPECT_EQ(latches(logger).back().word, 0x00);
    }

    // The next run is not cancelled.
    EXPECT_EQ(VxBrenloUpdate(path.c_str(), kPort, kProduct, "0001", 512, 0), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Stages, CancelBeforeErase,
    ::testing::Values(EarlyCancel{1, "Cancel(Before Reset_Synchro)\r\n", true},
                      EarlyCancel{2, "Cancel(Before Change_BaudRate)\r\n", true},
                      EarlyCancel{4, "Cancel(Before Silicon_Signature)\r\n", true},
                      EarlyCancel{5, "Cancel(Before Erace_Flash)\r\n", true}),
    [](const auto& p) { return "stage" + std::to_string(p.param.stage); });

// From the erase on the cancel is seen where it always was: at the first block.
TEST_F(Update, CancelDuringTheEraseStopsAtTheFirstBlock) {
    constexpr int kPort = 206;
    auto& logger = addLogger(kPort);
    const std::string path = writeImage(makeImage(2));
    forgetFlightLog(kPort);
    {
        test::PumpHook hook([&] {
            if (stageNow() == 6) VxBrenloUpdate_Cancel();
        });
        EXPECT_EQ(VxBrenloUpdate(path.c_str(), kPort, kProduct, "0001", 512, 1), -15);
    }
    const Bytes sent = hostBytes(logger);
    EXPECT_EQ(std::find(sent.begin(), sent.end(), kCmdProgram), sent.end());
    EXPECT_TRUE(flightLog(kPort).ends_with("Erace_Flash(Success)\r\nProgramming(Cancel)\r\n"));
}

TEST_F(Update, RunStateBelongsToItsThread) {
    std::thread([] {
        int stage = 1234, progress = 5678;
        VxBrenloUpdate_Cancel();  // no state: nothing happens, none is made
        VxBrenloUpdate_GetStatus(&stage, &progress);
        EXPECT_EQ(stage, 1234);
        EXPECT_EQ(progress, 5678);
    }).join();

    addLogger(208);
    const std::string path = writeImage(makeImage(2));
    forgetFlightLog(208);
    std::thread([&] {
        EXPECT_EQ(VxBrenloUpdate(path.c_str(), 208, kProduct, "0001", 512, 1), 0);
        int stage = 0, progress = 0;
        VxBrenloUpdate_GetStatus(&stage, &progress);
        EXPECT_EQ(stage, 10);
        EXPECT_EQ(progress, 50);
        // A refused run starts at stage 0 and keeps the earlier progress.
        EXPECT_EQ(VxBrenloUpdate(path.c_str(), 208, kProduct, "9999", 512, 1), -8);
        VxBrenloUpdate_GetStatus(&stage, &progress);
        EXPECT_EQ(stage, 0);
        EXPECT_EQ(progress, 50);
    }).join();
}

TEST_F(Update, LatchSecondChanceOnFirstWrite) {
    struct Case {
        const char* name;
        int failWrite;
    };
    // First write of the entry sequence, first write of the leave sequence.
    for (const Case c : {Case{"entry", 0}, Case{"leave", 3}}) {
        auto& logger = addLogger(230 + c.failWrite);
        sim::BootFaults f;
        f.failLatchWrite = c.failWrite;
        logger.setBootFaults(f);
        const std::string path = writeImage(makeImage(1));
        forgetFlightLog(230 + c.failWrite);
        EXPECT_EQ(VxBrenloUpdate(path.c_str(), 230 + c.failWrite, kProduct, "0001", 512, 0), 0)
            << c.name;
        EXPECT_EQ(latches(logger), (std::vector<Latch>{{3, 0}, {3, 2}, {3, 3}, {3, 2}, {3, 0}}))
            << c.name;
    }
}

class Reset : public test::SimBus {};

TEST_F(Reset, PulsesOnePin) {
    auto& logger = addLogger(2);
    struct Case {
        unsigned char mask, level;
        int result;
        std::vector<Latch> words;
    };
    const Case cases[] = {
        {1, 1, 0, {{1, 1}, {1, 0}}},
        {2, 0, 0, {{2, 0}, {2, 2}}},
        {4, 1, 0, {{4, 4}, {4, 0}}},
        {8, 7, 0, {{8, 8}, {8, 0}}},
        {3, 1, -1, {}},
        {0, 1, -1, {}},
        {16, 1, -1, {}},
    };
    for (const Case& c : cases) {
        logger.clearTranscript();
        EXPECT_EQ(VxBrenloUpdate_Reset(2, c.mask, c.level), c.result) << int(c.mask);
        EXPECT_EQ(latches(logger), c.words) << int(c.mask);
    }
}

TEST_F(Reset, Failures) {
    auto& logger = addLogger(2);
    EXPECT_EQ(VxBrenloUpdate_Reset(9, 1, 1), -5);

    platform::SerialHandle held = platform::kInvalidHandle;
    ASSERT_EQ(platform::serialOpen(2, {}, held), 0);
    EXPECT_EQ(VxBrenloUpdate_Reset(2, 1, 1), -4);
    platform::serialClose(held);

    sim::BootFaults f;
    f.failLatchWrite = 1;  // the second write
    logger.setBootFaults(f);
    EXPECT_EQ(VxBrenloUpdate_Reset(2, 1, 1), -18);
    f.failLatchWrite = 0;  // the first write gets its second chance
    logger.setBootFaults(f);
    logger.clearTranscript();
    EXPECT_EQ(VxBrenloUpdate_Reset(2, 1, 1), 0);
    EXPECT_EQ(latches(logger), (std::vector<Latch>{{1, 1}, {1, 0}}));

    std::filesystem::remove(std::filesystem::path(bus_->dir()) / "COM2" / "bridge");
    EXPECT_EQ(VxBrenloUpdate_Reset(2, 1, 1), -9);
}

}  // namespace
}  // namespace kelvra::engine
