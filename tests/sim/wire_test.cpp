// Pure pieces of the line model: wire time, byte corruption, speeds that garble, and the control
// channel's request parser.
#include <gtest/gtest.h>

#include "sim/control.h"
#include "sim/line.h"
#include "sim/sim.h"

namespace kelvra::sim::testing {
namespace {

using std::chrono::microseconds;

// Checks the line model's functions and the request parser with tables of inputs and expected
// results, without a bus, a port or a child process. Wire time is bytes times bits per byte
// divided by the speed, where a byte has one start bit plus its data, parity and stop bits. The
// later tests cover what a receiver makes of those bytes, how a packet-mode read is split, and
// which control lines are accepted.
TEST(Wire, WireTimeCountsStartDataParityAndStopBits) {
    struct Case {
        std::size_t bytes;
        std::uint32_t baud;
        int dataBits;
        bool parity;
        int stopBits;
        microseconds time;
    };
    for (const Case& c : {
             // Fractions are dropped, not rounded: 11 bits at 9600 Bd take 1145.83 us, and 260 *
             // 11 = 2860 bits at 115200 Bd take 24826.39 us. Speed 0 must give 0 instead of a
             // division by zero.
             Case{1, 9600, 8, false, 2, microseconds{1145}},       // 11 bits
             Case{260, 115200, 8, false, 2, microseconds{24826}},  // one data frame
             Case{1000, 500000, 8, false, 1, microseconds{20000}},
             Case{3, 9600, 7, true, 1, microseconds{3125}},  // 10 bits
             Case{0, 9600, 8, false, 2, microseconds{0}},
             Case{10, 0, 8, false, 2, microseconds{0}},
         }) {
        EXPECT_EQ(wireTime(c.bytes, c.baud, c.dataBits, c.parity, c.stopBits), c.time)
            << c.bytes << " bytes at " << c.baud;
    }
}

TEST(Wire, ByteTimeMatchesWireTime) {
    const detail::LineFraming framing{115200, 8, false, 2};
    EXPECT_EQ(detail::bitsPerByte(framing), 11);
    // Multiplied before the cast, so the fraction of a byte time survives: 95.486 us times 1000 is
    // 95486 us, where casting first would leave 95000.
    EXPECT_EQ(std::chrono::duration_cast<microseconds>(detail::byteTime(framing) * 1000),
              wireTime(1000, 115200));
}

TEST(Wire, GarbledByteIsNeverTheByte) {
    // The counter is wider than a byte; a std::uint8_t would wrap to 0 and the loop would never
    // end.
    for (unsigned b = 0; b < 256; ++b) {
        EXPECT_NE(detail::garble(static_cast<std::uint8_t>(b)), b);
    }
}

TEST(Wire, WhichSettingsGarble) {
    struct Case {
        detail::LineFraming sender;
        // Only a speed: the receiver's framing is taken as 8 data bits without parity, so a sender
        // with 7 bits or parity garbles even at the same speed.
        std::uint32_t receiver;
        bool garbled;
    };
    for (const Case& c : {
             Case{{9600, 8, false, 2}, 9600, false},
             Case{{9600, 8, false, 1}, 9600, false},  // stop bits do not matter to a receiver
             Case{{115200, 8, false, 2}, 9600, true},
             Case{{9600, 8, false, 2}, 115200, true},
             Case{{9600, 7, false, 2}, 9600, true},
             Case{{9600, 8, true, 2}, 9600, true},
         }) {
        EXPECT_EQ(detail::garbledBetween(c.sender, c.receiver), c.garbled)
            << c.sender.baud << "/" << c.sender.dataBits << "/" << c.sender.parity << " to "
            << c.receiver;
    }
}

TEST(Wire, PacketModeReads) {
    struct Case {
        // A raw read from a pseudo-terminal master in packet mode: the first byte is a status, and
        // data follows only when it is 0x00. Three bytes starting with 0x00 thus carry two data
        // bytes at offset 1.
        std::vector<std::uint8_t> read;
        std::size_t dataLength;
        bool flushed;
    };
    for (const Case& c : {
             Case{{0x00, 0x01, 0x02}, 2, false},
             Case{{0x00}, 0, false},
             Case{{0x01}, 0, true},  // read side flushed
             Case{{0x02}, 0, true},  // write side flushed
             Case{{0x03}, 0, true},
             Case{{0x08}, 0, false},  // flow control start: nothing to do
             Case{{}, 0, false},
         }) {
        // For the empty case the pointer may be null, so the size has to be checked before the
        // status byte is read.
        const auto got = detail::takeHostRead(c.read.data(), c.read.size());
        EXPECT_EQ(got.dataLength, c.dataLength);
        EXPECT_EQ(got.flushed, c.flushed);
        if (got.dataLength > 0) {
            EXPECT_EQ(got.dataOffset, 1u);
        }
    }
}

TEST(Wire, ControlLines) {
    struct Case {
        const char* line;
        // Empty when the line must be refused; only then is the error text compared.
        std::optional<std::pair<std::uint16_t, std::uint16_t>> request;
        const char* error;
    };
    for (const Case& c : {
             Case{"LATCH 3 2", std::pair<std::uint16_t, std::uint16_t>{3, 2}, ""},
             Case{"LATCH 0X3 0xFFFF\r\n", std::pair<std::uint16_t, std::uint16_t>{3, 0xFFFF}, ""},
             Case{"\tLATCH\t1 0", std::pair<std::uint16_t, std::uint16_t>{1, 0}, ""},
             Case{"LATCH 3 -1", std::nullopt, "bad hex value"},
             Case{"LATCH 0x 1", std::nullopt, "bad hex value"},
             Case{"LATCH 3 2x", std::nullopt, "bad hex value"},
             Case{"LATCH", std::nullopt, "LATCH takes a mask and a word"},
             Case{"RESET", std::nullopt, "unknown request"},
             Case{"\r\n", std::nullopt, "empty request"},
         }) {
        std::string error;
        const auto request = detail::parseControlLine(c.line, error);
        // Must stop the test on a mismatch, since the branch below dereferences the expected
        // request whenever the parsed one exists.
        ASSERT_EQ(request.has_value(), c.request.has_value()) << c.line;
        if (request) {
            EXPECT_EQ(request->mask, c.request->first) << c.line;
            EXPECT_EQ(request->word, c.request->second) << c.line;
        } else {
            EXPECT_EQ(error, c.error) << c.line;
        }
    }
}

}  // namespace
}  // namespace kelvra::sim::testing
