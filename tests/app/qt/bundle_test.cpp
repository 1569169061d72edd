// Resource bundles beside the program (the English one, one without the dialog, files that are
// not bundles, a script that does not read) and the program itself: its options, and its end
// without a window when the bundle holds no dialog.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <string_view>

#include "app/builtin_resources.h"
#include "app/bundle_check.h"
#include "face_fixture.h"
#include "tests/common/process.h"

namespace kelvra::app::qt::test {
namespace {

void copyFile(const QString& from, const QString& to) {
    QFile::remove(to);
    ASSERT_TRUE(QFile::copy(from, to)) << from.toStdString();
}

class Bundle : public Face {
protected:
    QString bundle() const { return folder() + QStringLiteral("/Tessiv_UpdateRes.rcc"); }
    void placeBundle(const char* path) { copyFile(QString::fromUtf8(path), bundle()); }
};

TEST_F(Bundle, EnglishBundleBesideTheProgramGivesAnEnglishUpdater) {
    placeBundle(KELVRA_EN_BUNDLE);
    CBrenloUpdateDlg& dlg = open();
    ASSERT_TRUE(app_->HasResourceBundle());
    EXPECT_TRUE(app_->BundleProblem().isEmpty());
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Tessiv Firmware Update(1.07)"));
    EXPECT_EQ(control<QAbstractButton>(kUpdateButton)->text(), QStringLiteral("Update"));
    EXPECT_EQ(control<QAbstractButton>(kCloseButton)->text(), QStringLiteral("Close"));
    EXPECT_EQ(status(),
              QStringLiteral("Connect only one Tessiv by USB, then press the [Update] button."));
    EXPECT_EQ(dlg.font().families().first(), QStringLiteral("Segoe UI"));
    EXPECT_FALSE(dlg.DialogIcon().isNull());  // ../icon/flashmere.ico inside the bundle

    // Every text now comes from the bundle, the model name filled in everywhere.
    EXPECT_EQ(q(LoadModelText(1000)),
              QStringLiteral("No Tessiv is connected to this computer. Connect the Tessiv to the "
                             "computer by USB."));
    EXPECT_EQ(q(LoadModelText(1003)), QStringLiteral("Update failed (%d)"));
    click(kUpdateButton);  // no logger
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, q(LoadModelText(1000)));
    EXPECT_EQ(boxes_[0].caption, dlg.windowTitle());
}

TEST_F(Bundle, WithoutTheDialogNothingFallsBack) {
    placeBundle(KELVRA_NODIALOG_BUNDLE);
    CBrenloUpdateApp app(folder());
    ASSERT_TRUE(app.HasResourceBundle());
    app.Activate();
    EXPECT_EQ(app.CreateMainDialog(folder() + QStringLiteral("/flashmere")), nullptr);
    EXPECT_TRUE(app.LoadIcon(kIconId).isNull());
    EXPECT_EQ(q(LoadModelText(500)), QStringLiteral("Tessiv bundle title"));
    EXPECT_EQ(q(LoadModelText(1000)), QStringLiteral("No Tessiv here, really no Tessiv."));
    EXPECT_TRUE(LoadText(1004).empty());  // the program's own text is not consulted
}

TEST_F(Bundle, ScriptThatDoesNotReadLeavesAnEmptyModule) {
    placeBundle(KELVRA_MALFORMED_BUNDLE);
    CBrenloUpdateApp app(folder());
    ASSERT_TRUE(app.HasResourceBundle());
    EXPECT_TRUE(app.BundleProblem().contains(QStringLiteral("Flashmere.rc: line ")))
        << app.BundleProblem().toStdString();
    app.Activate();
    EXPECT_EQ(app.CreateMainDialog(folder()), nullptr);
    EXPECT_TRUE(LoadText(500).empty());
}

TEST_F(Bundle, FileThatIsNoBundleCountsAsMissing) {
    writeFile("Tessiv_UpdateRes.rcc", "not a resource bundle");
    CBrenloUpdateDlg& dlg = open();
    EXPECT_FALSE(app_->HasResourceBundle());
    EXPECT_EQ(dlg.windowTitle(), q(LoadModelText(500)) + QStringLiteral("(1.07)"));
    EXPECT_EQ(control<QAbstractButton>(kUpdateButton)->text(),
              q(BuiltinResources().dialog(kMainDialogId)->control(kUpdateButton)->text));
}

// The program itself, copied into the temporary folder so that a bundle can lie beside it.
class Program : public Bundle {
protected:
    struct Run {
        int exitCode = -1;
        QString out, err;
    };
    Run run(const QStringList& args) {
        const QString program = folder() + QStringLiteral("/flashmere");
        if (!QFile::exists(program)) {
            copyFile(QString::fromUtf8(KELVRA_FLASHMERE), program);
            QFile::setPermissions(program, QFile::permissions(program) | QFile::ExeOwner);
        }
        std::vector<std::string> words;
        for (const QString& a : args) words.push_back(a.toStdString());
        // The copy is away from the libraries it was built beside.
        const kelvra::test::ProcessResult r = kelvra::test::run(
            {.program = program.toStdString(),
             .args = words,
             .env = {{"QT_QPA_PLATFORM", "offscreen"},
                     {"LD_LIBRARY_PATH",
                      QFileInfo(QString::fromUtf8(KELVRA_FLASHMERE)).absolutePath().toStdString()}},
             .limit = std::chrono::seconds(60)});
        EXPECT_FALSE(r.timedOut) << r.describe();
        return {r.exit, QString::fromLocal8Bit(r.out), QString::fromLocal8Bit(r.err)};
    }
};

TEST_F(Program, VersionHelpAndUnknownOptions) {
    const Run version = run({QStringLiteral("--version")});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, QStringLiteral("flashmere 1.0.0.1\n"));
    const Run help = run({QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    for (const char* option : {"--simulate", "--help", "--version"})
        EXPECT_TRUE(help.out.contains(QString::fromLatin1(option))) << option;
    const Run unknown = run({QStringLiteral("--frobnicate")});
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_TRUE(unknown.err.contains(QStringLiteral("--frobnicate")));
}

TEST_F(Program, BundleWithoutTheDialogEndsWithoutAWindow) {
    placeBundle(KELVRA_NODIALOG_BUNDLE);
    const Run r = run({});  // with a dialog, this would wait for a person and time out
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("no dialog 102"))) << r.err.toStdString();
}

