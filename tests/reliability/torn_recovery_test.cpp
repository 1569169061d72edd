// A logger whose update was interrupted: after the erase its application is gone until an update
// runs to the end, and a killed run or a failed entry leaves it held in its bootloader. For an
// interruption at each stage (the plug pulled, a program's cancel, a line or bootloader fault, the
// program killed) the next update, by `kelvra update` or by the updater's dialog, puts the
// firmware in and the application answers again. (kelvra itself lets a run that has erased go to
// its end when asked to stop, so the cancels come from a program that calls the engine.)
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "KelvraPlatform.h"
#include "KelvraUpdate.h"
#include "VxBrenloUpdate.h"
#include "VxKelvraCom.h"
#include "app/builtin_resources.h"
#include "app/catalogue.h"
#include "app/rewrite_mode.h"
#include "app/update_dialog.h"
#include "recording_host.h"
#include "sim/sim.h"
#include "tests/tools/cli/run_kelvra.h"
#include "tests/common/scoped.h"
#include "tests/engine/test_util.h"

namespace kelvra::reliability {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;
using sim::TranscriptEntry;

constexpr int kCom = 5;

enum class Cut { Unplug, Cancel, Fault, Kill };
enum class Face { Kelvra, Updater };
// Where the run is cut: the first time the logger sees this.
enum class At {
    Entry,    // stage 1: the latch entry sequence put it into its bootloader
    Fast,     // stage 4: bytes at 115200 Bd
    Erase,    // stage 6: the erase command
    Program,  // stage 7: the second programming command
    Verify,   // stage 8: the second verify command
    None,     // the fault itself ends the run
};

struct TornCase {
    const char* name;
    Cut cut;
    At at;
    sim::BootFaults faults;  // for Cut::Fault the cut itself; else what holds the run at `at`
    bool leftInBootloader;   // the interrupted run leaves the logger in its bootloader
    bool torn;               // ... and its application gone
    Face face;               // what runs the next update
};

Bytes sampleImage() {
    Bytes image(5 * 2048 - 300);
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>(i * 13 + (i >> 9));
    return image;
}

sim::BootFaults faults(std::function<void(sim::BootFaults&)> set) {
    sim::BootFaults f;
    set(f);
    return f;
}

class TornRecovery : public ::testing::TestWithParam<TornCase> {
protected:
    void SetUp() override {
        bus_.exportEnv();
        app::setResourceModule(&app::BuiltinResources());
        sim::LoggerConfig config;
        config.com = kCom;
        config.paced = true;  // a run long enough to cut at each stage
        logger_ = &bus_.addLogger(config);
        firmware_ = dir_.path() / "Tessiv.hex";
        std::ofstream(firmware_) << engine::test::hexFileFor(image_, 16);
        std::ofstream(dir_.path() / "UpDateMng.txt") << "#F# 1.07\n";
    }
    void TearDown() override { app::setResourceModule(nullptr); }

    sim::Logger& logger() { return *bus_.logger(kCom); }

    // The host's bytes as the logger heard them, in one string.
    Bytes hostBytes() {
        Bytes all;
        for (const auto& e : logger().transcript())
            if (e.kind == TranscriptEntry::Kind::HostToDevice)
                all.insert(all.end(), e.bytes.begin(), e.bytes.end());
        return all;
    }
    int commandsSeen(std::uint8_t code) {
        const Bytes all = hostBytes();
        int n = 0;
        for (std::size_t i = 0; i + 2 < all.size(); ++i)
            if (all[i] == 0x01 && all[i + 1] == (code == 0x20 ? 0x01 : 0x07) && all[i + 2] == code)
                ++n;
        return n;
    }
    bool reached(At at) {
        switch (at) {
            case At::Entry:
                return logger().mode() == sim::Mode::Bootloader;
            case At::Fast:
                for (const auto& e : logger().transcript())
                    if (e.kind == TranscriptEntry::Kind::HostToDevice && e.baud == 115200)
                        return true;
                return false;
            case At::Erase:
                return commandsSeen(0x20) > 0;
            case At::Program:
                return commandsSeen(0x40) > 1;
            case At::Verify:
                return commandsSeen(0x13) > 1;
            case At::None:
                return false;
        }
        return false;
    }
    bool waitFor(At at, std::chrono::seconds limit) {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            if (reached(at)) return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }

