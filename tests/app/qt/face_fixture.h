// The Qt dialog built as the program builds it (application object, active module, dialog 102),
// over a temporary program folder, with message boxes answered and recorded by a presenter.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QProgressBar>
#include <QString>
#include <QTest>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

#include "app/catalogue.h"
#include "app/qt/brenlo_update_app.h"
#include "app/qt/brenlo_update_dlg.h"
#include "app/qt/qtext.h"
#include "sim/sim.h"
#include "tests/common/flight_log.h"
#include "tests/common/scoped.h"
#include "tests/engine/test_util.h"

namespace kelvra::app::qt::test {

namespace fs = std::filesystem;

inline QString q(const Text& text) { return toQString(text); }

// A sample image, small enough for quick runs.
inline std::vector<std::uint8_t> sampleImage(std::size_t size = 6000) {
    std::vector<std::uint8_t> image(size);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return image;
}

class Face : public ::testing::Test, protected kelvra::test::FlightLogs {
protected:
    static constexpr int kPort = 4;

    void SetUp() override {
        forgetFlightLog(kPort);
        forgetFlightLog(kPort + 1);
        bus_.exportEnv();
        writeFile("Tessiv.hex", engine::test::hexFileFor(image_, 16));
        writeFile("UpDateMng.txt", "#F# 1.07\n");
    }
    void TearDown() override {
        dialog_.reset();
        app_.reset();
    }

    void writeFile(const std::string& name, const std::string& contents) {
        std::ofstream(dir_.path() / name, std::ios::binary) << contents;
    }
    QString folder() const { return QString::fromStdString(dir_.str()); }

    // The application object over the temporary folder and its main dialog, shown.
    CBrenloUpdateDlg& open() {
        app_ = std::make_unique<CBrenloUpdateApp>(folder());
        app_->Activate();
        dialog_ = app_->CreateMainDialog(folder() + QStringLiteral("/flashmere"));
        EXPECT_NE(dialog_, nullptr);
        dialog_->SetBoxPresenter([this](const BoxRequest& box) { return present(box); });
        dialog_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog_.get()));
        return *dialog_;
    }

    sim::Logger& addLogger(int com) {
        sim::LoggerConfig config;
        config.com = com;
        return bus_.addLogger(config);
    }

    template <typename W>
    W* control(int id) const {
        auto* w = qobject_cast<W*>(dialog_->Control(id));
        EXPECT_NE(w, nullptr) << "control " << id;
        return w;
    }
    QString status() const { return control<QLabel>(kStatusLine)->text(); }
    int bar() const { return control<QProgressBar>(kProgressBar)->value(); }
    bool enabled(int id) const { return dialog_->Control(id)->isEnabled(); }
    void click(int id) { QTest::mouseClick(control<QAbstractButton>(id), Qt::LeftButton); }
    std::vector<QString> boxTexts() const {
        std::vector<QString> texts;
        for (const BoxRequest& b : boxes_) texts.push_back(b.text);
        return texts;
    }
    bool flashHoldsImage(const sim::Logger& logger) const {
        const auto flash = logger.flash();
        return flash.size() >= image_.size() &&
               std::equal(image_.begin(), image_.end(), flash.begin());
    }

    kelvra::test::TempDir dir_{"app-qt"};
    sim::VirtualBus bus_;
    std::vector<std::uint8_t> image_ = sampleImage();
    std::unique_ptr<CBrenloUpdateApp> app_;
    std::unique_ptr<CBrenloUpdateDlg> dialog_;

    // Answers for the boxes in order; without one a box gets Ok or No.
    std::deque<Answer> answers_;
    // Runs inside every box before it is answered, with the state it shows over.
    std::function<void(const BoxRequest&)> onBox_;
    std::vector<BoxRequest> boxes_;

private:
    Answer present(const BoxRequest& box) {
        boxes_.push_back(box);
        if (onBox_) onBox_(box);
        if (!answers_.empty()) {
            const Answer a = answers_.front();
            answers_.pop_front();
            return a;
        }
        return box.buttons == Buttons::Ok ? Answer::Ok : Answer::No;
    }
};

}  // namespace kelvra::app::qt::test