// A closed output (a pipe whose reader has gone, a launcher that closed it) never ends the
// program: --simulate writes a line at its start and one at its end, and the simulated bus still
// goes when the program is asked to stop.
TEST(ProgramOutput, AClosedOutputNeverEndsItAndItsBusGoes) {
    kelvra::test::TempDir tmp("app-qt-out");
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    ::close(out[0]);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(out[1], 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("TMPDIR", tmp.str().c_str(), 1);
        ::unsetenv("XDG_RUNTIME_DIR");
        ::execl(KELVRA_FLASHMERE, KELVRA_FLASHMERE, "--simulate", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    const auto busLeft = [&] {
        for (const auto& e : fs::directory_iterator(tmp.path()))
            if (e.path().filename().string().rfind("kelvra-vbus-", 0) == 0) return true;
        return false;
    };
    // The bus is there once the program has started its logger (and written its first line).
    QElapsedTimer waited;
    waited.start();
    int status = 0;
    pid_t ended = 0;
    while (!busLeft() && (ended = ::waitpid(child, &status, WNOHANG)) == 0 &&
           waited.elapsed() < 30000)
        ::usleep(20000);
    if (ended == 0) {
        ::usleep(200000);
        ::kill(child, SIGTERM);
        ended = ::waitpid(child, &status, 0);
    }
    ASSERT_EQ(ended, child);
    EXPECT_TRUE(WIFEXITED(status))
        << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
    EXPECT_FALSE(busLeft());
}

// Qt trusts a bundle's inner offsets: a damaged bundle is checked first and counts as missing,
// and none of these makes the program crash (each case loads, shows its texts and icon, ends).
TEST_F(Bundle, ADamagedBundleCountsAsMissingAndNeverCrashes) {
    QFile english(QString::fromUtf8(KELVRA_EN_BUNDLE));
    ASSERT_TRUE(english.open(QIODevice::ReadOnly));
    const QByteArray good = english.readAll();
    ASSERT_TRUE(BundleStructureSound(std::string_view(good.constData(), good.size())));
    std::mt19937 random(20261217);
    std::vector<QByteArray> damaged;
    for (int round = 0; round < 60; ++round) {
        QByteArray bad = good;
        // One byte in a hundred flipped, as a failing disk or a careless edit leaves it.
        for (qsizetype i = 0; i < bad.size() / 100; ++i) {
            const auto at = static_cast<qsizetype>(random() % static_cast<unsigned>(bad.size()));
            bad[at] = static_cast<char>(bad[at] ^ (1 << (random() % 8)));
        }
        damaged.push_back(bad);
    }
    for (const qsizetype length : {qsizetype{0}, qsizetype{3}, qsizetype{19}, qsizetype{24},
                                   good.size() / 2, good.size() - 1})
        damaged.push_back(good.left(length));
    int refused = 0;
    for (const QByteArray& bad : damaged) {
        QFile out(bundle());
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(bad);
        out.close();
        CBrenloUpdateApp app(folder());
        app.Activate();
        if (!app.HasResourceBundle()) ++refused;
        (void)app.LoadIcon(kIconId);
        (void)LoadModelText(1000);
        setResourceModule(nullptr);
    }
    EXPECT_GT(refused, 6);  // at least the cut ones
}

}  // namespace
}  // namespace kelvra::app::qt::test
