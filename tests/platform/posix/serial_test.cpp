// The serial layer over real pseudo-terminals of a test-made virtual bus.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "KelvraPlatform.h"
#include "platform/posix/line_settings.h"
#include "platform/serial.h"
#include "tests/common/process.h"
#include "tests/platform/support.h"

namespace kelvra::platform {
namespace {

using namespace std::chrono_literals;
using test::EnvVar;
using test::PtyLine;
using test::VirtualBusDir;
using Clock = std::chrono::steady_clock;

class SerialTest : public ::testing::Test {
protected:
    // line_ refers to the port that bus_ has just made, so bus_ must stay declared before it.
    SerialTest() : line_(bus_.addPort(3)) {}
    // Tests that close the handle themselves set it back to kInvalidHandle, which serialClose()
    // ignores, so nothing is closed twice.
    ~SerialTest() override { serialClose(handle_); }

    int open(const LineSettings& s = {}) { return serialOpen(3, s, handle_); }

    // Returns the received bytes as text and keeps the raw result in lastRead_. An empty string
    // can mean a timeout (0) or a failure (negative), and only lastRead_ tells them apart.
    std::string read(std::size_t count, std::uint32_t limitMs, std::uint32_t stepMs = 10) {
        std::vector<std::uint8_t> buf(count);
        const int n = serialRead(handle_, limitMs, buf.data(), count, stepMs);
        lastRead_ = n;
        return n > 0 ? std::string(buf.begin(), buf.begin() + n) : std::string();
    }

