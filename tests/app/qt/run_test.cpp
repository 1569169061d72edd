// Runs through the Qt dialog against simulated loggers: the mode switch's answers, the stage
// texts and bar as the widgets show them while the libraries pump the dialog's events, success
// with the clock set from the PC's clock, the clock offer's pauses, and ends asked for mid-run.
#include <QDateTime>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>
#include <chrono>
#include <csignal>

#include "VxKelvraCom.h"
#include "app/qt/stop_request.h"
#include "face_fixture.h"

namespace kelvra::app::qt::test {
namespace {

using Kind = sim::AnswerFault::Kind;

QString failure(int code) { return q(formatInt(LoadText(1003), code)); }

struct ModeSwitchCase {
    const char* name;
    std::vector<sim::AnswerFault> faults;
    std::vector<int> texts;  // catalogue texts of the boxes; 0: failure text of `code`
    int code;
};

class ModeSwitch : public Face, public ::testing::WithParamInterface<ModeSwitchCase> {};

TEST_P(ModeSwitch, AnswerDecidesWhetherTheEngineRuns) {
    const ModeSwitchCase& c = GetParam();
    sim::Logger& logger = addLogger(kPort);
    logger.setAnswerFaults(c.faults);
    open();
    click(kUpdateButton);

    std::vector<QString> expected;
    for (int id : c.texts) expected.push_back(id == 0 ? failure(c.code) : q(LoadModelText(id)));
    EXPECT_EQ(boxTexts(), expected);
    EXPECT_EQ(dialog_->Sequence().LastResult(), c.code);
    EXPECT_EQ(flashHoldsImage(logger), c.code == 0);
    EXPECT_EQ(status(), c.code == 0 ? q(LoadText(1004)) : failure(c.code));
    EXPECT_TRUE(enabled(kUpdateButton));
    EXPECT_TRUE(enabled(kCloseButton));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ModeSwitch,
    ::testing::Values(ModeSwitchCase{"busy_nak", {{0x70, Kind::Status, 0x15, -1}}, {1010, 0}, -8},
                      ModeSwitchCase{
                          "silent_goes_on", {{0x70, Kind::Silence, 0, -1}}, {1004, 1007}, 0}),
    [](const auto& p) { return std::string(p.param.name); });

// What the widgets showed at one moment of a run.
struct Seen {
    QString status;
    int bar;
    bool update, close;
};

TEST_F(Face, PacedRunShowsStagesAndBarThenOffersTheClock) {
    // Long enough at the line's speed for several one-second polls while writing and verifying.
    image_ = sampleImage(24 * 1024);
    writeFile("Tessiv.hex", engine::test::hexFileFor(image_, 32));
    sim::LoggerConfig config;
    config.com = kPort;
    config.paced = true;
    sim::Logger& logger = bus_.addLogger(config);
    open();

    std::vector<Seen> seen;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        if (!dialog_->Sequence().Updating()) return;
        const Seen now{status(), bar(), enabled(kUpdateButton), enabled(kCloseButton)};
        if (seen.empty() || seen.back().status != now.status || seen.back().bar != now.bar)
            seen.push_back(now);
    });
    sampler.start(25);
    int barAtSuccessBox = -1;
    onBox_ = [&](const BoxRequest& b) {
        if (b.application) barAtSuccessBox = bar();
    };
    answers_ = {Answer::Ok, Answer::Yes};
    click(kUpdateButton);
    sampler.stop();

    EXPECT_EQ(dialog_->Sequence().LastResult(), 0);
    EXPECT_TRUE(flashHoldsImage(logger));

    // The polls reached the widgets: stage texts, a bar that matches the shown progress and only
    // moves forward, both buttons off while the run lasted.
    int writing = 0, verifying = 0, previousBar = 0;
    for (const Seen& s : seen) {
        SCOPED_TRACE(s.status.toStdString());
        EXPECT_FALSE(s.update);
        EXPECT_FALSE(s.close);
        EXPECT_GE(s.bar, previousBar);
        previousBar = s.bar;
        for (int p = 0; p <= 100; ++p) {
            if (s.status == q(StageText(7, p).text)) {
                ++writing;
                EXPECT_EQ(s.bar, p / 2);
            } else if (s.status == q(StageText(8, p).text)) {
                ++verifying;
                EXPECT_EQ(s.bar, 50 + p / 2);
            }
        }
    }
    EXPECT_GE(writing, 1);
    EXPECT_GE(verifying, 1);