    std::vector<std::string> updateArgs() const {
        return {"--json",         "update",     "--port",          std::to_string(kCom),
                "--no-set-clock", "--firmware", firmware_.string()};
    }

    // A program's own run (the updater's mode switch, then the engine) that asks the engine to
    // cancel from its message pump once the run reaches `at`; returns the engine's result.
    int cancelledRun(At at) {
        struct Pump {
            TornRecovery* self;
            At at;
            bool asked = false;
            static void call(void* context) {
                auto* p = static_cast<Pump*>(context);
                if (p->asked || !p->self->reached(p->at)) return;
                p->asked = true;
                VxBrenloUpdate_Cancel();
            }
        } pump{this, at};
        KelvraPlatform_SetMessagePump(&Pump::call, &pump);
        const int m = app::SwitchToRewriteMode(kCom);
        int result = m;
        if (m == 0 || m == -14) {
            result = VxBrenloUpdate(firmware_.string().c_str(), kCom, "Vantrel USB-UART Controller",
                                    "0001", 512, 1);
        }
        KelvraPlatform_SetMessagePump(nullptr, nullptr);
        EXPECT_TRUE(pump.asked);
        return result;
    }

    // The run that is cut; returns kelvra's exit code (the engine's result for a cancel).
    int interruptedRun(const TornCase& c) {
        logger().clearTranscript();
        if (c.cut == Cut::Cancel) return cancelledRun(c.at);
        logger().setBootFaults(c.faults);
        const auto runDir = dir_.path() / "cut";
        std::filesystem::create_directories(runDir);
        test::Background run(KELVRA_CLI, updateArgs(), runDir);
        if (c.cut != Cut::Fault) {
            EXPECT_TRUE(waitFor(c.at, 30s)) << "the run never reached its cut";
            switch (c.cut) {
                case Cut::Unplug:
                    bus_.unplug(kCom);
                    break;
                case Cut::Kill:
                    run.signal(SIGKILL);
                    break;
                case Cut::Cancel:
                case Cut::Fault:
                    break;
            }
        }
        const int exit = run.wait(120s);
        if (c.cut == Cut::Unplug) bus_.replug(kCom);
        logger().setBootFaults({});
        return exit;
    }

    // The next update, by the chosen face; 0 on success.
    int nextRun(Face face) {
        logger().clearTranscript();
        if (face == Face::Kelvra) {
            const auto runDir = dir_.path() / "next";
            std::filesystem::create_directories(runDir);
            const test::Outcome o = test::runProgram(KELVRA_CLI, updateArgs(), runDir);
            if (o.exit != 0) ADD_FAILURE() << o.out << o.err;
            return o.exit;
        }
        app::test::RecordingHost host;
        host.programPath = app::fromUtf8((dir_.path() / "flashmere").string());
        app::UpdateDialog dialog(host, host);
        dialog.OnInitDialog();
        host.answers = {app::Answer::Ok, app::Answer::No};
        dialog.OnUpdate();
        return dialog.LastResult();
    }

    bool flashHoldsImage() {
        const Bytes flash = logger().flash();
        return flash.size() >= image_.size() &&
               std::equal(image_.begin(), image_.end(), flash.begin());
    }
    // The mode switch's request as the logger heard it, at the link speed.
    int modeSwitchRequests() {
        int n = 0;
        for (const auto& e : logger().transcript())
            if (e.kind == TranscriptEntry::Kind::HostToDevice && e.bytes.size() >= 2 &&
                e.bytes[0] == 0x01 && e.bytes[1] == 0x70)
                ++n;
        return n;
    }