    VirtualBusDir bus_;
    PtyLine& line_;
    SerialHandle handle_ = kInvalidHandle;
    int lastRead_ = 0;
};

TEST(SerialPath, ComNumbersMapToTtyUsbOrTheVirtualBus) {
    {
        EnvVar noBus("KELVRA_VBUS", std::nullopt);
        EXPECT_EQ(serialDevicePath(1), "/dev/ttyUSB0");
        EXPECT_EQ(serialDevicePath(10), "/dev/ttyUSB9");
        EXPECT_EQ(serialDevicePath(255), "/dev/ttyUSB254");
        // 0x10001 keeps 0x0001 in its low 16 bits, which is COM1 and therefore ttyUSB0.
        EXPECT_EQ(serialDevicePath(0x10001), "/dev/ttyUSB0");  // only the low 16 bits count
        EXPECT_EQ(serialDevicePath(0), "");
        EXPECT_EQ(serialDevicePath(256), "");
    }
    EnvVar bus("KELVRA_VBUS", "/some/bus");
    EXPECT_EQ(serialDevicePath(12), "/some/bus/COM12/tty");
}

TEST(SerialResults, EveryCodeHasItsOwnText) {
    const int codes[] = {kSerialOk,   kSerialOpenFailed, kSerialReadFailed, kSerialWriteFailed,
                         kSerialBusy, kSerialNoSuchPort, kSerialNoAccess};
    const std::string unknown = serialResultText(-99);
    std::set<std::string> seen;
    for (int code : codes) {
        const std::string text = serialResultText(code);
        EXPECT_NE(text, unknown) << code;
        EXPECT_TRUE(seen.insert(text).second) << code << ": " << text;
    }
    EXPECT_EQ(serialResultText(1), unknown);
}

TEST_F(SerialTest, OpenRemembersThePortAndCloseForgetsIt) {
    ASSERT_EQ(open(), kSerialOk);
    ASSERT_NE(handle_, kInvalidHandle);
    EXPECT_EQ(serialPortOf(handle_), 3);
    // Keeps the old value, so that the closed handle can still be asked for its port; the answer 0
    // is no valid COM number.
    const SerialHandle h = handle_;
    serialClose(handle_);
    handle_ = kInvalidHandle;
    EXPECT_EQ(serialPortOf(h), 0);
    serialClose(kInvalidHandle);  // ignored
}

struct OpenFailure {
    const char* name;
    int port;
    // Null when the empty bus is already the case to test. The lambdas in the table capture
    // nothing, which lets them convert to this plain function pointer.
    void (*prepare)(VirtualBusDir&);
    int expected;
};

const OpenFailure kOpenFailures[] = {
    {"PortZero", 0, nullptr, kSerialNoSuchPort},
    {"Port256", 256, nullptr, kSerialNoSuchPort},
    {"AbsentPort", 7, nullptr, kSerialNoSuchPort},
    {"LineOfAGoneDevice", 6,
     [](VirtualBusDir& bus) {
         // The link exists but its target does not, and this counts as a missing port just as an
         // absent folder does.
         test::fs::create_directories(bus.portDir(6));
         test::fs::create_symlink("/dev/pts/no-such-pty", bus.portDir(6) / "tty");
     },
     kSerialNoSuchPort},
    {"NotATerminal", 8,
     [](VirtualBusDir& bus) {
         // An ordinary file can be opened but is no terminal, so the result is the general open
         // failure.
         test::writeFile(bus.portDir(8) / "plain", "x");
         test::fs::create_symlink(bus.portDir(8) / "plain", bus.portDir(8) / "tty");
     },
     kSerialOpenFailed},
    {"LockedByAnotherProgram", 9, [](VirtualBusDir& bus) { bus.addPort(9); }, kSerialBusy},
};

class SerialOpenFailure : public ::testing::TestWithParam<OpenFailure> {};

TEST_P(SerialOpenFailure, HandsOutTheInvalidHandle) {
    VirtualBusDir bus;
    if (GetParam().prepare) GetParam().prepare(bus);
    int other = -1;
    if (GetParam().expected == kSerialBusy) {
        // Another program holding the line the same way we do.
        other = ::open((bus.portDir(GetParam().port) / "tty").c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(other, 0);
        ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    }
    // A value that is not the invalid handle, so the check below shows that a failed open
    // overwrites it.
    SerialHandle h = 12345;
    EXPECT_EQ(serialOpen(GetParam().port, LineSettings{}, h), GetParam().expected);
    EXPECT_EQ(h, kInvalidHandle);
    EXPECT_FALSE(lastErrorText().empty());
    if (other >= 0) ::close(other);
}

INSTANTIATE_TEST_SUITE_P(Cases, SerialOpenFailure, ::testing::ValuesIn(kOpenFailures),
                         [](const auto& param) { return std::string(param.param.name); });

// The refused second open must not disturb the first, and closing the first must release the line
// at once.
TEST_F(SerialTest, SecondOpenIsBusyUntilTheFirstCloses) {
    ASSERT_EQ(open(), kSerialOk);
    SerialHandle second = kInvalidHandle;
    EXPECT_EQ(serialOpen(3, LineSettings{}, second), kSerialBusy);
    EXPECT_EQ(second, kInvalidHandle);
    serialClose(handle_);
    handle_ = kInvalidHandle;
    ASSERT_EQ(serialOpen(3, LineSettings{}, second), kSerialOk);
    serialClose(second);
}

// Root ignores the tty's exclusive flag, so the check runs in a child with another user id.
TEST_F(SerialTest, AnotherUserOpensTheLineOnceTheHolderClosed) {
    if (::getuid() != 0) GTEST_SKIP() << "the other tests already run as an ordinary user";
    test::fs::permissions(bus_.str(), test::fs::perms::all);
    ASSERT_EQ(::chmod(line_.slaveName.c_str(), 0666), 0);
    auto openAsNobody = [] {
        const kelvra::test::ProcessResult child = kelvra::test::runInChild([] {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 100;
            SerialHandle h = kInvalidHandle;
            const int r = serialOpen(3, LineSettings{}, h);
            serialClose(h);
            return r < 0 ? -r : 0;
        });
        return child.exit >= 0 ? -child.exit : -1000;
    };
    ASSERT_EQ(open(), kSerialOk);
    EXPECT_EQ(openAsNobody(), kSerialBusy);
    serialClose(handle_);
    handle_ = kInvalidHandle;
    // The test (like the simulator) still holds the line open, so the flag set by the first
    // client stays on the tty unless the close cleared it.
    EXPECT_EQ(openAsNobody(), kSerialOk);
}

// A user the tty's permissions leave out is told so, not that there is no such port.
TEST_F(SerialTest, AUserWithoutPermissionIsToldSo) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to give the line to another user";
    test::fs::permissions(bus_.str(), test::fs::perms::all);
    ASSERT_EQ(::chmod(line_.slaveName.c_str(), 0600), 0);
    const kelvra::test::ProcessResult child = kelvra::test::runInChild([] {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 100;
        SerialHandle h = kInvalidHandle;
        const int r = serialOpen(3, LineSettings{}, h);
        serialClose(h);
        return r < 0 ? -r : 0;
    });
    EXPECT_EQ(child.exit, -kSerialNoAccess) << child.describe();
}

TEST_F(SerialTest, UnsupportedLineSettingsFailTheOpen) {
    // One pair has a bad speed with a good size, the other a good speed with a bad size, so each
    // check is met on its own.
    for (auto [baud, size] : {std::pair<std::uint32_t, int>{12345, 8}, {9600, 9}}) {
        LineSettings s;
        s.baud = baud;
        s.byteSize = size;
        SerialHandle h = 1;
        EXPECT_EQ(serialOpen(3, s, h), kSerialOpenFailed) << baud << " Bd, " << size << " bits";
        EXPECT_EQ(h, kInvalidHandle);
    }
    // A failed open leaves the line free.
    EXPECT_EQ(open(), kSerialOk);
}

// One framing case, used both for the plain mapping and for a real line. It holds the request, the
// flags in force beforehand and the flags expected afterwards, because some request codes keep
// what the driver had.
struct LineCase {
    const char* name;
    std::uint32_t baud;
    int parity;
    int stopBits;
    int byteSize;
    tcflag_t driverCflag;  // parity/stop bits the driver had before the open
    tcflag_t driverIflag;
    speed_t speed;
    tcflag_t cflag;  // expected parity, stop and size bits
    tcflag_t iflag;  // expected INPCK
};

// Masks all bits that framing may change, so a flag that should have been cleared shows up in the
// comparison.
constexpr tcflag_t kFraming = PARENB | PARODD | CMSPAR | CSTOPB | CSIZE;

// Parity 0 to 3 sets none, odd, even or mark, and stop bits 0 to 2 set one, one and a half or two;
// other codes keep the driver's setting. Boot9600 starts with odd parity and INPCK: parity 0
// clears both, stop code 2 adds CSTOPB, and CS8 | CSTOPB remains. OtherCodesKeep asks for 200 and
// 7, so PARENB and INPCK stay and no CSTOPB appears. One and a half stop bits also end up as
// CSTOPB.
const LineCase kLineCases[] = {
    {"Boot9600", 9600, 0, 2, 8, PARENB | PARODD, INPCK, B9600, CS8 | CSTOPB, 0},
    {"Odd115200", 115200, 1, 0, 8, CSTOPB, 0, B115200, CS8 | PARENB | PARODD, INPCK},
    {"Even500000OneAndAHalf", 500000, 2, 1, 7, 0, 0, B500000, CS7 | PARENB | CSTOPB, INPCK},
    {"Mark19200", 19200, 3, 0, 5, 0, 0, B19200, CS5 | PARENB | PARODD | CMSPAR, INPCK},
    {"KeepOddAndTwo", 9600, 4, 3, 8, PARENB | PARODD | CSTOPB, INPCK, B9600,
     CS8 | PARENB | PARODD | CSTOPB, INPCK},
    {"KeepNoneAndOne", 57600, 4, 3, 6, 0, 0, B57600, CS6, 0},
    {"OtherCodesKeep", 9600, 200, 7, 8, PARENB, INPCK, B9600, CS8 | PARENB, INPCK},
};

LineSettings settingsOf(const LineCase& c) {
    LineSettings s;
    s.baud = c.baud;
    s.parity = c.parity;
    s.stopBits = c.stopBits;
    s.byteSize = c.byteSize;
    return s;
}

// Checks that the terminal layer neither alters nor interprets bytes, and that modem lines are
// ignored while the receiver is on. With VMIN and VTIME both 0, a read returns at once with
// whatever is there, so waiting is left to the caller.
void expectRaw(const termios& t) {
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_iflag & (ICRNL | IXON | ISTRIP), 0u);
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), CLOCAL | CREAD);
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);
}

