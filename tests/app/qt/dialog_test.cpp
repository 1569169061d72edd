// The Qt dialog itself: widgets from template 102 in dialog units, the font chain, the window's
// frame, the close command, Escape, the version box in a real QMessageBox, the minimised icon and
// the icon file's images.
#include <QApplication>
#include <QFile>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtEndian>
#include <sys/stat.h>
#include <set>

#include "app/builtin_resources.h"
#include "face_fixture.h"

namespace kelvra::app::qt::test {
namespace {

// The expected geometry is worked out again from the built-in template and compared with the live
// widgets, so a change of template needs no new numbers here.
TEST_F(Face, ControlsFollowTheTemplateInDialogUnits) {
    CBrenloUpdateDlg& dlg = open();
    const DialogTemplate& tpl = *BuiltinResources().dialog(kMainDialogId);
    // The units come from the font the dialog really ended up with. Pixel sizes therefore differ
    // from machine to machine, and fixed numbers would fail wherever another family of the chain
    // is used.
    const DialogUnits units = DialogUnits::Of(dlg.font());
    EXPECT_EQ(dlg.size(), QSize(units.toX(tpl.cx), units.toY(tpl.cy)));
    for (const ControlTemplate& c : tpl.controls) {
        // The checks below do not name the control, so the trace adds its id to any failure.
        SCOPED_TRACE(c.id);
        QWidget* w = dlg.Control(c.id);
        ASSERT_NE(w, nullptr);
        const QRect box = units.toPixels(c.x, c.y, c.cx, c.cy);
        if (c.id != kVersionLink) {
            EXPECT_EQ(w->geometry(), box);
        } else {
            // The link keeps its place and right edge, and shows its whole text.
            EXPECT_EQ(w->geometry().right(), box.right());
            EXPECT_EQ(w->geometry().top(), box.top());
            EXPECT_EQ(w->geometry().height(), box.height());
            // With the right edge fixed, any extra width goes to the left. The link is never
            // narrower than its template box, even when its text would fit in less.
            EXPECT_GE(w->width(), std::max(box.width(), w->sizeHint().width()));
        }
    }
    EXPECT_EQ(control<QPushButton>(kUpdateButton)->text(), q(tpl.control(kUpdateButton)->text));
    // The default push button, while no other push button has the focus.
    dlg.Control(kVersionLink)->setFocus();
    EXPECT_TRUE(control<QPushButton>(kCloseButton)->isDefault());
    EXPECT_FALSE(control<QPushButton>(kUpdateButton)->isDefault());
    EXPECT_EQ(control<QLabel>(kVersionLink)->text(),
              LinkMarkup(q(tpl.control(kVersionLink)->text)));
    // Only the anchor pair turns into a real link. The ampersand and the other tag are escaped, so
    // they show as typed and cannot act as rich text.
    EXPECT_TRUE(LinkMarkup(QStringLiteral("<a>x</a> & <b>")) ==
                QStringLiteral("<a href=\"link\">x</a> &amp; &lt;b&gt;"));
    EXPECT_FALSE(control<QProgressBar>(kProgressBar)->isTextVisible());

    // Tab order: the template's tab stops in template order, round again.
    std::vector<QWidget*> tabbing;
    // Qt's focus chain is a ring that also holds widgets Tab passes over, so the walk keeps only
    // those whose policy accepts Tab. The test at the end of the loop lets the Update button be
    // recorded before meeting it again stops the walk, and the limit of ten stops a walk that
    // keeps finding tab stops without coming back to it.
    QWidget* w = dlg.Control(kUpdateButton);
    do {
        if (w->focusPolicy() & Qt::TabFocus) tabbing.push_back(w);
        w = w->nextInFocusChain();
    } while (w != dlg.Control(kUpdateButton) && tabbing.size() < 10);
    const std::vector<QWidget*> expected = {dlg.Control(kUpdateButton), dlg.Control(kCloseButton),
                                            dlg.Control(kVersionLink)};
    EXPECT_EQ(tabbing, expected);
}

TEST_F(Face, StartsWithTitleGreetingBarAndNoCloseBox) {
    CBrenloUpdateDlg& dlg = open();
    // The title is text 500 with the version in brackets directly after it. NoVersionFile below
    // shows that without a version the whole title is empty, not just the brackets.
    EXPECT_EQ(dlg.windowTitle(), q(LoadModelText(500)) + QStringLiteral("(1.07)"));
    EXPECT_EQ(status(), q(LoadModelText(501)));
    EXPECT_EQ(control<QProgressBar>(kProgressBar)->minimum(), 0);
    EXPECT_EQ(control<QProgressBar>(kProgressBar)->maximum(), 100);
    EXPECT_EQ(bar(), 0);
    // These flags only keep the close box off the frame. A close request can still arrive, which
    // the window_manager_close case of EndWhenIdle covers.
    EXPECT_FALSE(dlg.windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(dlg.windowFlags().testFlag(Qt::WindowSystemMenuHint));
    EXPECT_FALSE(dlg.windowIcon().isNull());
}

TEST_F(Face, JapaneseTextHasAFontThatDrawsIt) {
    CBrenloUpdateDlg& dlg = open();
    // QFont gives back the family that was asked for, installed or not. Which family really draws
    // the text is known only through QFontInfo, as in the last check.
    EXPECT_EQ(dlg.font().families().first(), QStringLiteral("MS UI Gothic"));
    EXPECT_EQ(dlg.font().pointSize(), 9);
    // Whatever family the chain resolves to, it holds every character the dialog shows.
    const QFontMetrics metrics(dlg.font());
    const QString shown = status() + control<QPushButton>(kUpdateButton)->text() +
                          control<QPushButton>(kCloseButton)->text() + q(LoadText(2007));
    for (const QChar c : shown)
        EXPECT_TRUE(metrics.inFont(c)) << std::hex << static_cast<int>(c.unicode());
    EXPECT_TRUE(FallbackFamilies().contains(QFontInfo(dlg.font()).family()))
        << QFontInfo(dlg.font()).family().toStdString();
}

// A version file that cannot be read as one: missing, or a folder or a pipe in its place (a
// pipe would hold the program before its window, waiting for a writer).
enum class InPlace { Nothing, Folder, Pipe };
struct NoVersionCase {
    // This becomes part of the test's name, so it must be unique in the suite and hold only
    // letters, digits and underscores.
    const char* name;
    InPlace inPlace;
};

// Face is already a test fixture, so only the parameter interface is added. TestWithParam would
// bring in a second testing::Test base.
class NoVersionFile : public Face, public ::testing::WithParamInterface<NoVersionCase> {};

TEST_P(NoVersionFile, LeavesTitleAndCaptionsEmpty) {
    // The name must be free first, because mkfifo fails on an existing entry and a folder cannot
    // replace a file. All of this comes before open(), so that the dialog starts with the version
    // file already gone.
    fs::remove(dir_.path() / "UpDateMng.txt");
    const fs::path file = dir_.path() / "UpDateMng.txt";
    if (GetParam().inPlace == InPlace::Folder) fs::create_directory(file);
    if (GetParam().inPlace == InPlace::Pipe) {
        ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    }
    CBrenloUpdateDlg& dlg = open();
    EXPECT_EQ(dlg.windowTitle(), QString());
    click(kUpdateButton);  // no logger
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].caption, QString());
}

INSTANTIATE_TEST_SUITE_P(Cases, NoVersionFile,
                         ::testing::Values(NoVersionCase{"missing", InPlace::Nothing},
                                           NoVersionCase{"folder_in_its_place", InPlace::Folder},
                                           NoVersionCase{"pipe_in_its_place", InPlace::Pipe}),
                         [](const auto& p) { return std::string(p.param.name); });

struct ConnectionCase {
    const char* name;
    int loggers;
    // The id of the message expected in the box, looked up with LoadModelText.
    int text;
};

class Connection : public Face, public ::testing::WithParamInterface<ConnectionCase> {};

TEST_P(Connection, RefusedBeforeAnythingChanges) {
    const ConnectionCase& c = GetParam();
    std::vector<sim::Logger*> loggers;
    // Each logger gets a port of its own, counting up from kPort. The pointers are kept so that
    // the transcripts can be read after the click.
    for (int i = 0; i < c.loggers; ++i) loggers.push_back(&addLogger(kPort + i));
    CBrenloUpdateDlg& dlg = open();
    click(kUpdateButton);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, q(LoadModelText(c.text)));
    EXPECT_EQ(boxes_[0].owner, &dlg);
    EXPECT_EQ(boxes_[0].caption, dlg.windowTitle());
    EXPECT_EQ(boxes_[0].icon, app::Icon::Information);
    // The status line held text 501 at the start and is blank after the refusal. The bar and both
    // buttons are as they were.
    EXPECT_EQ(status(), QString());
    EXPECT_EQ(bar(), 0);
    EXPECT_TRUE(enabled(kUpdateButton));
    EXPECT_TRUE(enabled(kCloseButton));
    // Neither of two loggers may have anything in its transcript after the refusal. In the case
    // without loggers this loop has nothing to check.
    for (sim::Logger* l : loggers) EXPECT_TRUE(l->transcript().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, Connection,
                         ::testing::Values(ConnectionCase{"no_logger", 0, 1000},
                                           ConnectionCase{"two_loggers", 2, 1001}),
                         [](const auto& p) { return std::string(p.param.name); });

struct EndCase {
    const char* name;
    // The cases are built before any dialog exists, so each one carries a function that is handed
    // the dialog later.
    std::function<void(CBrenloUpdateDlg&)> act;
    int result;
};

class EndWhenIdle : public Face, public ::testing::WithParamInterface<EndCase> {};

TEST_P(EndWhenIdle, EndsAtOnceWithoutAQuestion) {
    CBrenloUpdateDlg& dlg = open();
    GetParam().act(dlg);
    EXPECT_FALSE(dlg.isVisible());
    // The Close button ends with 1, Escape and a window manager's close with 2. That 2 is neither
    // QDialog's Accepted (1) nor its Rejected (0), so a plain Qt rejection would fail here.
    EXPECT_EQ(dlg.result(), GetParam().result);
    EXPECT_TRUE(boxes_.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EndWhenIdle,
    ::testing::Values(EndCase{"close_button",
                              [](CBrenloUpdateDlg& d) {
                                  QTest::mouseClick(
                                      qobject_cast<QAbstractButton*>(d.Control(kCloseButton)),
                                      Qt::LeftButton);
                              },
                              1},
                      EndCase{"enter_on_the_default_button",
                              [](CBrenloUpdateDlg& d) {
                                  // Update has the focus at the start and would be the default
                                  // button, so Enter would press it and bring up the box about a
                                  // missing logger. The key then goes to the dialog rather than
                                  // the button, which tests the dialog's own handling of Enter.
                                  d.Control(kCloseButton)->setFocus();
                                  QTest::keyClick(&d, Qt::Key_Return);
                              },
                              1},
                      EndCase{"escape",
                              [](CBrenloUpdateDlg& d) { QTest::keyClick(&d, Qt::Key_Escape); }, 2},
                      EndCase{"window_manager_close", [](CBrenloUpdateDlg& d) { d.close(); }, 2}),
    [](const auto& p) { return std::string(p.param.name); });

// Keyboard only: the platform's first tab stop has the focus at start, Tab walks the tab stops,
// and Enter acts on the focused push button (a focused button is the default one meanwhile) or
// opens the focused link; only on the other controls is it the default button, Close.
struct KeyboardCase {
    const char* name;
    int tabs;     // Tab presses after the start (negative: Shift+Tab)
    int focused;  // the control that then has the focus
    int box;      // the box that Enter then brings (0: none)
    int result;   // the dialog's end (0: it stays)
};

class Keyboard : public Face, public ::testing::WithParamInterface<KeyboardCase> {};

TEST_P(Keyboard, EnterActsOnTheFocusedControl) {
    const KeyboardCase& c = GetParam();
    CBrenloUpdateDlg& dlg = open();
    dlg.activateWindow();
    // QApplication has a focus widget only while one of its windows is active. Without this wait
    // the key presses below could be sent to a null widget.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    // The focus widget is asked for again at each press, since the one before has moved it. With
    // tabs at -2, the first Shift+Tab goes from Update to the link and the second from the link to
    // Close.
    for (int i = 0; i < std::abs(c.tabs); ++i)
        QTest::keyClick(QApplication::focusWidget(), c.tabs > 0 ? Qt::Key_Tab : Qt::Key_Backtab);
    ASSERT_EQ(QApplication::focusWidget(), dlg.Control(c.focused))
        << QApplication::focusWidget()->objectName().toStdString();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);

    // The box field holds either a text id or a control id, and each gives a different expected
    // text. With 0 the list stays empty, so any box at all fails the case.
    std::vector<QString> expected;
    if (c.box == kNoLoggerText) expected.push_back(q(LoadModelText(c.box)));
    if (c.box == kVersionLink)
        expected.push_back(dlg.windowTitle() + QStringLiteral("\n\n") + q(kRightsNotice));
    EXPECT_EQ(boxTexts(), expected);
    EXPECT_EQ(dlg.isVisible(), c.result == 0);
    if (c.result != 0) {
        EXPECT_EQ(dlg.result(), c.result);
    }
}

// There are three tab stops, so 0 to 3 presses forward and 1 to 3 back go once round the ring in
// each direction.
INSTANTIATE_TEST_SUITE_P(
    Cases, Keyboard,
    ::testing::Values(KeyboardCase{"update_has_the_focus_at_start", 0, kUpdateButton, kNoLoggerText,
                                   0},
                      KeyboardCase{"close", 1, kCloseButton, 0, 1},
                      KeyboardCase{"version_link", 2, kVersionLink, kVersionLink, 0},
                      KeyboardCase{"round_again_to_update", 3, kUpdateButton, kNoLoggerText, 0},
                      KeyboardCase{"back_to_the_link", -1, kVersionLink, kVersionLink, 0},
                      KeyboardCase{"back_to_close", -2, kCloseButton, 0, 1},
                      KeyboardCase{"back_round_to_update", -3, kUpdateButton, kNoLoggerText, 0}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Face, VersionLinkShowsARealBoxWithTitleAndRightsLine) {
    CBrenloUpdateDlg& dlg = open();
    dlg.SetBoxPresenter({});  // the real QMessageBox this time
    QString text, caption;
    // The starting values differ from what is expected below, so the test fails if no box ever
    // appears.
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttons = 0;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // A tick that comes before the box is up finds no message box and leaves the work to the
        // next one, 20 ms later.
        if (box == nullptr) return;
        // Everything is copied out before the click, because the click ends the box.
        text = box->text();
        caption = box->windowTitle();
        icon = box->icon();
        buttons = static_cast<int>(box->buttons().size());
        box->button(QMessageBox::Ok)->click();
    });
    // The timer must run before the link is activated. The real box is modal and holds the emit
    // below until it is answered, so only a timer firing in the box's own event loop can read it
    // and press OK.
    answer.start(20);
    emit control<QLabel>(kVersionLink)->linkActivated(QStringLiteral("link"));
    answer.stop();
    EXPECT_EQ(text, dlg.windowTitle() + QStringLiteral("\n\n") + q(kRightsNotice));
    // This caption is the application's name, unlike the refusal boxes, which carry the window
    // title. Here the title is in the text instead.
    EXPECT_EQ(caption, ApplicationName());
    EXPECT_EQ(icon, QMessageBox::Information);
    EXPECT_EQ(buttons, 1);
    EXPECT_TRUE(dlg.isVisible());
}