    // Success: status, the application's box over a bar not yet full, then the bar full and the
    // clock question.
    ASSERT_EQ(boxes_.size(), 2u);
    EXPECT_TRUE(boxes_[0].application);
    EXPECT_EQ(boxes_[0].text, q(LoadText(1004)));
    EXPECT_EQ(boxes_[0].caption, ApplicationName());
    EXPECT_EQ(boxes_[0].icon, app::Icon::Information);
    EXPECT_NE(barAtSuccessBox, 100);
    EXPECT_EQ(boxes_[1].text, q(LoadModelText(1007)));
    EXPECT_EQ(boxes_[1].buttons, Buttons::YesNo);
    EXPECT_EQ(boxes_[1].icon, app::Icon::Information);
    EXPECT_EQ(bar(), 100);
    EXPECT_EQ(status(), q(LoadText(1004)));

    // Yes set the logger's clock to this PC's local time.
    unsigned int id = 0;
    unsigned short model = 0;
    ASSERT_EQ(VxKelvraCom_GetConctDevice(kPort, &id, &model), 0);
    char text[17] = {};
    int utc = 0, daylight = 0;
    ASSERT_EQ(VxKelvraCom_GetTime(id, text, 17, &utc, &daylight), 0);
    const QDateTime set =
        QDateTime::fromString(QString::fromLatin1(text, 14), QStringLiteral("yyyyMMddHHmmss"));
    ASSERT_TRUE(set.isValid()) << text;
    EXPECT_LE(std::abs(set.secsTo(QDateTime::currentDateTime())), 120) << text;
    EXPECT_EQ(utc + daylight, QDateTime::currentDateTime().offsetFromUtc());
}

TEST_F(Face, ClockOfferGivesUpAfterFivePausesThatKeepTheWindowAlive) {
    sim::Logger& logger = addLogger(kPort);
    open();
    QElapsedTimer offer;
    onBox_ = [&](const BoxRequest& b) {
        if (b.text == q(LoadModelText(1007))) {
            logger.setAnswerFaults({{0x69, Kind::Status, 0x15, -1}});
            offer.start();
        }
    };
    int ticks = 0;
    QTimer alive;
    QObject::connect(&alive, &QTimer::timeout, [&] { ticks += offer.isValid() ? 1 : 0; });
    alive.start(100);
    answers_ = {Answer::Ok, Answer::Yes};
    click(kUpdateButton);
    alive.stop();

    EXPECT_EQ(dialog_->Sequence().LastResult(), 0);
    EXPECT_EQ(boxes_.size(), 2u);  // nothing after the last attempt
    ASSERT_TRUE(offer.isValid());
    EXPECT_GE(offer.elapsed(), 5 * 1000);
    EXPECT_GE(ticks, 10);  // the dialog's events ran during the pauses
}

struct MidRunCase {
    const char* name;
    bool escape;                  // Escape, else the close command (the dialog's OK)
    std::vector<Answer> answers;  // of the close command's boxes
    std::vector<int> texts;       // the boxes it shows
    int result;                   // the dialog's end; 0: it stays
};

class EndDuringRun : public Face, public ::testing::WithParamInterface<MidRunCase> {};

