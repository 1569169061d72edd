// The Update command, the status poll, the close command and the clock offer, run by the core
// against simulated loggers through the real libraries, with a recording view in place of a window.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "KelvraPlatform.h"
#include "KelvraUpdate.h"
#include "VxBrenloUpdate.h"
#include "platform/serial.h"
#include "VxKelvraCom.h"
#include "app/builtin_resources.h"
#include "app/catalogue.h"
#include "app/update_dialog.h"
#include "recording_host.h"
#include "sim/sim.h"
#include "tests/common/flight_log.h"
#include "tests/common/scoped.h"
#include "tests/engine/test_util.h"

namespace kelvra::app {
namespace {

using test::Box;
using test::RecordingHost;
using Kind = sim::AnswerFault::Kind;
using namespace std::chrono_literals;

// The usual port of these tests. Neighbours are derived from it, and SetUp clears the flight logs
// of this port and the next, so a test on any other port has to clear its own.
constexpr int kPort = 4;

// Byte i is (i * 7 + 3) mod 256: 3, 10, 17 and so on, wrapping from 255 at i = 36 to 6 at i = 37.
// Neighbouring bytes always differ, so bytes shifted by one place in the flash don't compare
// equal.
std::vector<std::uint8_t> sampleImage() {
    std::vector<std::uint8_t> image(6000);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return image;
}

// The dialog's timer, driven from the libraries' message pump as a window's would be: it fires on
// every pump call, so each wait of the run shows the stage it is in, however fast the simulated
// logger answers (a timer of its own period would miss a stage that ends within one period).
class TimerPump {
public:
    // Hands the library a bare pointer to this object, so the pump must stay alive for as long as
    // it is registered. It is neither copied nor moved in the tests.
    TimerPump(UpdateDialog& dialog, RecordingHost& view) : dialog_(dialog), view_(view) {
        KelvraPlatform_SetMessagePump(&TimerPump::thunk, this);
    }
    // Unregisters before the object goes, otherwise the next library call that pumps would reach a
    // dead TimerPump.
    ~TimerPump() { KelvraPlatform_SetMessagePump(nullptr, nullptr); }
    std::function<void()> extra;  // runs on every pump call, after the timer

private:
    static void thunk(void* self) { static_cast<TimerPump*>(self)->pump(); }
    void pump() {
        if (view_.timers.count(kStatusTimer)) dialog_.OnTimer(kStatusTimer);
        if (extra) extra();
    }
    UpdateDialog& dialog_;
    RecordingHost& view_;
};

// Each test gets a fresh directory, bus, host and dialog. OnUpdate runs the whole sequence before
// it returns, so tests read the results from host_ afterwards, and act during a run through onBox,
// onPause or a TimerPump.
class Sequence : public ::testing::Test, protected kelvra::test::FlightLogs {
protected:
    // The order matters: the resource module, the program path and the files have to be in place
    // before OnInitDialog, which already shows texts from the catalogue and the version in the
    // title.
    void SetUp() override {
        setResourceModule(&BuiltinResources());
        forgetFlightLog(kPort);
        forgetFlightLog(kPort + 1);
        bus_.exportEnv();
        host_.programPath = fromUtf8((dir_.path() / "flashmere").string());
        // The offset of 32400 seconds is nine hours; the successful update test reads it back from
        // the logger.
        host_.clock = {2021, 9, 30, 9, 41, 21, 357, 32400, 0};
        // The temporary stream is destroyed at the end of the statement, so the file is complete
        // and closed before the dialog looks for it. The same holds for the next line.
        std::ofstream(dir_.path() / "Tessiv.hex") << engine::test::hexFileFor(image_, 16);
        std::ofstream(dir_.path() / "UpDateMng.txt") << "#F# 1.07\n";
        dialog_.OnInitDialog();
        // Remembers how many status texts the initialisation produced, so a test can look only at
        // those added later.
        initStatuses_ = host_.statuses.size();
    }
    void TearDown() override { setResourceModule(nullptr); }

    // The bus owns the logger. Tests keep the reference while adding another logger, so it has to
    // stay valid across further calls.
    sim::Logger& addLogger(int com) {
        sim::LoggerConfig config;
        config.com = com;
        return bus_.addLogger(config);
    }
    std::vector<Box> boxesAfterInit() const { return host_.boxes; }
    Text title() const { return LoadModelText(500) + u"(1.07)"; }
    // The size is checked first because this form of std::equal reads as many bytes from the flash
    // as the image has. Only the 6000 bytes from the start of the flash are compared, not what
    // follows them.
    bool flashHoldsImage(const sim::Logger& logger) const {
        const auto flash = logger.flash();
        return flash.size() >= image_.size() &&
               std::equal(image_.begin(), image_.end(), flash.begin());
    }
    // Looks only at host-to-device entries that begin with 0x01 and carry the command as second
    // byte. The length test keeps shorter entries from being indexed past their end.
    static bool sawHostCommand(const sim::Logger& logger, std::uint8_t command) {
        for (const auto& e : logger.transcript())
            if (e.kind == sim::TranscriptEntry::Kind::HostToDevice && e.bytes.size() > 1 &&
                e.bytes[0] == 0x01 && e.bytes[1] == command)
                return true;
        return false;
    }