TEST_F(Face, BoxButtonsSpeakTheModulesLanguage) {
    open();
    const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!QFile::exists(dir + QStringLiteral("/qtbase_ja.qm")))
        GTEST_SKIP() << "Qt's Japanese translation is not installed (qt6-translations-l10n)";
    // Qt returns the source text when no installed translator knows it, so any other answer shows
    // that a translation is loaded. That is also why the test is skipped without the Japanese
    // file.
    EXPECT_NE(QCoreApplication::translate("QPlatformTheme", "&Yes"), QStringLiteral("&Yes"));
    dialog_.reset();
    app_.reset();  // the program's end takes Qt's translation away again
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "&Yes"), QStringLiteral("&Yes"));
}

TEST_F(Face, MinimisedWindowDrawsItsIconCentred) {
    CBrenloUpdateDlg& dlg = open();
    dlg.setWindowState(Qt::WindowMinimized);
    ASSERT_TRUE(dlg.isMinimized());
    // What the dialog itself paints, without its controls.
    QImage shot(dlg.size(), QImage::Format_ARGB32);
    dlg.render(&shot, QPoint(), QRegion(), QWidget::DrawWindowBackground);
    const QImage icon = dlg.DialogIcon().pixmap(32, 32).toImage();
    // The added 1 rounds an odd remainder up. A width of 301 gives x = 135, with 135 pixels left
    // of the icon and 134 right of it; a width of 300 gives 134 on both sides.
    const int x = (dlg.width() - 32 + 1) / 2, y = (dlg.height() - 32 + 1) / 2;
    // These points must lie on opaque parts of the icon, because a see-through pixel would show
    // the window's colour in the shot. Choose them again if the drawing changes.
    for (const QPoint p : {QPoint(16, 6), QPoint(4, 16), QPoint(16, 20)})
        EXPECT_EQ(shot.pixelColor(x + p.x(), y + p.y()).rgb(), icon.pixelColor(p).rgb()) << p.x();
    // A point near the corner, outside the icon's square, still has the plain window colour, so
    // the icon is neither stretched nor tiled.
    EXPECT_EQ(shot.pixelColor(2, 2).rgb(), dlg.palette().window().color().rgb());
}