class LineSettingsMapping : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineSettingsMapping, SetsEveryFramingField) {
    const LineCase& c = GetParam();
    termios t{};
    // Every case starts from 8 data bits and cooked mode. The size must be cleared before the new
    // one is set: CS5 is zero on Linux, so merely OR-ing it in would leave 8 bits.
    t.c_cflag = c.driverCflag | CS8;
    t.c_iflag = c.driverIflag | ICRNL | IXON;
    t.c_lflag = ICANON | ECHO;
    t.c_oflag = OPOST;
    ASSERT_TRUE(posix::applyLineSettings(t, settingsOf(c)));
    EXPECT_EQ(cfgetospeed(&t), c.speed);
    EXPECT_EQ(cfgetispeed(&t), c.speed);
    EXPECT_EQ(t.c_cflag & kFraming, c.cflag);
    EXPECT_EQ(t.c_iflag & INPCK, c.iflag);
    expectRaw(t);
}

INSTANTIATE_TEST_SUITE_P(Cases, LineSettingsMapping, ::testing::ValuesIn(kLineCases),
                         [](const auto& param) { return std::string(param.param.name); });

// The parameterized cases run under the name Cases/LineSettingsMapping, so this plain test can
// share the suite name.
TEST(LineSettingsMapping, RefusesWhatTermiosCannotDo) {
    for (auto [baud, size] :
         {std::pair<std::uint32_t, int>{12345, 8}, {0, 8}, {9600, 4}, {9600, 9}}) {
        LineSettings s;
        s.baud = baud;
        s.byteSize = size;
        termios t{};
        EXPECT_FALSE(posix::applyLineSettings(t, s)) << baud << " Bd, " << size << " bits";
    }
}