TEST_P(EndDuringRun, NeverStopsTheRunAndEndsOnlyAfterIt) {
    const MidRunCase& c = GetParam();
    sim::Logger& logger = addLogger(kPort);
    CBrenloUpdateDlg& dlg = open();
    bool acted = false, visibleAfterAct = false;
    QTimer trigger;
    QObject::connect(&trigger, &QTimer::timeout, [&] {
        if (acted || !dlg.Sequence().Updating()) return;
        acted = true;
        answers_.assign(c.answers.begin(), c.answers.end());
        if (c.escape) {
            QTest::keyClick(&dlg, Qt::Key_Escape);
        } else {
            dlg.Sequence().OnOK();
        }
        visibleAfterAct = dlg.isVisible();
        answers_ = {Answer::Ok, Answer::No};  // success box, clock offer
    });
    trigger.start(5);
    click(kUpdateButton);
    trigger.stop();

    ASSERT_TRUE(acted);
    EXPECT_TRUE(visibleAfterAct);
    EXPECT_EQ(dlg.Sequence().LastResult(), 0);
    EXPECT_TRUE(flashHoldsImage(logger));
    std::vector<QString> expected;
    for (int id : c.texts) expected.push_back(q(LoadModelText(id)));
    expected.push_back(q(LoadText(1004)));
    expected.push_back(q(LoadModelText(1007)));
    EXPECT_EQ(boxTexts(), expected);  // the result and the offer still came
    EXPECT_EQ(dlg.isVisible(), c.result == 0);
    if (c.result != 0) {
        EXPECT_EQ(dlg.result(), c.result);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EndDuringRun,
    ::testing::Values(MidRunCase{"close_answered_no", false, {Answer::No}, {1005}, 0},
                      MidRunCase{
                          "close_answered_yes", false, {Answer::Yes, Answer::Ok}, {1005, 1006}, 1},
                      MidRunCase{"escape_asks_nothing", true, {}, {}, 2}),
    [](const auto& p) { return std::string(p.param.name); });

// A signal that ends the session (SIGTERM at shutdown, SIGHUP from a closed terminal, Ctrl-C)
// while the dialog is open.
struct StopCase {
    const char* name;
    int signal;
    int stage;  // the engine's stage to send it in; -1: before any run
    int code;   // the engine's result of the cancelled run
};

class StopSignals : public Face {
protected:
    void SetUp() override {
        Face::SetUp();
        InstallStopSignals();
    }
    void TearDown() override {
        for (int s : {SIGINT, SIGTERM, SIGHUP}) std::signal(s, SIG_DFL);
        TakeStopRequest();
        Face::TearDown();
    }
};

class StopSignal : public StopSignals, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopSignal, CancelsTheRunSafelyAndEndsTheDialog) {
    const StopCase& c = GetParam();
    image_ = sampleImage(24 * 1024);
    writeFile("Tessiv.hex", engine::test::hexFileFor(image_, 32));
    sim::LoggerConfig config;
    config.com = kPort;
    config.paced = true;
    sim::Logger& logger = bus_.addLogger(config);
    CBrenloUpdateDlg& dlg = open();

    if (c.stage < 0) {
        std::raise(c.signal);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !dlg.isVisible(); }, 5000));
        EXPECT_EQ(dlg.result(), 2);
        EXPECT_TRUE(boxes_.empty());
        return;
    }
    bool sent = false;
    QTimer trigger;
    QObject::connect(&trigger, &QTimer::timeout, [&] {
        int stage = 0, progress = 0;
        dlg.Sequence().Adapter().GetStatus(&stage, &progress);
        if (sent || !dlg.Sequence().Updating() || stage != c.stage) return;
        sent = true;
        std::raise(c.signal);
    });
    trigger.start(5);
    click(kUpdateButton);
    trigger.stop();

    ASSERT_TRUE(sent);
    // The engine stopped at its next safe point, as a cancel makes it; no box waited for a
    // person (the failure went to the terminal), and the dialog is over.
    EXPECT_EQ(dlg.Sequence().LastResult(), c.code);
    EXPECT_TRUE(dlg.Sequence().Outcome().cancelled);
    EXPECT_EQ(flashHoldsImage(logger), c.stage == 8);  // a verify reads only
    EXPECT_TRUE(boxes_.empty());
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), 2);
}

INSTANTIATE_TEST_SUITE_P(Cases, StopSignal,
                         ::testing::Values(StopCase{"hangup_when_idle", SIGHUP, -1, 0},
                                           StopCase{"term_while_writing", SIGTERM, 7, -15},
                                           StopCase{"interrupt_while_verifying", SIGINT, 8, -16}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(StopSignals, AnOpenBoxIsDismissedAndTheDialogEnds) {
    CBrenloUpdateDlg& dlg = open();
    dlg.SetBoxPresenter({});  // the real QMessageBox, which waits for a person
    bool boxSeen = false, boxLeftOpen = false;
    QTimer trigger;
    QObject::connect(&trigger, &QTimer::timeout, [&] {
        if (boxSeen || qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) == nullptr)
            return;
        boxSeen = true;
        std::raise(SIGTERM);
        // A box the stop left open would wait for ever: it is closed here, and counted.
        QTimer::singleShot(3000, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                boxLeftOpen = true;
                box->reject();
            }
        });
    });
    trigger.start(20);
    emit control<QLabel>(kVersionLink)->linkActivated(QStringLiteral("link"));
    trigger.stop();
    ASSERT_TRUE(boxSeen);
    EXPECT_FALSE(boxLeftOpen);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !dlg.isVisible(); }, 5000));
    EXPECT_EQ(dlg.result(), 2);
}

}  // namespace
}  // namespace kelvra::app::qt::test