TEST(IconFile, HoldsEverySizeAndDepth) {
    QFile file(QStringLiteral(":/flashmere-builtin/icon/flashmere.ico"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray ico = file.readAll();
    ASSERT_GE(ico.size(), 6);
    const auto* d = reinterpret_cast<const uchar*>(ico.constData());
    ASSERT_EQ(qFromLittleEndian<quint16>(d + 2), 1);  // an icon, not a cursor
    const int count = qFromLittleEndian<quint16>(d + 4);
    // The directory is a 6-byte header followed by 16 bytes for each image, so 15 images need at
    // least 246 bytes. This must hold before the loop reads the entries through a raw pointer.
    ASSERT_GE(ico.size(), 6 + 16 * count);
    std::set<std::pair<int, int>> images;
    for (int i = 0; i < count; ++i) {
        const uchar* e = d + 6 + 16 * i;
        // The width is stored in one byte, which cannot hold 256, so the format writes 0 for it.
        const int size = e[0] == 0 ? 256 : e[0];
        images.insert({size, qFromLittleEndian<quint16>(e + 6)});
        // Offset plus length gives the end of the image's data, which may reach the end of the
        // file but not pass it.
        EXPECT_LE(qFromLittleEndian<quint32>(e + 12) + qFromLittleEndian<quint32>(e + 8),
                  static_cast<quint32>(ico.size()));
    }
    const std::set<std::pair<int, int>> expected = {
        {16, 4}, {32, 4},  {16, 8},  {16, 24}, {16, 32}, {24, 8},  {24, 24}, {24, 32},
        {32, 8}, {32, 24}, {32, 32}, {48, 8},  {48, 24}, {48, 32}, {256, 32}};
    // Equal sets mean that a missing image and an unexpected one both fail. An image listed twice
    // counts once.
    EXPECT_EQ(images, expected);
    // Qt reads it too: the dialog's sizes are there.
    const QIcon icon(file.fileName());
    // QIcon may return a smaller pixmap than asked for but does not enlarge one, so the full width
    // shows that an image of at least that size was read.
    for (int size : {16, 32, 48, 256}) EXPECT_EQ(icon.pixmap(size, size).width(), size) << size;
}

}  // namespace
}  // namespace kelvra::app::qt::test