    test::TempDir dir_{"torn recovery ログ"};
    sim::VirtualBus bus_;
    sim::Logger* logger_ = nullptr;
    Bytes image_ = sampleImage();
    std::filesystem::path firmware_;
};

TEST_P(TornRecovery, TheNextUpdateRecoversTheLogger) {
    const TornCase& c = GetParam();
    const int cut = interruptedRun(c);
    ASSERT_NE(cut, 0) << "the cut run ended in success";
    ASSERT_NE(cut, -1) << "the cut run never ended";
    EXPECT_EQ(logger().mode() == sim::Mode::Bootloader, c.leftInBootloader);
    EXPECT_EQ(!logger().firmwareIntact(), c.torn);

    if (c.torn && !c.leftInBootloader) {
        // Nothing answers as the application: the mode switch gets no answer.
        EXPECT_EQ(KelvraUpdate_CheckModeIn(kCom), -14);
        unsigned id = 0;
        unsigned short model = 0;
        EXPECT_NE(VxKelvraCom_GetConctDevice(kCom, &id, &model), 0);
    }

    EXPECT_EQ(nextRun(c.face), 0);
    EXPECT_TRUE(flashHoldsImage());
    EXPECT_TRUE(logger().firmwareIntact());
    EXPECT_EQ(logger().mode(), sim::Mode::Application);
    // A logger held in its bootloader echoed the first request and was freed for a second one.
    EXPECT_EQ(modeSwitchRequests(), c.leftInBootloader ? 2 : 1);

    // The application answers again.
    unsigned id = 0;
    unsigned short model = 0;
    EXPECT_EQ(VxKelvraCom_GetConctDevice(kCom, &id, &model), 0);
}

// The synchronisation at 115200 Bd refused for a while: a cut there lands before the erase.
const sim::BootFaults kHeldAtFastSync = faults([](auto& f) { f.refuseFastSyncs = 16; });

// clang-format off
const TornCase kCases[] = {
    {"UnplugInEntry",      Cut::Unplug, At::Entry,   {}, false, false, Face::Kelvra},
    {"UnplugAtFastSync",   Cut::Unplug, At::Fast,    kHeldAtFastSync, false, false, Face::Updater},
    {"UnplugAfterErase",   Cut::Unplug, At::Erase,   {}, false, true,  Face::Kelvra},
    {"UnplugInProgram",    Cut::Unplug, At::Program, {}, false, true,  Face::Updater},
    {"UnplugInVerify",     Cut::Unplug, At::Verify,  {}, false, true,  Face::Kelvra},
    {"CancelInProgram",    Cut::Cancel, At::Program, {}, false, true,  Face::Kelvra},
    {"CancelInVerify",     Cut::Cancel, At::Verify,  {}, false, true,  Face::Updater},
    {"KillInEntry",        Cut::Kill,   At::Entry,   {}, true,  false, Face::Kelvra},
    {"KillAtFastSync",     Cut::Kill,   At::Fast,    kHeldAtFastSync, true,  false, Face::Updater},
    {"KillAfterErase",     Cut::Kill,   At::Erase,   {}, true,  true,  Face::Kelvra},
    {"KillInProgram",      Cut::Kill,   At::Program, {}, true,  true,  Face::Updater},
    {"KillInVerify",       Cut::Kill,   At::Verify,  {}, true,  true,  Face::Kelvra},
    {"NoReadyByte",        Cut::Fault,  At::None,
        faults([](auto& f) { f.readyByte.reset(); }),                     true,  false, Face::Kelvra},
    {"SyncRefused",        Cut::Fault,  At::None,
        faults([](auto& f) { f.refuseSyncs = 16; }),                      false, false, Face::Updater},
    // Stage 4 fails and the run ends by entering programming mode once more.
    {"FastSyncRefused",    Cut::Fault,  At::None,
        faults([](auto& f) { f.refuseFastSyncs = 16; }),                  true,  false, Face::Kelvra},
    {"EraseRefused",       Cut::Fault,  At::None,
        faults([](auto& f) { f.nakCommand = 0x20; }),                     false, false, Face::Updater},
    {"DataFrameRefused",   Cut::Fault,  At::None,
        faults([](auto& f) { f.nakDataFrame = 12; }),                     false, true,  Face::Kelvra},
    {"VerifyMismatch",     Cut::Fault,  At::None,
        faults([](auto& f) { f.verifyMismatch = true; }),                 false, true,  Face::Updater},
    // The leave sequence's second write fails: a complete image, held in the bootloader.
    {"LeaveLatchFails",    Cut::Fault,  At::None,
        faults([](auto& f) { f.failLatchWrite = 4; }),                    true,  false, Face::Kelvra},
    {"BlockEndRefused",    Cut::Fault,  At::None,
        faults([](auto& f) { f.nakBlockEnd = 1; }),                       false, true,  Face::Updater},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Cuts, TornRecovery, ::testing::ValuesIn(kCases),
                         [](const auto& cut) { return std::string(cut.param.name); });

}  // namespace
}  // namespace kelvra::reliability
