// Takes the README's pictures of the updater: the idle dialog, a run while the new firmware is
// written, and the success state, each from the real dialog against a paced simulated logger.
// Usage: flashmere-screenshots <output folder> <prefix> [resource bundle]
// (run under a display, e.g. xvfb-run; scripts/screenshots does that).
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

#include "app/catalogue.h"
#include "app/qt/brenlo_update_app.h"
#include "app/qt/brenlo_update_dlg.h"
#include "app/qt/qtext.h"
#include "app/qt/simulation.h"

namespace {

using namespace kelvra::app;

bool save(QWidget& window, const QString& path) {
    QApplication::processEvents();
    // Under a window manager the picture takes the screen around the frame, title bar included,
    // as a person sees the window; without one, the dialog's own pixels.
    const QRect frame = window.frameGeometry();
    QScreen* screen = window.screen();
    const QPixmap picture =
        screen != nullptr && frame != window.geometry()
            ? screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
            : window.grab();
    const bool ok = picture.save(path);
    std::printf("%s %s\n", ok ? "wrote" : "could not write", path.toLocal8Bit().constData());
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication qapp(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: flashmere-screenshots <folder> <prefix> [bundle]\n");
        return 2;
    }
    const QString out = args[1], prefix = args[2];
    const QString sample =
        qt::SampleFolder(QFileInfo(QCoreApplication::applicationFilePath()).absolutePath());
    if (sample.isEmpty()) {
        std::fprintf(stderr, "no sample firmware beside the program\n");
        return 1;
    }
    QTemporaryDir programDir;
    if (args.size() > 3)
        QFile::copy(args[3],
                    QDir(programDir.path()).filePath(QStringLiteral("Tessiv_UpdateRes.rcc")));

    qt::Simulation simulation;
    qt::CBrenloUpdateApp app(programDir.path());
    app.Activate();
    auto dialog = app.CreateMainDialog(sample + QStringLiteral("/flashmere"));
    if (!dialog) return 1;
    auto* status = qobject_cast<QLabel*>(dialog->Control(kStatusLine));
    bool ok = true;
    dialog->SetBoxPresenter([&](const qt::BoxRequest& box) {
        // The clock question comes once the bar is full: the success state.
        if (box.buttons == Buttons::YesNo) ok &= save(*dialog, out + "/" + prefix + "-success.png");
        return box.buttons == Buttons::YesNo ? Answer::No : Answer::Ok;
    });
    dialog->show();

    bool writing = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        // Writing, with the bar well on its way.
        const QString text = status->text();
        if (writing || !dialog->Sequence().Updating()) return;
        const QString stage7 = qt::toQString(StageText(7, 0).text).section(QLatin1Char('['), 0, 0);
        if (!text.startsWith(stage7)) return;
        if (text.section(QLatin1Char('['), 1).section(QLatin1Char('/'), 0, 0).toInt() < 30) return;
        writing = true;
        ok &= save(*dialog, out + "/" + prefix + "-writing.png");
    });
    QTimer::singleShot(500, [&] {
        ok &= save(*dialog, out + "/" + prefix + "-idle.png");
        watch.start(50);
        qobject_cast<QAbstractButton*>(dialog->Control(kUpdateButton))->click();
        watch.stop();
        QCoreApplication::quit();
    });
    qapp.exec();
    return ok && writing ? 0 : 1;
}