// A pty keeps speed, stop bits, odd/stick parity flags and INPCK, but always reports 8 bits and
// no parity enable: those are checked on the mapping above.
constexpr tcflag_t kPtyFraming = PARODD | CMSPAR | CSTOPB;

class SerialLineSettings : public ::testing::TestWithParam<LineCase> {};

TEST_P(SerialLineSettings, ReachTheLine) {
    const LineCase& c = GetParam();
    VirtualBusDir bus;
    PtyLine& line = bus.addPort(5);

    termios before{};
    ASSERT_EQ(::tcgetattr(line.slave, &before), 0);
    // Puts the line into the state of the case before the open, limited to the bits a pty keeps,
    // so the "keep" codes have something to preserve.
    before.c_cflag = (before.c_cflag & ~kPtyFraming) | (c.driverCflag & kPtyFraming);
    before.c_iflag = (before.c_iflag & ~INPCK) | c.driverIflag;
    ASSERT_EQ(::tcsetattr(line.slave, TCSANOW, &before), 0);

    SerialHandle h = kInvalidHandle;
    ASSERT_EQ(serialOpen(5, settingsOf(c), h), kSerialOk);

    // The simulator reads the client's settings from the master side.
    termios t{};
    ASSERT_EQ(::tcgetattr(line.master, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), c.speed);
    // Both sides are masked: for Odd115200 only PARODD is compared, as PARENB and CS8 drop out of
    // the expected value.
    EXPECT_EQ(t.c_cflag & kPtyFraming, c.cflag & kPtyFraming);
    EXPECT_EQ(t.c_iflag & INPCK, c.iflag);
    expectRaw(t);
    serialClose(h);
}

