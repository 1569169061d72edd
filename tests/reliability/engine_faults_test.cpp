// Fault matrix of the engine: every bootloader fault the simulator injects, and an unplugged
// logger, at every stage of a run. Each cell checks the result code, the flight log's last line,
// that the port was released (it opens again at once), that the run kept to the limits its fault
// may cost, and that a clean run right afterwards puts the image into the logger.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "VxBrenloUpdate.h"
#include "platform/serial.h"
#include "tests/engine/sim_fixture.h"

namespace kelvra::reliability {
namespace {

using namespace std::chrono_literals;
using engine::test::Bytes;
using engine::test::makeImage;

const char* const kProduct = "Vantrel USB-UART Controller";
constexpr int kPort = 52;

// One row of the matrix. Rows are filled by position, so a new or moved field has to be followed
// in every row of Cells().
struct StageFault {
    const char* name;
    int stage;  // applied once the run reaches this stage; 0: before the run
    sim::BootFaults boot;
    bool unplug = false;  // take the logger off the bus at that stage instead
    int result;
    std::string lastLine;              // the flight log's last line (a prefix when `unplug`)
    // The test allows one and a half times this plus 8 s: 6000 ms permits 17 s, and 0 ms, for
    // faults that cost no waiting, permits 8 s.
    std::chrono::milliseconds budget;  // the limits the fault may cost
};

// Starts from default faults and lets the callback change what it needs, so a row names just its
// own fault. The parameter is a plain function pointer, so the lambdas cannot capture.
sim::BootFaults Faults(void (*set)(sim::BootFaults&)) {
    sim::BootFaults f;
    set(f);
    return f;
}

std::vector<StageFault> Cells() {
    using F = sim::BootFaults;
    // The moment of arming decides which step a fault hits. nakDataFrame set before the run ends
    // in "Programming(Data NAK Error)", but set at stage 8, when programming is over, it ends in
    // "Verify(Data NAK Error)". Likewise silentAfterBytes = 0 gives -13, -14, -15 or -16 when
    // armed at stage 5, 6, 7 or 8.
    std::vector<StageFault> v = {
        {"EnterSetWrite", 0, Faults([](F& f) { f.failLatchWrite = 1; }), false, -10,
         "Programming_Mode(Set Error)\r\n", 0ms},
        {"EnterReleaseWrite", 0, Faults([](F& f) { f.failLatchWrite = 2; }), false, -10,
         "Programming_Mode(Reset Release Error)\r\n", 0ms},
        {"NoReadyByte", 0, Faults([](F& f) { f.readyByte.reset(); }), false, -10,
         "Programming_Mode(Ack Error)\r\n", 4000ms},
        {"WrongReadyByte", 0, Faults([](F& f) { f.readyByte = 0x55; }), false, -10,
         "Programming_Mode(unKown)\r\n", 0ms},
        {"SyncRefused9600", 0, Faults([](F& f) { f.refuseSyncs = 16; }), false, -11,
         "Reset_Synchro(Synchro Fail)\r\n", 1600ms},
        {"SyncIgnoredOnce", 0, Faults([](F& f) { f.ignoreSyncs = 1; }), false, 0,
         "Firmware Update Success !!\r\n", 6000ms},
        {"SyncRefused115200", 4, Faults([](F& f) { f.nakCommand = 0x00; }), false, -11,
         "Reset_Synchro(Synchro Fail)\r\n", 1600ms},
        {"SignatureNak", 0, Faults([](F& f) { f.nakCommand = 0xC0; }), false, -13,
         "Silicon_Signature(NAK Error)\r\n", 0ms},
        {"SignatureBadSum", 0, Faults([](F& f) { f.corruptStatusOf = 0xC0; }), false, -13,
         "Silicon_Signature(Data Check Error)\r\n", 0ms},
        {"SignatureSilence", 5, Faults([](F& f) { f.silentAfterBytes = 0; }), false, -13,
         "Silicon_Signature(Data Check Error)\r\n", 6000ms},
        {"EraseNak", 0, Faults([](F& f) { f.nakCommand = 0x20; }), false, -14,
         "Erace_Flash(NAK Error)\r\n", 0ms},
        {"EraseBadSum", 0, Faults([](F& f) { f.corruptStatusOf = 0x20; }), false, -14,
         "Erace_Flash(Data Check Error)\r\n", 0ms},
        {"EraseSilence", 6, Faults([](F& f) { f.silentAfterBytes = 0; }), false, -14,
         "Erace_Flash(Data Check Error)\r\n", 6000ms},
        {"ProgramCommandNak", 0, Faults([](F& f) { f.nakCommand = 0x40; }), false, -15,
         "Programming(Command NAK Error)\r\n", 0ms},
        {"ProgramCommandBadSum", 0, Faults([](F& f) { f.corruptStatusOf = 0x40; }), false, -15,
         "Programming(Command Recv Check Error Error)\r\n", 0ms},
        {"ProgramDataNak", 0, Faults([](F& f) { f.nakDataFrame = 3; }), false, -15,
         "Programming(Data NAK Error)\r\n", 0ms},
        {"ProgramDataBadSum", 0, Faults([](F& f) { f.corruptDataStatus = 9; }), false, -15,
         "Programming(Data Recv Check Error Error)\r\n", 0ms},
        {"ProgramBlockEndNak", 0, Faults([](F& f) { f.nakBlockEnd = 1; }), false, -15,
         "Programming(Final Data NAK Error)\r\n", 0ms},
        {"ProgramSilence", 7, Faults([](F& f) { f.silentAfterBytes = 0; }), false, -15,
         "Programming(Command Recv Check Error Error)\r\n", 6000ms},
        {"ProgramSilenceMidBlock", 7, Faults([](F& f) { f.silentAfterBytes = 600; }), false, -15,
         "Programming(Data Recv Check Error Error)\r\n", 13000ms},
        {"VerifyCommandNak", 0, Faults([](F& f) { f.nakCommand = 0x13; }), false, -16,
         "Verify(Command NAK Error)\r\n", 0ms},
        {"VerifyCommandBadSum", 0, Faults([](F& f) { f.corruptStatusOf = 0x13; }), false, -16,
         "Verify(Command Recv Check Error Error)\r\n", 0ms},
        {"VerifyMismatch", 0, Faults([](F& f) { f.verifyMismatch = true; }), false, -16,
         "Verify(Data NAK Error)\r\n", 0ms},
        {"VerifyDataNak", 8, Faults([](F& f) { f.nakDataFrame = 2; }), false, -16,
         "Verify(Data NAK Error)\r\n", 0ms},
        {"VerifyDataBadSum", 8, Faults([](F& f) { f.corruptDataStatus = 0; }), false, -16,
         "Verify(Data Recv Check Error Error)\r\n", 0ms},
        {"VerifySilence", 8, Faults([](F& f) { f.silentAfterBytes = 0; }), false, -16,
         "Verify(Command Recv Check Error Error)\r\n", 6000ms},
        {"LeaveFirstWriteSecondChance", 0, Faults([](F& f) { f.failLatchWrite = 3; }), false, 0,
         "Firmware Update Success !!\r\n", 0ms},
        {"LeaveSecondWrite", 0, Faults([](F& f) { f.failLatchWrite = 4; }), false, -17,
         "Programming_Mode(Reset Release Error)\r\n", 0ms},
    };
    // Unplugged at every stage: the run ends promptly with that stage's code.
    const std::pair<int, const char*> unplugged[] = {
        {1, "Programming_Mode("},  {2, "Reset_Synchro("},
        {3, "Change_BaudRate("},   {4, "Reset_Synchro("},
        {5, "Silicon_Signature("}, {6, "Erace_Flash("},
        {7, "Programming("},       {8, "Verify("},
        {9, "Programming_Mode("},
    };
    // Indexed by stage; entry 0 is a filler, as stages start at 1. Stages 2 and 4 share -11, while
    // stages 1 and 9 share a log prefix but differ in code, -10 and -17.
    const int codes[] = {0, -10, -11, -12, -11, -13, -14, -15, -16, -17};
    for (const auto& [stage, line] : unplugged) {
        // The name stays empty because CellName builds one from the stage, and the default faults
        // are not applied when unplug is true.
        v.push_back({"", stage, {}, true, codes[stage], line, 6000ms});
    }
    return v;
}

// Test names must be unique within the suite, so unplug rows are told apart by stage: stage 3
// becomes UnpluggedAtStage3.
std::string CellName(const StageFault& c) {
    return c.unplug ? "UnpluggedAtStage" + std::to_string(c.stage) : std::string(c.name);
}

int StageNow() {
    // If the call leaves stage untouched, the result is -1, which matches no row's stage, so the
    // hook does nothing.
    int stage = -1, progress = -1;
    VxBrenloUpdate_GetStatus(&stage, &progress);
    return stage;
}

// WithParamInterface adds just the parameter; TestWithParam would bring in a second
// ::testing::Test base beside the one from SimBus.
class StageFaults : public engine::test::SimBus, public ::testing::WithParamInterface<StageFault> {
protected:
    bool PortOpensAtOnce() {
        platform::SerialHandle handle = platform::kInvalidHandle;
        if (platform::serialOpen(kPort, {}, handle) != 0) return false;
        // Closing again matters: the clean run that follows needs the port for itself.
        platform::serialClose(handle);
        return true;
    }
};

TEST_P(StageFaults, EndsWithItsCodeAndLineAndRecovers) {
    const StageFault& c = GetParam();
    // A pointer rather than a reference, because replugging hands back a logger that has to take
    // its place.
    sim::Logger* logger = &addLogger(kPort);
    const Bytes image = makeImage(2);
    const std::string path = writeImage(image);
    // Must come before the run, so that the log lines checked later belong to this run and not to
    // an earlier one on the same port.
    forgetFlightLog(kPort);
    if (c.stage == 0) logger->setBootFaults(c.boot);

    // The hook may be called many times during one stage; this flag makes the fault strike once,
    // where repeated calls would re-arm it or unplug again.
    bool injected = false;
    const auto began = std::chrono::steady_clock::now();
    int result = 0;
    {
        // Rows with a stage above 0 are armed from here, in the middle of the run, once the
        // reported stage matches. The braces end the hook before the clean run, which must not
        // meet a fault.
        engine::test::PumpHook hook([&] {
            if (injected || c.stage == 0 || StageNow() != c.stage) return;
            injected = true;
            if (c.unplug) {
                bus_->unplug(kPort);
            } else {
                logger->setBootFaults(c.boot);
            }
        });
        result = VxBrenloUpdate(path.c_str(), kPort, kProduct, "0001", 512, 1);
    }
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(result, c.result);
    // Guards against a row whose stage was never seen by the hook, where the run would have gone
    // through without its fault.
    if (c.stage > 0) {
        EXPECT_TRUE(injected);
    }
    // A successful run must end at stage 10, and an unplugged one must stay at the stage where it
    // broke off: unplugged at 7, it reports 7 together with -15. Other failing rows are not
    // checked for their stage.
    if (c.result == 0 || c.unplug) {
        EXPECT_EQ(StageNow(), c.result == 0 ? 10 : c.stage);
    }
    // A clean run takes a second or two here; the fault adds at most its limits.
    EXPECT_LT(took, c.budget * 3 / 2 + 8s);

    const std::string log = flightLog(kPort);
    if (c.unplug) {
        // Searches from the end because "Programming_Mode(" and "Reset_Synchro(" each belong to
        // two stages. For stage 9 the match has to be the leaving line, not the one from stage 1,
        // and no "(Success)" may follow it.
        const std::size_t at = log.rfind(c.lastLine);
        ASSERT_NE(at, std::string::npos) << log;
        EXPECT_EQ(log.substr(at).find("(Success)"), std::string::npos) << log;
    } else {
        // Checked first because the sizes are unsigned: a log shorter than the expected line would
        // make the subtraction below wrap around.
        ASSERT_GE(log.size(), c.lastLine.size()) << log;
        EXPECT_EQ(log.substr(log.size() - c.lastLine.size()), c.lastLine) << log;
    }

    if (c.unplug) {
        // Gone from discovery, the port no longer opens; plugged in again, it is there again.
        unsigned short table[256] = {};
        VxBrenloUpdate_ComTable_PID(0xde10, table);
        EXPECT_EQ(table[kPort], 0);
        // From here on logger must be the one replug returns, since the checks below read that
        // logger's flash.
        logger = &bus_->replug(kPort);
    } else {
        // Faults left armed, such as a refused command, would also strike the clean run.
        logger->setBootFaults({});
    }
    EXPECT_TRUE(PortOpensAtOnce());
    logger->clearTranscript();
    EXPECT_EQ(VxBrenloUpdate(path.c_str(), kPort, kProduct, "0001", 512, 1), 0)
        << "the clean run right afterwards";
    const Bytes flash = logger->flash();
    // Compares as many bytes as the image has, from the start of the flash; whatever lies beyond
    // it is not looked at.
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
}

INSTANTIATE_TEST_SUITE_P(EveryStage, StageFaults, ::testing::ValuesIn(Cells()),
                         [](const auto& p) { return CellName(p.param); });

}  // namespace
}  // namespace kelvra::reliability