    kelvra::test::TempDir dir_{"app-sequence"};
    sim::VirtualBus bus_;
    std::vector<std::uint8_t> image_ = sampleImage();
    RecordingHost host_;
    // host_ serves both as Host and as DialogView. It is declared before dialog_, so it is built
    // first and destroyed last.
    UpdateDialog dialog_{host_, host_};
    std::size_t initStatuses_ = 0;
};

TEST_F(Sequence, InitialisationShowsTitleRangeAndGreeting) {
    EXPECT_EQ(host_.title, title());
    EXPECT_EQ(host_.range, std::make_pair(0, 100));
    EXPECT_EQ(host_.status(), LoadModelText(501));
    EXPECT_FALSE(dialog_.Updating());
}

TEST_F(Sequence, NoLoggerShowsText1000AndChangesNothing) {
    dialog_.OnUpdate();
    ASSERT_EQ(host_.boxes.size(), 1u);
    EXPECT_EQ(host_.boxes[0].text, LoadModelText(1000));
    EXPECT_EQ(host_.boxes[0].owner, host_.window);
    EXPECT_EQ(host_.boxes[0].caption, title());
    EXPECT_EQ(host_.boxes[0].icon, Icon::Information);
    // The greeting from the initialisation has been cleared by now.
    EXPECT_EQ(host_.status(), u"");
    EXPECT_EQ(host_.bars, std::vector<int>{0});
    // The run ends in the search for a logger, before the buttons are switched off or the timer is
    // started.
    EXPECT_TRUE(host_.enables.empty());
    EXPECT_TRUE(host_.timers.empty());
    EXPECT_FALSE(dialog_.Updating());
}

TEST_F(Sequence, TwoLoggersShowText1001AndNeitherIsTouched) {
    sim::Logger& a = addLogger(kPort);
    sim::Logger& b = addLogger(kPort + 1);
    dialog_.OnUpdate();
    ASSERT_EQ(host_.boxes.size(), 1u);
    EXPECT_EQ(host_.boxes[0].text, LoadModelText(1001));
    EXPECT_EQ(host_.boxes[0].icon, Icon::Information);
    // Two candidates end the run before anything is sent, so neither logger has a single
    // transcript entry.
    EXPECT_TRUE(a.transcript().empty());
    EXPECT_TRUE(b.transcript().empty());
    EXPECT_TRUE(host_.enables.empty());
}

TEST_F(Sequence, AChosenPortIsUpdatedAmongSeveralLoggers) {
    sim::Logger& a = addLogger(kPort);
    sim::Logger& b = addLogger(kPort + 1);
    dialog_.Adapter().SetPort(kPort + 1);
    // The first answer closes the success box, the second declines the clock offer. Most runs
    // below that succeed use the same pair.
    host_.answers = {Answer::Ok, Answer::No};
    dialog_.OnUpdate();
    EXPECT_EQ(dialog_.LastResult(), 0);
    EXPECT_TRUE(flashHoldsImage(b));
    EXPECT_TRUE(a.transcript().empty());

    host_.boxes.clear();
    // A chosen port without a logger gives the "no logger" text, although two loggers are
    // connected: the choice is not widened to other ports.
    dialog_.Adapter().SetPort(kPort + 2);  // not a logger port
    dialog_.OnUpdate();
    ASSERT_EQ(host_.boxes.size(), 1u);
    EXPECT_EQ(host_.boxes[0].text, LoadModelText(1000));
}

// One way for the mode switch to fail. busyBox tells whether box 1010 comes before the failure box
// that each case ends with.
struct BusyCase {
    const char* name;
    std::vector<sim::AnswerFault> faults;
    bool recording;
    int code;
    bool busyBox;
};

// WithParamInterface adds just the parameter. TestWithParam would bring in a second
// ::testing::Test base next to the one from Sequence.
class ModeSwitchRefusal : public Sequence, public ::testing::WithParamInterface<BusyCase> {};

TEST_P(ModeSwitchRefusal, EndsTheRunWithItsCode) {
    const BusyCase& c = GetParam();
    sim::Logger& logger = addLogger(kPort);
    logger.setAnswerFaults(c.faults);
    logger.setRecording(c.recording);
    std::vector<bool> closeEnabledAtBox;
    // The state has to be sampled inside the box, since the buttons are enabled again by the time
    // OnUpdate returns.
    host_.onBox = [&](const Box&) { closeEnabledAtBox.push_back(host_.isEnabled(kCloseButton)); };
    dialog_.OnUpdate();

    std::vector<Text> shown;
    for (const Box& b : host_.boxes) shown.push_back(b.text);
    // Text 1003 holds "%d", so for the first case this is the text with -8 in it. Both the last
    // box and the status line must show it.
    const Text failure = formatInt(LoadText(1003), c.code);
    if (c.busyBox) {
        EXPECT_EQ(shown, (std::vector<Text>{LoadModelText(1010), failure}));
        EXPECT_EQ(host_.boxes[0].icon, Icon::None);
        EXPECT_EQ(closeEnabledAtBox.front(), false);  // 1010 shows while the run lasts
    } else {
        EXPECT_EQ(shown, std::vector<Text>{failure});
    }
    EXPECT_EQ(host_.boxes.back().icon, Icon::None);
    EXPECT_EQ(host_.status(), failure);
    EXPECT_EQ(dialog_.LastResult(), c.code);
    // No latches means the engine was not started after the refusal.
    EXPECT_TRUE(latches(logger).empty());
    // A failed run has to leave the dialog usable: both buttons on and the timer stopped.
    EXPECT_TRUE(host_.isEnabled(kUpdateButton));
    EXPECT_TRUE(host_.isEnabled(kCloseButton));
    EXPECT_TRUE(host_.timers.empty());
}

// The refusals -8 and -15 are shown with the extra box, whereas -7 and -12, where the answer
// itself is malformed or belongs to another command, go straight to the failure box. The
// "recording" case needs no fault, as the logger's own state causes the refusal.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModeSwitchRefusal,
    ::testing::Values(
        BusyCase{"nak", {{0x70, Kind::Status, 0x15, -1}}, false, -8, true},
        BusyCase{"recording", {}, true, -15, true},
        BusyCase{"other_command", {{0x70, Kind::OtherCommand, 0x72, -1}}, false, -7, false},
        BusyCase{"bad_checksum", {{0x70, Kind::BadChecksum, 0, -1}}, false, -12, false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Sequence, SuccessfulUpdateReportsOffersTheClockAndSetsIt) {
    sim::Logger& logger = addLogger(kPort);
    TimerPump pump(dialog_, host_);
    int barAtSuccessBox = -1;
    bool sawClockCommandBeforeAnswer = true;
    host_.onBox = [&](const Box& b) {
        if (b.application) barAtSuccessBox = host_.bar();
        if (b.text == LoadModelText(1007))
            sawClockCommandBeforeAnswer = sawHostCommand(logger, 0x69);
    };
    host_.answers = {Answer::Ok, Answer::Yes};
    dialog_.OnUpdate();

    EXPECT_EQ(dialog_.LastResult(), 0);
    EXPECT_TRUE(flashHoldsImage(logger));
    ASSERT_EQ(host_.boxes.size(), 2u);
    EXPECT_TRUE(host_.boxes[0].application);
    EXPECT_EQ(host_.boxes[0].text, LoadText(1004));
    EXPECT_EQ(host_.boxes[0].icon, Icon::Information);
    EXPECT_EQ(host_.boxes[1].text, LoadModelText(1007));
    EXPECT_EQ(host_.boxes[1].buttons, Buttons::YesNo);
    EXPECT_EQ(host_.boxes[1].icon, Icon::Information);
    EXPECT_FALSE(sawClockCommandBeforeAnswer);
    EXPECT_EQ(dialog_.Outcome().clock, ClockResult::Set);
    EXPECT_NE(barAtSuccessBox, 100);  // the bar fills only once the box is closed
    EXPECT_EQ(host_.bar(), 100);
    EXPECT_EQ(host_.status(), LoadText(1004));
    EXPECT_TRUE(host_.pauses.empty());

    // The buttons: Update off for the whole run, Close off while the run itself lasts.
    const std::vector<std::pair<int, bool>> enables = {
        {kUpdateButton, false}, {kCloseButton, false}, {kCloseButton, true}, {kUpdateButton, true}};
    EXPECT_EQ(host_.enables, enables);
    EXPECT_TRUE(host_.timers.empty());

    // The polls showed the stages, the bar only moved forward.
    std::vector<Text> during(host_.statuses.begin() + static_cast<long>(initStatuses_),
                             host_.statuses.end());
    const auto writing = [](const Text& t) {
        for (int p = 0; p <= 100; ++p)
            if (t == StageText(7, p).text) return true;
        return false;
    };
    EXPECT_NE(std::find_if(during.begin(), during.end(), writing), during.end());
    for (std::size_t i = 1; i < host_.bars.size(); ++i) EXPECT_GE(host_.bars[i], host_.bars[i - 1]);

    // The logger's clock now runs from the host's local time.
    unsigned int id = 0;
    unsigned short model = 0;
    ASSERT_EQ(VxKelvraCom_GetConctDevice(kPort, &id, &model), 0);
    char text[17] = {};
    int utc = 0, daylight = 0;
    ASSERT_EQ(VxKelvraCom_GetTime(id, text, 17, &utc, &daylight), 0);
    EXPECT_EQ(std::string(text, 12), "202109300941");
    EXPECT_EQ(utc, 32400);
    EXPECT_EQ(daylight, 0);
}

TEST_F(Sequence, SilentModeSwitchStillRunsTheEngine) {
    sim::Logger& logger = addLogger(kPort);
    // No answer to 0x70 is treated differently from a refusal: the run goes on to the engine and
    // can still succeed.
    logger.setAnswerFaults({{0x70, Kind::Silence, 0, -1}});
    host_.answers = {Answer::Ok, Answer::No};
    dialog_.OnUpdate();
    EXPECT_EQ(dialog_.LastResult(), 0);
    EXPECT_TRUE(flashHoldsImage(logger));
}

TEST_F(Sequence, ClockOfferAnsweredNoSendsNothing) {
    sim::Logger& logger = addLogger(kPort);
    host_.onBox = [&](const Box& b) {
        if (b.text == LoadModelText(1007)) logger.clearTranscript();
    };
    host_.answers = {Answer::Ok, Answer::No};
    dialog_.OnUpdate();
    EXPECT_EQ(dialog_.LastResult(), 0);
    EXPECT_TRUE(logger.transcript().empty());
    EXPECT_EQ(dialog_.Outcome().clock, ClockResult::Declined);
}

TEST_F(Sequence, ClockOfferGivesUpSilentlyAfterFiveAttempts) {
    sim::Logger& logger = addLogger(kPort);
    host_.onBox = [&](const Box& b) {
        if (b.text == LoadModelText(1007)) {
            logger.clearTranscript();
            logger.setAnswerFaults({{0x69, Kind::Status, 0x15, -1}});
        }
    };
    host_.answers = {Answer::Ok, Answer::Yes};
    // The Update button is enabled again while the offer waits; a click there starts nothing.
    int clicks = 0;
    host_.onPause = [&] {
        ++clicks;
        dialog_.OnUpdate();
    };
    dialog_.OnUpdate();
    EXPECT_EQ(clicks, 5);
    EXPECT_EQ(host_.pauses, std::vector<std::chrono::milliseconds>(5, 1000ms));
    EXPECT_EQ(host_.boxes.size(), 2u);  // no message after the last attempt
    int clockCommands = 0;
    for (const auto& e : logger.transcript())
        if (e.kind == sim::TranscriptEntry::Kind::HostToDevice && e.bytes.size() > 1 &&
            e.bytes[0] == 0x01 && e.bytes[1] == 0x69)
            ++clockCommands;
    EXPECT_EQ(clockCommands, 5);
    // The box stays silent, as the dialog's always was; the outcome tells the faces.
    EXPECT_TRUE(dialog_.Outcome().Succeeded());
    EXPECT_EQ(dialog_.Outcome().clock, ClockResult::Failed);
    EXPECT_EQ(dialog_.Outcome().clockCode, VXKELVRACOM_NAK);
}

// ended is the value expected in the host after OnOK; -1 is the host's initial value and means
// EndDialog was not called.
struct CloseCase {
    const char* name;
    Answer answer;
    std::vector<int> texts;  // boxes of the close command
    int ended;
};

class CloseDuringRun : public Sequence, public ::testing::WithParamInterface<CloseCase> {};

// OnOK is called from the pump, in the middle of OnUpdate. Even after Yes, when EndDialog has been
// called, the update must run to its end and leave the complete image in the flash.
TEST_P(CloseDuringRun, AsksAndNeverStopsTheRun) {
    const CloseCase& c = GetParam();
    sim::Logger& logger = addLogger(kPort);
    TimerPump pump(dialog_, host_);
    bool asked = false;
    pump.extra = [&] {
        // The pump calls this many times, so asked limits it to one close command, and Updating()
        // waits until the run has really begun.
        if (!asked && dialog_.Updating()) {
            asked = true;
            // Replaces the queue for the close boxes alone: the answer to question 1005 and, after
            // Yes, an Ok for 1006. The queue is refilled afterwards for the success box and the
            // clock offer of the run that continues.
            host_.answers = {c.answer};
            if (c.answer == Answer::Yes) host_.answers.push_back(Answer::Ok);
            dialog_.OnOK();
            EXPECT_EQ(host_.ended, c.ended);  // ended (or not) at once
            host_.answers = {Answer::Ok, Answer::No};
        }
    };
    dialog_.OnUpdate();
    // Without this the test would pass even if the pump had never been called during the run.
    ASSERT_TRUE(asked);
    EXPECT_EQ(dialog_.LastResult(), 0);
    EXPECT_TRUE(flashHoldsImage(logger));
    std::vector<Text> closeBoxes;
    // The close boxes come first in the list because they were shown before the run reached its
    // success box.
    for (std::size_t i = 0; i < c.texts.size(); ++i) closeBoxes.push_back(host_.boxes[i].text);
    std::vector<Text> expected;
    for (int id : c.texts) expected.push_back(LoadModelText(id));
    EXPECT_EQ(closeBoxes, expected);
    EXPECT_EQ(host_.ended, c.ended);
}

INSTANTIATE_TEST_SUITE_P(Cases, CloseDuringRun,
                         ::testing::Values(CloseCase{"no", Answer::No, {1005}, -1},
                                           CloseCase{"yes", Answer::Yes, {1005, 1006}, kDialogOk}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(Sequence, CloseWhenIdleEndsAtOnceWithoutAQuestion) {
    dialog_.OnOK();
    EXPECT_EQ(host_.ended, kDialogOk);
    EXPECT_TRUE(host_.boxes.empty());
}

TEST_F(Sequence, OtherTimersAreLeftToTheFace) {
    // False tells the caller that the timer is not the dialog's, and no status text may be added
    // for it.
    EXPECT_FALSE(dialog_.OnTimer(1));
    EXPECT_EQ(host_.statuses.size(), initStatuses_);
}

TEST_F(Sequence, PollsBeforeAnyRunShowTheFirstStage) {
    // The engine keeps its status per thread; a thread that never ran it has none yet.
    std::thread fresh([&] { EXPECT_TRUE(dialog_.OnTimer(kStatusTimer)); });
    // Joined before host_ is read, so the two threads never use it at the same time.
    fresh.join();
    EXPECT_EQ(host_.status(), LoadText(2000));
}

TEST_F(Sequence, VersionBoxShowsTitleAndRightsLine) {
    dialog_.OnVersionLink();
    ASSERT_EQ(host_.boxes.size(), 1u);
    EXPECT_TRUE(host_.boxes[0].application);
    EXPECT_EQ(host_.boxes[0].text, title() + u"\n\n" + kRightsNotice);
    EXPECT_EQ(host_.boxes[0].icon, Icon::Information);
}

// --- What the core tells its faces: the step that ended the run, its code, this run's log ---

TEST_F(Sequence, OutcomeNamesTheStepItsCodeAndThisRunsFlightLog) {
    // A port of this test's own: test programs share the folder of the flight logs.
    constexpr int kOwnPort = 31;
    // No logger has been added yet, so this is the plain case: nothing found and nothing busy.
    dialog_.OnUpdate();
    EXPECT_EQ(dialog_.Outcome().step, RunStep::NoLogger);
    EXPECT_FALSE(dialog_.Outcome().busy);

    sim::Logger& logger = addLogger(kOwnPort);
    addLogger(kOwnPort + 1);
    dialog_.OnUpdate();
    EXPECT_EQ(dialog_.Outcome().step, RunStep::SeveralLoggers);
    EXPECT_EQ(dialog_.Outcome().code, 2);
    // Leaves a single logger, so the next run gets past the search.
    bus_.unplug(kOwnPort + 1);

    // A busy logger: the mode switch's code, and no flight log, though an earlier run's success
    // log lies where this port's log goes.
    forgetFlightLog(kOwnPort);
    // Plants a success log as if from an earlier run. The outcome must still name no log, because
    // this run stops at the mode switch.
    std::ofstream(flightLogPath(kOwnPort)) << kelvra::test::kSuccessFlightLog;
    logger.setRecording(true);
    dialog_.OnUpdate();
    EXPECT_EQ(dialog_.Outcome().step, RunStep::ModeSwitch);
    EXPECT_EQ(dialog_.Outcome().code, -15);
    EXPECT_EQ(dialog_.Outcome().port, kOwnPort);
    EXPECT_TRUE(dialog_.Outcome().flightLog.empty());

    logger.setRecording(false);
    host_.answers = {Answer::Ok, Answer::No};
    dialog_.OnUpdate();
    EXPECT_TRUE(dialog_.Outcome().Succeeded());
    EXPECT_EQ(dialog_.Outcome().step, RunStep::Engine);
    // The same path that was withheld above is reported now, since this time the engine ran.
    EXPECT_EQ(dialog_.Outcome().flightLog, std::filesystem::path(flightLogPath(kOwnPort)));
    EXPECT_FALSE(dialog_.Outcome().cancelled);
}

TEST_F(Sequence, ALoggerHeldByAnotherProgramIsToldApartFromNone) {
    addLogger(kPort);
    platform::SerialHandle held = platform::kInvalidHandle;
    ASSERT_EQ(platform::serialOpen(kPort, {}, held), 0);
    dialog_.OnUpdate();
    platform::serialClose(held);
    EXPECT_EQ(dialog_.Outcome().step, RunStep::NoLogger);
    EXPECT_TRUE(dialog_.Outcome().busy);
    EXPECT_EQ(dialog_.Outcome().blocked, RunOutcome::Blocked::Busy);
    // Replugging cannot help: the box says the port is in use, not that nothing is attached.
    ASSERT_EQ(host_.boxes.size(), 1u);
    EXPECT_EQ(host_.boxes[0].text, LoadModelText(kPortBusyText));
    EXPECT_NE(host_.boxes[0].text, LoadModelText(kNoLoggerText));
}

// code is the result expected for this file. The kind is taken from the file's extension, and a
// file that is neither .hex nor .bin gets a code of its own.
struct FirmwareCase {
    const char* name;
    const char* file;
    std::string contents;
    int code;
};

void PrintTo(const FirmwareCase& c, std::ostream* os) { *os << c.name; }

class FirmwareCheck : public Sequence, public ::testing::WithParamInterface<FirmwareCase> {};

// A firmware the engine would refuse is refused before the logger is switched into rewrite
// mode, so the logger keeps running its firmware.
TEST_P(FirmwareCheck, RefusesBeforeTheModeSwitch) {
    const FirmwareCase& c = GetParam();
    sim::Logger& logger = addLogger(kPort);
    // Empty contents mean that no file is written, which is what the "missing" cases need.
    // "empty_bin" is picked out by name because it wants a file of zero bytes, so another case
    // with an empty file has to be added to this condition.
    if (!c.contents.empty() || std::string(c.name) == "empty_bin")
        std::ofstream(dir_.path() / c.file, std::ios::binary) << c.contents;
    dialog_.Adapter().SetFirmwareFile(dir_.path() / c.file);
    dialog_.OnUpdate();
    EXPECT_EQ(dialog_.Outcome().step, RunStep::FirmwareCheck);
    EXPECT_EQ(dialog_.Outcome().code, c.code);
    EXPECT_FALSE(dialog_.Outcome().detail.empty());
    EXPECT_EQ(dialog_.LastResult(), c.code);
    // 0x70 is the mode switch command; its absence shows that the logger was left in normal
    // operation.
    EXPECT_FALSE(sawHostCommand(logger, 0x70));
    EXPECT_TRUE(latches(logger).empty());
    ASSERT_EQ(host_.boxes.size(), 1u);
    EXPECT_EQ(host_.boxes[0].text, formatInt(LoadText(kFailureText), c.code));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FirmwareCheck,
    ::testing::Values(FirmwareCase{"empty_bin", "fw.bin", "", -15},
                      FirmwareCase{"bin_over_capacity", "fw.bin", std::string(512 * 1024 + 1, 'x'),
                                   -15},
                      FirmwareCase{"hex_without_data", "fw.hex", ":00000001FF\n", -3},
                      FirmwareCase{"hex_bad_checksum", "fw.hex", ":0100000000FE\n", -3},
                      // Cut off on a line boundary: the records convert, the end is missing.
                      FirmwareCase{"hex_without_end_of_file", "fw.hex",
                                   ":020000040000FA\r\n:0100000000FF\r\n\r\n", -3},
                      FirmwareCase{"hex_with_data_after_end_of_file", "fw.hex",
                                   ":0100000000FF\n:00000001FF\n:0100010000FE\n", -3},
                      FirmwareCase{"hex_over_capacity", "fw.hex",
                                   ":020000040008F2\n:0100000000FF\n:00000001FF\n", -15},
                      FirmwareCase{"missing_hex", "none.hex", "", -3},
                      FirmwareCase{"missing_bin", "none.bin", "", -15},
                      FirmwareCase{"neither_kind", "fw.txt", "data", -2}),
    [](const auto& p) { return std::string(p.param.name); });

// A copy cut off on a line boundary converts but lacks the rest of its image: the check names it.
// The end-of-file record counts as the last record after blank lines, comments and CR LF line
// ends, as the conversion reads them.
TEST_F(Sequence, OnlyAHexFileEndingWithItsEndOfFileRecordIsFlashed) {
    const std::string whole = engine::test::hexFileFor(image_, 16);
    ASSERT_TRUE(whole.ends_with(":00000001FF\n"));
    std::string crlf;
    for (const char c : whole) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const std::string cut = whole.substr(0, whole.rfind(":00000001FF"));
    sim::Logger& logger = addLogger(kPort);
    struct Case {
        const char* name;
        std::string text;
        bool whole;
    };
    for (const Case& c : {Case{"cut", cut, false}, Case{"cut_crlf_blank", cut + "\r\n\r\n", false},
                          Case{"crlf", crlf + "\r\n\r\n", true},
                          Case{"comment_after", whole + "\n; copied 2026-12-01\n", true}}) {
        SCOPED_TRACE(c.name);
        std::ofstream(dir_.path() / "fw.hex", std::ios::binary) << c.text;
        dialog_.Adapter().SetFirmwareFile(dir_.path() / "fw.hex");
        logger.clearTranscript();
        host_.boxes.clear();
        host_.answers = {Answer::Ok, Answer::No};
        dialog_.OnUpdate();
        if (c.whole) {
            EXPECT_TRUE(dialog_.Outcome().Succeeded());
            EXPECT_TRUE(flashHoldsImage(logger));
            continue;
        }
        EXPECT_EQ(dialog_.Outcome().step, RunStep::FirmwareCheck);
        EXPECT_EQ(dialog_.Outcome().code, -3);
        EXPECT_EQ(dialog_.Outcome().detail,
                  "the firmware file is incomplete (no end-of-file record)");
        EXPECT_FALSE(sawHostCommand(logger, 0x70));
        ASSERT_EQ(host_.boxes.size(), 1u);
        EXPECT_EQ(host_.boxes[0].text, formatInt(LoadText(kFailureText), -3));
    }
}

// Without the verify pass the logger's firmware does not start (the simulated logger tears as a
// real one does): no success, no success box, no clock offer, and the outcome says so.
TEST_F(Sequence, ARunWithoutVerifyIsNoSuccess) {
    sim::Logger& logger = addLogger(kPort);
    dialog_.Adapter().SetVerify(false);
    dialog_.OnUpdate();
    const RunOutcome& o = dialog_.Outcome();
    EXPECT_EQ(o.step, RunStep::Engine);
    EXPECT_EQ(o.code, 0);
    EXPECT_TRUE(o.verifySkipped);
    EXPECT_FALSE(o.Succeeded());
    EXPECT_TRUE(o.ProgrammedUnverified());
    EXPECT_TRUE(o.FirmwareMayBeIncomplete());
    EXPECT_EQ(o.clock, ClockResult::NotOffered);
    EXPECT_TRUE(host_.boxes.empty());
    EXPECT_TRUE(flashHoldsImage(logger));
    unsigned int id = 0;
    unsigned short model = 0;
    EXPECT_EQ(VxKelvraCom_GetConctDevice(kPort, &id, &model), VXKELVRACOM_NO_ANSWER);

    // An update with verify gives it a firmware that starts.
    dialog_.Adapter().SetVerify(true);
    host_.answers = {Answer::Ok, Answer::No};
    dialog_.OnUpdate();
    EXPECT_TRUE(dialog_.Outcome().Succeeded());
    EXPECT_FALSE(dialog_.Outcome().FirmwareMayBeIncomplete());
    EXPECT_EQ(VxKelvraCom_GetConctDevice(kPort, &id, &model), 0);
}

// A torn logger (an earlier update cut short after its erase) does not answer the mode switch; a
// cancel before the engine starts leaves its flash untouched, and it still has no firmware.
TEST_F(Sequence, ACancelAfterAnUnansweredModeSwitchLeavesATornLoggerWithoutFirmware) {
    sim::LoggerConfig config;
    config.com = kPort;
    config.startTorn = true;
    sim::Logger& logger = bus_.addLogger(config);
    TimerPump pump(dialog_, host_);
    pump.extra = [&] {
        if (sawHostCommand(logger, 0x70)) dialog_.Adapter().Cancel();
    };
    dialog_.OnUpdate();
    const RunOutcome& o = dialog_.Outcome();
    EXPECT_EQ(o.step, RunStep::Cancel);
    EXPECT_EQ(o.modeSwitchCode, KELVRAUPDATE_NO_ANSWER);
    EXPECT_TRUE(o.ModeSwitchGotNoAnswer());
    EXPECT_FALSE(o.FlashLeftErased());
    EXPECT_TRUE(o.FirmwareMayBeIncomplete());
    EXPECT_TRUE(latches(logger).empty());
}

TEST_F(Sequence, ACancelBeforeTheEngineStartsKeepsTheEngineFromStarting) {
    sim::Logger& logger = addLogger(kPort);
    const auto flashBefore = logger.flash();
    TimerPump pump(dialog_, host_);
    // Asked from the first pump on: inside the discovery or the mode switch.
    pump.extra = [&] { dialog_.Adapter().Cancel(); };
    dialog_.OnUpdate();
    EXPECT_EQ(dialog_.Outcome().step, RunStep::Cancel);
    EXPECT_TRUE(dialog_.Outcome().cancelled);
    // The cancel has a code of its own here, as no engine ran to supply one.
    EXPECT_EQ(dialog_.LastResult(), CFlashmere_Kelvra::kCancelledCode);
    EXPECT_TRUE(latches(logger).empty());  // the engine never touched the bridge
    EXPECT_EQ(logger.flash(), flashBefore);

    // The next Update command starts without the cancel.
    pump.extra = nullptr;
    // The same dialog and adapter are used again, so this shows that the cancel was not carried
    // over.
    host_.answers = {Answer::Ok, Answer::No};
    dialog_.OnUpdate();
    EXPECT_TRUE(dialog_.Outcome().Succeeded());
    EXPECT_TRUE(flashHoldsImage(logger));
}

struct EngineCancel {
    const char* name;
    int askedIn;        // the engine's stage while the cancel is asked for
    int endedIn;        // the stage the run ended in
    bool incomplete;    // the outcome says the firmware may be incomplete
    bool torn = false;  // the logger starts torn: its application does not answer the mode switch
};

class CancelInEngine : public Sequence, public ::testing::WithParamInterface<EngineCancel> {};

// A cancel while the engine runs ends it with the cancel's code. Before the erase the logger
// keeps its firmware; from the erase on the outcome says it may have none.
TEST_P(CancelInEngine, EndsTheRunAndTellsWhetherTheFirmwareSurvived) {
    const EngineCancel& c = GetParam();
    constexpr int kOwnPort = 33;
    sim::LoggerConfig config;
    config.com = kOwnPort;
    config.startTorn = c.torn;
    sim::Logger& logger = bus_.addLogger(config);
    const auto flashBefore = logger.flash();
    forgetFlightLog(kOwnPort);
    TimerPump pump(dialog_, host_);
    pump.extra = [&] {
        int stage = -1, progress = 0;
        VxBrenloUpdate_GetStatus(&stage, &progress);
        if (stage == c.askedIn) dialog_.Adapter().Cancel();
    };
    dialog_.OnUpdate();
    const RunOutcome& o = dialog_.Outcome();
    EXPECT_EQ(o.step, RunStep::Engine);
    EXPECT_EQ(o.code, -15);
    EXPECT_TRUE(o.cancelled);
    EXPECT_EQ(o.engineStage, c.endedIn);
    EXPECT_EQ(o.FirmwareMayBeIncomplete(), c.incomplete);
    EXPECT_EQ(o.ModeSwitchGotNoAnswer(), c.torn);
    const bool erased = c.incomplete && !c.torn;
    EXPECT_EQ(o.FlashLeftErased(), erased);
    EXPECT_EQ(logger.flash() == flashBefore, !erased);
    if (!erased) {
        EXPECT_TRUE(flightLog(kOwnPort).ends_with("Cancel(Before Change_BaudRate)\r\n"))
            << flightLog(kOwnPort);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CancelInEngine,
                         ::testing::Values(EngineCancel{"BeforeTheErase", 2, 3, false},
                                           EngineCancel{"WhileProgramming", 7, 7, true},
                                           EngineCancel{"TornBeforeTheErase", 2, 3, true, true}),
                         [](const auto& p) { return std::string(p.param.name); });

// Runs that end without touching the flash, or after it is whole again, leave no doubt.
TEST_F(Sequence, OnlyARunStoppedBetweenEraseAndVerifyMayLeaveTheFirmwareIncomplete) {
    struct Case {
        RunStep step;
        int code, stage;
        bool cancelled, incomplete;
        int modeSwitch = 0;  // what the mode switch answered
        bool verifySkipped = false;
    };
    for (const Case& c : {
             Case{RunStep::Engine, VXBRENLOUPDATE_OK, VXBRENLOUPDATE_STAGE_DONE, false, false},
             Case{RunStep::Engine, VXBRENLOUPDATE_ERASE_FAILED, VXBRENLOUPDATE_STAGE_ERASE, false,
                  true},
             Case{RunStep::Engine, VXBRENLOUPDATE_PROGRAM_FAILED, VXBRENLOUPDATE_STAGE_ERASE, true,
                  false},
             Case{RunStep::Engine, VXBRENLOUPDATE_VERIFY_FAILED, VXBRENLOUPDATE_STAGE_VERIFY, false,
                  true},
             Case{RunStep::Engine, VXBRENLOUPDATE_LEAVE_MODE_FAILED,
                  VXBRENLOUPDATE_STAGE_LEAVE_MODE, false, false},
             Case{RunStep::Engine, VXBRENLOUPDATE_SYNC_FAILED, VXBRENLOUPDATE_STAGE_SYNC_9600,
                  false, false},
             Case{RunStep::ModeSwitch, KELVRAUPDATE_NO_ANSWER, 0, false, false},
             Case{RunStep::Cancel, -15, 0, true, false},
             // Programmed without verify: the logger does not start its firmware.
             Case{RunStep::Engine, VXBRENLOUPDATE_OK, VXBRENLOUPDATE_STAGE_DONE, false, true, 0,
                  true},
             // No application answered the mode switch: a run ended before the erase leaves the
             // logger as it found it, perhaps without firmware; one past the verify does not.
             Case{RunStep::Cancel, -15, 0, true, true, KELVRAUPDATE_NO_ANSWER},
             Case{RunStep::Engine, VXBRENLOUPDATE_PROGRAM_FAILED, VXBRENLOUPDATE_STAGE_ERASE, true,
                  true, KELVRAUPDATE_NO_ANSWER},
             Case{RunStep::Engine, VXBRENLOUPDATE_SYNC_FAILED, VXBRENLOUPDATE_STAGE_SYNC_9600,
                  false, true, KELVRAUPDATE_NO_ANSWER},
             Case{RunStep::Engine, VXBRENLOUPDATE_LEAVE_MODE_FAILED,
                  VXBRENLOUPDATE_STAGE_LEAVE_MODE, false, false, KELVRAUPDATE_NO_ANSWER},
             Case{RunStep::Engine, VXBRENLOUPDATE_OK, VXBRENLOUPDATE_STAGE_DONE, false, false,
                  KELVRAUPDATE_NO_ANSWER},
         }) {
        RunOutcome o;
        o.step = c.step;
        o.code = c.code;
        o.engineStage = c.stage;
        o.cancelled = c.cancelled;
        o.modeSwitchCode = c.modeSwitch;
        o.verifySkipped = c.verifySkipped;
        EXPECT_EQ(o.FirmwareMayBeIncomplete(), c.incomplete)
            << "step " << static_cast<int>(c.step) << " code " << c.code << " stage " << c.stage
            << " mode switch " << c.modeSwitch << " verify skipped " << c.verifySkipped;
    }
}

}  // namespace
}  // namespace kelvra::app