INSTANTIATE_TEST_SUITE_P(Cases, SerialLineSettings, ::testing::ValuesIn(kLineCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(SerialTest, OpenDropsBytesThatWaitedOnTheLine) {
    line_.send("stale");
    // The bytes must have reached the line before the open; if they arrived later, the open could
    // not drop them.
    ASSERT_TRUE(line_.waitPendingInput(5));
    ASSERT_EQ(open(), kSerialOk);
    EXPECT_EQ(read(5, 30), "");
    // Zero shows that the read ran into its limit and did not fail.
    EXPECT_EQ(lastRead_, 0);
}

TEST_F(SerialTest, ReadReturnsAsSoonAsAllBytesAreIn) {
    ASSERT_EQ(open(), kSerialOk);
    // Already waiting: taken on the first look, without a step's sleep before it.
    line_.send("abcd");
    ASSERT_TRUE(line_.waitPendingInput(4));
    // Step and limit are both two minutes, so a read that slept through one step would hold up the
    // test for that long.
    EXPECT_EQ(read(4, 120000, 120000), "abcd");
    // Arriving later: the wait wakes on the data instead of finishing its step.
    std::thread sender([&] {
        // The delay gives the read time to start waiting before the data arrives.
        std::this_thread::sleep_for(50ms);
        line_.send("wxyz");
    });
    EXPECT_EQ(read(4, 120000, 120000), "wxyz");
    sender.join();
}

TEST_F(SerialTest, ReadGivesWhatCameWhenTheIdleLimitRunsOut) {
    ASSERT_EQ(open(), kSerialOk);
    line_.send("abc");
    // Taken after the send, so the measured time covers the whole idle wait. The check allows 90
    // ms for a limit of 100 to leave some slack for timing.
    const auto start = Clock::now();
    EXPECT_EQ(read(5, 100), "abc");
    EXPECT_EQ(lastRead_, 3);
    EXPECT_GE(Clock::now() - start, 90ms);  // it did wait out the idle limit

    const auto quiet = Clock::now();
    EXPECT_EQ(read(5, 100), "");
    EXPECT_EQ(lastRead_, 0);
    EXPECT_GE(Clock::now() - quiet, 90ms);
}

TEST_F(SerialTest, BytesTricklingInKeepTheReadGoingPastTheLimit) {
    ASSERT_EQ(open(), kSerialOk);
    const std::string sent = "0123456789ABCDEF";
    std::thread sender([&] {
        for (char c : sent) {
            std::this_thread::sleep_for(20ms);
            line_.send(std::string(1, c));
        }
    });
    // A byte comes within every 50 ms step: 16 of them take ~320 ms, well past the 150 ms idle
    // limit, and no poll is idle.
    EXPECT_EQ(read(sent.size(), 150, 50), sent);
    sender.join();
}

TEST_F(SerialTest, IdleTimeAddsUpOverTheGapsOfOneRead) {
    ASSERT_EQ(open(), kSerialOk);
    std::thread sender([&] {
        for (char c : std::string("abcdefgh")) {
            std::this_thread::sleep_for(60ms);
            line_.send(std::string(1, c));
        }
    });
    // Each 60 ms gap leaves idle polls of 10 ms; their sum reaches the 150 ms limit long before
    // all eight bytes are in, though no single gap is that long.
    const std::string got = read(8, 150, 10);
    sender.join();
    EXPECT_LT(got.size(), 8u);
    // Whatever did arrive must be the start of the sent text, with nothing lost or reordered.
    EXPECT_EQ(got, std::string("abcdefgh").substr(0, got.size()));
}

TEST_F(SerialTest, StepZeroIsTreatedAsOne) {
    ASSERT_EQ(open(), kSerialOk);
    // Idle time that grew in steps of zero would never reach the 20 ms limit, and the read would
    // not return.
    EXPECT_EQ(read(2, 20, 0), "");
    EXPECT_EQ(lastRead_, 0);
}

TEST_F(SerialTest, ReadFailsOnceTheLineHangsUp) {
    ASSERT_EQ(open(), kSerialOk);
    line_.closeMaster();
    // The long limit separates the two outcomes: the hang-up must end the read with an error, not
    // with the 0 of a timeout.
    EXPECT_EQ(read(5, 5000), "");
    EXPECT_EQ(lastRead_, kSerialReadFailed);
    EXPECT_FALSE(lastErrorText().empty());
}

TEST_F(SerialTest, ReadKeepsTheBytesThatCameBeforeAHangUp) {
    ASSERT_EQ(open(), kSerialOk);
    std::thread unplug([&] {
        line_.send("ab");
        // Once the reader has taken the bytes, the device goes away.
        line_.waitPendingInput(0);
        std::this_thread::sleep_for(20ms);
        line_.closeMaster();
    });
    // Only two of five bytes come, and the minute-long limit leaves the hang-up to end the read.
    // Bytes already taken win over the error, so the result is 2.
    EXPECT_EQ(read(5, 60000), "ab");
    EXPECT_EQ(lastRead_, 2);
    unplug.join();
}

TEST_F(SerialTest, PurgeOfTheReceiveSideDropsPendingBytes) {
    ASSERT_EQ(open(), kSerialOk);
    line_.send("xyz");
    ASSERT_TRUE(line_.waitPendingInput(3));
    EXPECT_NE(serialPurge(handle_, 1), 0);
    EXPECT_EQ(line_.pendingInput(), 0);
    EXPECT_EQ(read(3, 30), "");
    // The line must still receive after the purge; only what was pending is dropped.
    line_.send("new");
    EXPECT_EQ(read(3, 5000), "new");
}

// A tty holds 4,095 bytes: a pause of the thread that opened the line reads the line into the
// receive queue asked for at open, and the reads after it give those bytes first, in order.
TEST_F(SerialTest, PauseKeepsTheLineReadIntoTheReceiveQueue) {
    LineSettings settings;
    settings.rxQueue = 102400;
    ASSERT_EQ(open(settings), kSerialOk);
    std::string sent;
    for (int i = 0; sent.size() < 9000; ++i) sent += std::to_string(i) + ",";
    line_.send(sent.substr(0, 6000));
    serialPause(100);
    EXPECT_EQ(line_.pendingInput(), 0);
    line_.send(sent.substr(6000));
    EXPECT_EQ(read(sent.size(), 5000), sent);
}

TEST_F(SerialTest, ReceivePurgeDropsWhatThePauseQueued) {
    LineSettings settings;
    settings.rxQueue = 1024;
    ASSERT_EQ(open(settings), kSerialOk);
    line_.send("stale");
    ASSERT_TRUE(line_.waitPendingInput(5));
    serialPause(50);
    EXPECT_NE(serialPurge(handle_, 1), 0);
    line_.send("new");
    EXPECT_EQ(read(5, 300), "new");
}

// Without a queue asked for, and on another thread than the one that opened the line, a pause
// leaves the bytes where they are.
TEST_F(SerialTest, PauseLeavesALineWithoutQueueOrOfAnotherThread) {
    LineSettings settings;
    settings.rxQueue = 0;
    ASSERT_EQ(open(settings), kSerialOk);
    line_.send("abc");
    ASSERT_TRUE(line_.waitPendingInput(3));
    serialPause(30);
    EXPECT_EQ(line_.pendingInput(), 3);
    serialClose(handle_);
    handle_ = kInvalidHandle;

    settings.rxQueue = 1024;
    ASSERT_EQ(open(settings), kSerialOk);
    line_.send("def");
    ASSERT_TRUE(line_.waitPendingInput(3));
    std::thread([] { serialPause(30); }).join();
    EXPECT_EQ(line_.pendingInput(), 3);
    EXPECT_EQ(read(3, 300), "def");
}

// A line that hangs up: the pause keeps its length, the bytes queued before the hang-up are
// still read, then the read fails.
TEST_F(SerialTest, PauseOverAHungUpLineEndsAndTheReadFails) {
    LineSettings settings;
    settings.rxQueue = 1024;
    ASSERT_EQ(open(settings), kSerialOk);
    line_.send("ab");
    ASSERT_TRUE(line_.waitPendingInput(2));
    serialPause(20);
    line_.closeMaster();
    const auto before = Clock::now();
    serialPause(50);
    EXPECT_GE(Clock::now() - before, 50ms);
    EXPECT_EQ(read(5, 5000), "ab");
    EXPECT_EQ(read(5, 5000), "");
    EXPECT_EQ(lastRead_, kSerialReadFailed);
}

// Codes 0 and 1 give a nonzero result on an open handle, and 2 and -1 come back unchanged. With
// the invalid handle the result is 0.
TEST_F(SerialTest, PurgeCodes) {
    ASSERT_EQ(open(), kSerialOk);
    EXPECT_NE(serialPurge(handle_, 0), 0);
    EXPECT_NE(serialPurge(handle_, 1), 0);
    EXPECT_EQ(serialPurge(handle_, 2), 2);
    EXPECT_EQ(serialPurge(handle_, -1), -1);
    EXPECT_EQ(serialPurge(kInvalidHandle, 0), 0);
    EXPECT_EQ(serialPurge(kInvalidHandle, 1), 0);
}

std::atomic<int> g_pumped{0};
// The context is the int registered with the pump, so each test counts its own calls.
void countPump(void* context) {
    ++g_pumped;
    *static_cast<int*>(context) += 1;
}

TEST_F(SerialTest, WriteRunsTheThreadsPumpOnlyWhenAsked) {
    ASSERT_EQ(open(), kSerialOk);
    // The pump keeps a pointer to this local, so it has to be unregistered before the test
    // returns.
    int calls = 0;
    KelvraPlatform_SetMessagePump(countPump, &calls);
    const std::uint8_t frame[] = {0x01, 0x71, 0x00, 0x00, 0x00, 0x72, 0x00};
    EXPECT_EQ(serialWrite(handle_, frame, sizeof frame, true), 7);
    EXPECT_GE(calls, 1);
    // The frame contains zero bytes, so the expected string is built from a range; a C string
    // would end at the first zero.
    EXPECT_EQ(line_.receive(7), std::string(frame, frame + 7));

    // The pump is still registered here, so a count of 0 comes from the false argument alone.
    calls = 0;
    EXPECT_EQ(serialWrite(handle_, frame, 3, false), 3);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(line_.receive(3), std::string(frame, frame + 3));
    KelvraPlatform_SetMessagePump(nullptr, nullptr);
}

TEST_F(SerialTest, ReadWaitsPumpOnAThreadWithAPump) {
    ASSERT_EQ(open(), kSerialOk);
    int calls = 0;
    KelvraPlatform_SetMessagePump(countPump, &calls);
    // A long step would leave a window frozen for its whole length; with a pump the wait looks
    // at least every kPumpInterval and still lasts its idle limit.
    const auto start = Clock::now();
    // Step and limit are equal, so an undivided wait would be a single sleep. At least three pump
    // calls show that it is cut into slices, while the elapsed time shows that the slices still
    // add up to the limit.
    EXPECT_EQ(read(4, 300, 300), "");
    EXPECT_GE(Clock::now() - start, 290ms);
    EXPECT_GE(calls, 3);
    KelvraPlatform_SetMessagePump(nullptr, nullptr);

    // With the pump removed, a wait on the same thread must leave the counter alone.
    calls = 0;
    EXPECT_EQ(read(4, 100, 100), "");
    EXPECT_EQ(calls, 0);
}

TEST_F(SerialTest, WriteCutShortByTheLimitReportsWhatWentOut) {
    LineSettings s;
    // The write limit is part of the settings given at the open; serialWrite() itself takes no
    // time argument.
    s.writeLimitMs = 50;
    ASSERT_EQ(open(s), kSerialOk);
    // Nobody reads the master, so the line's buffers fill and the rest waits past the limit.
    const std::vector<std::uint8_t> big(1 << 20, 0x55);
    const int n = serialWrite(handle_, big.data(), big.size(), false);
    // Running into the limit is no error: the result is the number of bytes that went out, below
    // the full 1048576.
    EXPECT_GE(n, 0);
    EXPECT_LT(n, static_cast<int>(big.size()));
}

TEST_F(SerialTest, BadHandleOrHungUpLineFailsTheWrite) {
    ASSERT_EQ(open(), kSerialOk);
    const std::uint8_t byte = 0x7F;
    EXPECT_EQ(serialWrite(kInvalidHandle, &byte, 1, false), kSerialWriteFailed);
    std::uint8_t in = 0;
    EXPECT_EQ(serialRead(kInvalidHandle, 5000, &in, 1, 10), kSerialReadFailed);
    // From here the handle is still open but its line is gone, and the write must fail just as it
    // does with the invalid handle.
    line_.closeMaster();
    EXPECT_EQ(serialWrite(handle_, &byte, 1, true), kSerialWriteFailed);
}

}  // namespace
}  // namespace kelvra::platform
