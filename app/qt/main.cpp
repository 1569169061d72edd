// flashmere: the Tessiv firmware updater's dialog program.
#include <QApplication>
#include <QFileInfo>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "app/builtin_resources.h"
#include "app/qt/brenlo_update_app.h"
#include "app/qt/brenlo_update_dlg.h"
#include "app/qt/language.h"
#include "app/qt/simulation.h"
#include "app/qt/stop_request.h"
#include "app/run_record.h"
#include "history/recorder.h"

namespace {

using namespace kelvra::app;

constexpr char kUsage[] =
    "Usage: flashmere [--simulate] [--lang en|ja]\n"
    "\n"
    "Updates the firmware of the one Tessiv data logger attached by USB with the file\n"
    "Tessiv.hex beside this program; UpDateMng.txt beside it names the firmware version.\n"
    "Tessiv_UpdateRes.rcc beside it, when present, replaces the dialog, texts and icon.\n"
    "Otherwise the language comes from --lang, else from the locale (LANGUAGE, LC_ALL,\n"
    "LC_MESSAGES, LANG): an installed bundle of that language (share/flashmere/en/ holds\n"
    "the English one), else the program's own Japanese texts.\n"
    "\n"
    "Options:\n"
    "  --simulate   try it without a logger: one simulated logger and the sample firmware\n"
    "  --lang L     the texts' language: en (English) or ja (Japanese)\n"
    "  -h, --help   show this text\n"
    "  -v, --version  show the program's version\n"
    "\n"
    "Qt's own options (-platform offscreen, ...) are accepted as well.\n";

// The program's version, from its version information.
std::string versionText() {
    // Read from the built-in module, so a resource bundle beside the program cannot change the
    // reported version.
    const auto& version = BuiltinResources().version;
    if (!version || version->fileVersion.empty()) return "unknown";
    std::string text;
    // The dot goes in only once text holds something, so parts 1, 2, 0 give "1.2.0" without a
    // leading dot.
    for (int part : version->fileVersion) text += (text.empty() ? "" : ".") + std::to_string(part);
    return text;
}

// The simulated logger of --simulate. Held beyond main's frame so that an exit on the spot (Qt's,
// when the display goes away) still removes its bus.
std::unique_ptr<qt::Simulation> g_simulation;
// The update history's recorder, for the same reason.
std::unique_ptr<kelvra::history::Recorder> g_history;

// An exit while the engine runs: the window is gone, so the terminal is told.
void sayIfEndedMidRun() {
    if (qt::UpdateInProgress())
        std::fputs(
            "flashmere: the program ended during an update; until an update runs to its "
            "end the logger may have no firmware to run: start the update again\n",
            stderr);
}

}  // namespace

int main(int argc, char** argv) {
    // These two need no display, so they are answered before Qt looks for one.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "-v") == 0) {
            std::printf("flashmere %s\n", versionText().c_str());
            return 0;
        }
    }

    QApplication app(argc, argv);
    // From here on a signal asks for a safe stop: the dialog ends (a run cancelled where it
    // safely can) and the simulated logger's bus is removed on the way out.
    qt::InstallStopSignals();
#ifdef SIGPIPE
    // A closed output (its reader gone) fails the write, and the program goes on.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    std::atexit(sayIfEndedMidRun);
    bool simulate = false;
    QString lang;
    const QStringList args = QCoreApplication::arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--simulate")) {
            simulate = true;
        } else if (args[i] == QLatin1String("--lang") ||
                   args[i].startsWith(QLatin1String("--lang="))) {
            const bool joined = args[i].size() > 6;
            if (!joined && i + 1 == args.size())
                lang = QStringLiteral("(nothing)");
            else
                lang = joined ? args[i].mid(7) : args[++i];
            if (lang != QLatin1String("en") && lang != QLatin1String("ja")) {
                std::fprintf(stderr,
                             "flashmere: --lang takes en or ja, not %s\nTry 'flashmere --help'.\n",
                             lang.toLocal8Bit().constData());
                return 2;
            }
        } else {
            std::fprintf(stderr, "flashmere: unknown option %s\nTry 'flashmere --help'.\n",
                         args[i].toLocal8Bit().constData());
            return 2;
        }
    }

    const QString programFolder = QFileInfo(QCoreApplication::applicationFilePath()).absolutePath();
    QString programPath = QCoreApplication::applicationFilePath();
    std::unique_ptr<qt::Simulation>& simulation = g_simulation;
    if (simulate) {
        const QString sample = qt::SampleFolder(programFolder);
        if (sample.isEmpty()) {
            std::fprintf(stderr,
                         "flashmere: no sample firmware (flashmere-sample/Tessiv.hex) "
                         "beside the program\n");
            return 1;
        }
        try {
            simulation = std::make_unique<qt::Simulation>();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "flashmere: cannot start the simulated logger: %s\n", e.what());
            return 1;
        }
        // The firmware and version files come from the sample folder; the resource bundle
        // still from beside the program.
        programPath = sample + QStringLiteral("/flashmere");
        std::printf("Simulated Tessiv logger on COM%d (virtual bus %s), firmware %s/Tessiv.hex\n",
                    qt::kSimulatedPort, simulation->BusFolder().toLocal8Bit().constData(),
                    sample.toLocal8Bit().constData());
        std::fflush(stdout);
    }

    // Every update leaves a record in the update history; one that cannot be written is told
    // here and changes nothing else. Held in a global, as the simulation is, so that an exit on
    // the spot leaves nothing unaccounted for.
    g_history = std::make_unique<kelvra::history::Recorder>(
        "flashmere", kelvra::history::configuredLocation(), [](const std::string& problem) {
            std::fprintf(stderr, "flashmere: history: %s\n", problem.c_str());
        });
    SetRunRecorder(g_history.get());
    const qt::BundleChoice language = qt::ChooseBundle(programFolder, lang, qt::LocaleLanguages());
    if (!language.note.isEmpty())
        std::fprintf(stderr, "flashmere: %s\n", language.note.toLocal8Bit().constData());
    qt::CBrenloUpdateApp theApp(language);
    const int result = theApp.InitInstance(programPath);
    if (simulation) {
        // What a person cannot see in the window: whether the update reached the flash.
        const QString check = simulation->FlashCheck(QFileInfo(programPath).absolutePath() +
                                                     QStringLiteral("/Tessiv.hex"));
        if (!check.isEmpty())
            std::printf("Simulated logger's flash %s.\n", check.toLocal8Bit().constData());
    }
    SetRunRecorder(nullptr);
    simulation.reset();
    return result;
}
