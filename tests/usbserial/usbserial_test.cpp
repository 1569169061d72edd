// The link library's exports over pseudo-terminals: opening (line settings, busy, absent),
// handles (never 0, not reused at once, stale ones refused), flush, write, read, CheckPort.
#include <gtest/gtest.h>

#include <termios.h>

#include <set>
#include <thread>
#include <string>

#include "VxBrenloUsbSerialEx.h"
#include "platform/serial.h"
#include "tests/common/support.h"

namespace kelvra::link {
namespace {

using test::Bytes;
using namespace std::chrono_literals;

// Ports are numbered from 1, while CheckPort's table is indexed from 0, so this port is entry 2
// there.
constexpr int kPort = 3;

// The members depend on their declaration order: the temporary folder must exist before the
// variable can name it, and the scripted line is then set up inside that folder. Destruction runs
// in reverse, so the line goes before its folder. Each test gets a fresh set, so no open port or
// handle carries over through the bus folder.
class LinkLibrary : public ::testing::Test {
protected:
    // Uses EXPECT because gtest's ASSERT macros need a function returning void. The handle starts
    // at 0, so an open that fails without touching it comes back as 0, which callers can test for.
    unsigned int open(int port = kPort) {
        unsigned int handle = 0;
        EXPECT_EQ(VxBrenloUsbSerialEx_OpenComm(port, 102400, 16384, 500000, &handle), 0);
        return handle;
    }

    test::TempDir bus_;
    test::EnvVar vbus_{"KELVRA_VBUS", bus_.str()};
    test::ScriptedPort line_{bus_.path(), kPort};
};

TEST_F(LinkLibrary, OpensEightDataBitsNoParityOneStopBitAtTheGivenSpeed) {
    const unsigned int handle = open();
    ASSERT_NE(handle, 0u);
    termios settings{};
    // Both ends of a pseudo-terminal share one set of line settings, so the master end shows what
    // the library set on its side.
    ASSERT_EQ(::tcgetattr(line_.master(), &settings), 0);
    EXPECT_EQ(::cfgetospeed(&settings), static_cast<speed_t>(B500000));
    EXPECT_EQ(settings.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(settings.c_cflag & PARENB, 0u);
    EXPECT_EQ(settings.c_cflag & CSTOPB, 0u);
    EXPECT_EQ(VxBrenloUsbSerialEx_CloseComm(handle), 0);
}

TEST_F(LinkLibrary, OpenResults) {
    // A non-zero marker, so that even a failed open that merely clears the output would be
    // noticed.
    unsigned int handle = 0xABCD;
    EXPECT_EQ(VxBrenloUsbSerialEx_OpenComm(0, 102400, 16384, 500000, &handle), -4);
    EXPECT_EQ(VxBrenloUsbSerialEx_OpenComm(256, 102400, 16384, 500000, &handle), -4);
    // 42 is an ordinary port number with no line on this bus; it gives the same result as the
    // out-of-range 0 and 256.
    EXPECT_EQ(VxBrenloUsbSerialEx_OpenComm(42, 102400, 16384, 500000, &handle), -4);
    EXPECT_EQ(VxBrenloUsbSerialEx_OpenComm(kPort, 102400, 16384, 500000, nullptr), -1);
    EXPECT_EQ(handle, 0xABCDu);  // untouched on failure

    const unsigned int first = open();
    // The first handle is still open here, so the port is busy even for the library that holds it.
    // Closing that handle must free the port for the open that follows.
    EXPECT_EQ(VxBrenloUsbSerialEx_OpenComm(kPort, 102400, 16384, 500000, &handle), -7);
    EXPECT_EQ(VxBrenloUsbSerialEx_CloseComm(first), 0);
    const unsigned int again = open();
    EXPECT_NE(again, 0u);
    EXPECT_EQ(VxBrenloUsbSerialEx_CloseComm(again), 0);
}

TEST_F(LinkLibrary, BusyWhileAnotherProgramHoldsThePort) {
    // The port is taken through the platform layer, so the library has handed out no handle for it
    // and must learn from the line itself that it is busy.
    platform::SerialHandle held = platform::kInvalidHandle;
    ASSERT_EQ(platform::serialOpen(kPort, platform::LineSettings{}, held), 0);
    unsigned int handle = 0;
    EXPECT_EQ(VxBrenloUsbSerialEx_OpenComm(kPort, 102400, 16384, 500000, &handle), -7);
    platform::serialClose(held);
}

TEST_F(LinkLibrary, HandlesAreNeverZeroNorReusedAtOnce) {
    std::set<unsigned int> seen;
    // 300 rounds go past 256, so handles that cycled through only 8 bits would have to repeat and
    // fail the insert.
    for (int i = 0; i < 300; ++i) {
        const unsigned int handle = open();
        ASSERT_NE(handle, 0u);
        EXPECT_TRUE(seen.insert(handle).second) << "handle " << handle << " came back";
        // Without this close the next round's open would find the port busy.
        ASSERT_EQ(VxBrenloUsbSerialEx_CloseComm(handle), 0);
    }
}

TEST_F(LinkLibrary, ClosedAndUnknownHandlesAreRefused) {
    const unsigned int closed = open();
    ASSERT_EQ(VxBrenloUsbSerialEx_CloseComm(closed), 0);
    // A new open must not make the old value valid again.
    const unsigned int current = open();
    std::uint8_t byte = 0x55;
    // The last value differs from the live handle in one bit, so a lookup that ignored that bit
    // would wrongly accept it.
    for (unsigned int bad : {closed, 0u, 0xFFFFFFFFu, 0x12345678u, current ^ 0x100u}) {
        SCOPED_TRACE(bad);
        EXPECT_LT(VxBrenloUsbSerialEx_FlushComm(bad, 0), 0);
        EXPECT_LT(VxBrenloUsbSerialEx_WriteComm(bad, &byte, 1), 0);
        EXPECT_LT(VxBrenloUsbSerialEx_ReadCommWait(bad, 10, &byte, 1, 5), 0);
        EXPECT_LT(VxBrenloUsbSerialEx_CloseComm(bad), 0);
    }
    // Flush reports success as 1, not 0. It also shows that none of the refused closes above hit
    // the live handle.
    EXPECT_EQ(VxBrenloUsbSerialEx_FlushComm(current, 1), 1);
    EXPECT_EQ(VxBrenloUsbSerialEx_CloseComm(current), 0);
    EXPECT_LT(VxBrenloUsbSerialEx_CloseComm(current), 0);  // closed exactly once
}

TEST_F(LinkLibrary, WriteAndReadCrossTheLine) {
    const unsigned int handle = open();
    // The zero bytes inside and at the end must cross too: the length comes from the count, not
    // from a terminator.
    const Bytes frame{0x01, 0x71, 0x00, 0x00, 0x00, 0x72, 0x00};
    EXPECT_EQ(VxBrenloUsbSerialEx_WriteComm(handle, frame.data(), 7), 7);
    EXPECT_EQ(line_.receive(7, 2000ms), frame);

    line_.send({0x01, 0x71, 0x06, 0x00, 0x00, 0x78, 0x00});
    std::array<std::uint8_t, 16> buffer{};
    EXPECT_EQ(VxBrenloUsbSerialEx_ReadCommWait(handle, 2000, buffer.data(), 7, 20), 7);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 7),
              (Bytes{0x01, 0x71, 0x06, 0x00, 0x00, 0x78, 0x00}));

