// A 64 KiB update with verify through the real Qt dialog into a paced simulated logger, while a
// 10 ms timer in the dialog's thread records how late each of its ticks fires. A window whose
// thread is blocked in a wait that runs no event pump shows up as a late tick.
//
// Usage: app_gui_latency_bench [KiB]   (default 64; QT_QPA_PLATFORM=offscreen for no display)
// Last line: gui_tick_late_p99_ms=<n> gui_tick_late_max_ms=<n>
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <vector>

#include "app/qt/brenlo_update_app.h"
#include "app/qt/brenlo_update_dlg.h"
#include "engine/hex_write.h"
#include "platform/system.h"
#include "sim/sim.h"

namespace {

using namespace kelvra;
using namespace kelvra::app;

// Used twice: as the interval asked of the timer and as the amount taken off each measured gap.
// Both uses must keep the same value, or punctual ticks would count as late.
constexpr int kTickMs = 10;
constexpr int kPort = 1;

void writeHex(const std::string& path, std::size_t size) {
    std::mt19937 rng(7);
    std::vector<std::uint8_t> image(size);
    for (auto& b : image) b = static_cast<std::uint8_t>(rng() % 255);
    std::ofstream(path, std::ios::binary)
        << engine::HexText(image, {.perRecord = 32, .lineEnd = engine::HexLineEnd::Lf});
}

// Nearest rank, with p from 0 to 1. For five values and p = 0.5 the index is 0.5 * 4 + 0.5 = 2.5,
// cut to 2, the median. The vector is taken by value because it is sorted here, while the caller's
// stays in tick order.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before the QApplication, which picks its platform plugin when constructed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    const std::size_t kib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;

    sim::VirtualBus bus;
    bus.exportEnv();
    sim::LoggerConfig config;
    config.com = kPort;
    config.paced = true;
    bus.addLogger(config);

    QTemporaryDir dir;
    writeHex(QDir(dir.path()).filePath(QStringLiteral("Tessiv.hex")).toStdString(), kib * 1024);
    std::ofstream(QDir(dir.path()).filePath(QStringLiteral("UpDateMng.txt")).toStdString())
        << "#F# bench\n";

    qt::CBrenloUpdateApp app(dir.path());
    app.Activate();
    auto dialog = app.CreateMainDialog(dir.path() + QStringLiteral("/flashmere"));
    // The success box is answered at once and the clock offer declined: the run is measured.
    dialog->SetBoxPresenter([](const qt::BoxRequest& b) {
        return b.buttons == Buttons::YesNo ? Answer::No : Answer::Ok;
    });
    dialog->show();

    std::vector<double> late;
    double worst = 0;
    QString worstStage;  // the status line when the latest tick came
    auto* status = qobject_cast<QLabel*>(dialog->Control(kStatusLine));
    QElapsedTimer clock;
    // -1 marks that no tick has come yet: the first one has no predecessor to measure from and
    // just sets the base.
    qint64 last = -1;
    QTimer tick;
    // Qt's default coarse timer may stray by 5 percent of its interval, which would show up here
    // as lateness.
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (last >= 0 && dialog->Sequence().Updating()) {
            // A gap of 14.2 ms counts as 4.2 ms late; a tick that comes early counts as 0.
            late.push_back(std::max(0.0, static_cast<double>(now - last) / 1e6 - kTickMs));
            if (late.back() > worst) {
                worst = late.back();
                worstStage = status->text();
            }
        }
        last = now;
    });

    QElapsedTimer run;
    QTimer::singleShot(200, [&] {
        clock.start();
        tick.start(kTickMs);
        run.start();
        // All that is measured happens inside click(): the timer starts before it and stops as
        // soon as it returns, so the ticks recorded are those fired by event processing within the
        // click.
        qobject_cast<QAbstractButton*>(dialog->Control(kUpdateButton))->click();
        tick.stop();
        QCoreApplication::quit();
    });
    qapp.exec();

    const int result = dialog->Sequence().LastResult();
    // Removed before the result is looked at, so that a failed run does not leave it behind
    // either.
    std::remove(
        (platform::hostProgramDir() + "/FlightMsg_" + std::to_string(kPort) + ".txt").c_str());
    if (result != 0) {
        std::fprintf(stderr, "update failed: %d\n", result);
        return 1;
    }
    std::printf("image %zu KiB with verify, run %.1f s, %zu ticks of %d ms, late p50 %.1f ms\n",
                kib, static_cast<double>(run.elapsed()) / 1000.0, late.size(), kTickMs,
                percentile(late, 0.5));
    std::printf("latest tick during: %s\n", worstStage.toLocal8Bit().constData());
    // max_element on an empty vector gives end(), which must not be read; percentile handles the
    // empty case itself.
    std::printf("gui_tick_late_p99_ms=%.1f gui_tick_late_max_ms=%.1f\n", percentile(late, 0.99),
                late.empty() ? 0.0 : *std::max_element(late.begin(), late.end()));
    return 0;
}