    // Fewer bytes than asked: what came, after the idle limit.
    buffer.fill(0);
    line_.send({0xAA, 0xBB, 0xCC});
    EXPECT_EQ(VxBrenloUsbSerialEx_ReadCommWait(handle, 60, buffer.data(), 5, 20), 3);
    EXPECT_EQ(buffer[2], 0xCC);
    // The buffer was cleared before this read, so a zero here shows that nothing was stored past
    // the three bytes received.
    EXPECT_EQ(buffer[3], 0x00);
    // Nothing at all; and nothing asked.
    EXPECT_EQ(VxBrenloUsbSerialEx_ReadCommWait(handle, 40, buffer.data(), 5, 20), 0);
    // Asking for zero bytes is a valid call that gives 0; a null buffer with a non-zero count is
    // an error and gives a negative result.
    EXPECT_EQ(VxBrenloUsbSerialEx_ReadCommWait(handle, 40, buffer.data(), 0, 20), 0);
    EXPECT_EQ(VxBrenloUsbSerialEx_WriteComm(handle, frame.data(), 0), 0);
    EXPECT_LT(VxBrenloUsbSerialEx_ReadCommWait(handle, 40, nullptr, 5, 20), 0);
    EXPECT_LT(VxBrenloUsbSerialEx_WriteComm(handle, nullptr, 5), 0);
    VxBrenloUsbSerialEx_CloseComm(handle);
}

TEST_F(LinkLibrary, FlushSelectors) {
    const unsigned int handle = open();
    line_.send({0x11, 0x22, 0x33});
    // Gives the bytes time to arrive. If they came after the flush, the read below would find them
    // and the test would fail.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(VxBrenloUsbSerialEx_FlushComm(handle, 1), 1);  // receive side: pending bytes go
    std::array<std::uint8_t, 4> buffer{};
    EXPECT_EQ(VxBrenloUsbSerialEx_ReadCommWait(handle, 40, buffer.data(), 3, 20), 0);
    EXPECT_EQ(VxBrenloUsbSerialEx_FlushComm(handle, 0), 1);
    EXPECT_LT(VxBrenloUsbSerialEx_FlushComm(handle, 2), 0);
    EXPECT_LT(VxBrenloUsbSerialEx_FlushComm(handle, -1), 0);
    VxBrenloUsbSerialEx_CloseComm(handle);
}

TEST_F(LinkLibrary, ReadFromAVanishedDeviceGivesNothing) {
    const unsigned int handle = open();
    line_.hangUp();
    std::array<std::uint8_t, 4> buffer{};
    EXPECT_EQ(VxBrenloUsbSerialEx_ReadCommWait(handle, 200, buffer.data(), 4, 20), 0);
    // Losing the device does not end the handle: it still has to be closed, and that close
    // succeeds.
    EXPECT_EQ(VxBrenloUsbSerialEx_CloseComm(handle), 0);
}

TEST_F(LinkLibrary, PresentButUnusableLineIsAnotherFailure) {
    // A COM folder whose line is no terminal at all: present, so not "no such port".
    const auto dir = bus_.path() / "COM7";
    std::filesystem::create_directories(dir);
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // link to it is made.
    std::ofstream(bus_.path() / "not-a-tty") << "x";
    std::filesystem::create_symlink(bus_.path() / "not-a-tty", dir / "tty");
    unsigned int handle = 0;
    const int result = VxBrenloUsbSerialEx_OpenComm(7, 102400, 16384, 500000, &handle);
    EXPECT_LT(result, 0);
    EXPECT_NE(result, -4);
    EXPECT_NE(result, -7);
}

TEST_F(LinkLibrary, CloseDuringAReadLetsTheReadFinish) {
    const unsigned int handle = open();
    std::array<std::uint8_t, 4> buffer{};
    // A marker that no expected read result matches, so the final 0 must come from the reader
    // thread.
    int got = -99;
    std::thread reader(
        [&] { got = VxBrenloUsbSerialEx_ReadCommWait(handle, 300, buffer.data(), 4, 20); });
    // Lets the reader get into its 300 ms wait before the close. If the close came first, the read
    // would be refused with a negative result instead of giving 0.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(VxBrenloUsbSerialEx_CloseComm(handle), 0);
    // The thread writes to got and buffer by reference, so it must have ended before either is
    // looked at.
    reader.join();
    EXPECT_EQ(got, 0);
    EXPECT_LT(VxBrenloUsbSerialEx_ReadCommWait(handle, 10, buffer.data(), 4, 5), 0);
    // The line is free again once the read has let go of it.
    const unsigned int again = open();
    EXPECT_NE(again, 0u);
    VxBrenloUsbSerialEx_CloseComm(again);
}

// The name becomes part of the gtest test name, so it must be unique and hold only letters, digits
// and underscores.
struct CheckPortCase {
    const char* name;
    const char* identifier;
    int expected;  // 0, or non-zero meaning "some failure"
};

// The fixture already derives from Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class CheckPortTable : public LinkLibrary, public ::testing::WithParamInterface<CheckPortCase> {};

TEST_P(CheckPortTable, FillsTheTableOnlyOnSuccess) {
    // A second device whose product is de11, not de10. Its entry, 199, must stay 0 when de10 is
    // looked up.
    test::ScriptedPort other(bus_.path(), 200);
    test::writeUsbFile(bus_.path(), 200, "0ccf", "de11");
    std::array<std::uint8_t, 256> table;
    // 0xEE is neither 0 nor 1, so a success must have written all 256 entries and a failure none
    // of them.
    table.fill(0xEE);
    const int result = VxBrenloUsbSerialEx_CheckPort(GetParam().identifier, table.data());
    if (GetParam().expected == 0) {
        ASSERT_EQ(result, 0);
        for (std::size_t i = 0; i < table.size(); ++i) {
            EXPECT_EQ(table[i], i == kPort - 1 ? 1 : 0) << "entry " << i;
        }
    } else {
        EXPECT_NE(result, 0);
        for (std::uint8_t entry : table) ASSERT_EQ(entry, 0xEE);
    }
}

// The accepted form is four hex digits, a hyphen and four hex digits, in either letter case. Each
// malformed row breaks one part of it; the sign row matters because number parsers such as strtoul
// accept a leading plus.
INSTANTIATE_TEST_SUITE_P(Identifiers, CheckPortTable,
                         ::testing::Values(CheckPortCase{"lower_case", "0ccf-de10", 0},
                                           CheckPortCase{"upper_case", "0CCF-DE10", 0},
                                           CheckPortCase{"no_such_device", "1234-5678", -3},
                                           CheckPortCase{"null", nullptr, -1},
                                           CheckPortCase{"empty", "", -1},
                                           CheckPortCase{"colon", "0ccf:de10", -1},
                                           CheckPortCase{"short_vendor", "ccf-de10", -1},
                                           CheckPortCase{"long_product", "0ccf-de100", -1},
                                           CheckPortCase{"not_hex", "0ccg-de10", -1},
                                           CheckPortCase{"sign", "+ccf-de10", -1}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(LinkLibrary, CheckPortWithoutTableFails) {
    // The same identifier succeeds in the table test, so the null table is what makes this call
    // fail.
    EXPECT_NE(VxBrenloUsbSerialEx_CheckPort("0ccf-de10", nullptr), 0);
}

}  // namespace
}  // namespace kelvra::link
