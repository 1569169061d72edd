// Dialog template to widgets: the font chain, dialog units in pixels, one widget per control.
#include "app/qt/dialog_layout.h"

#include <QFocusEvent>
#include <QFontMetrics>
#include <algorithm>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>

#include "app/qt/qtext.h"

namespace kelvra::app::qt {
namespace {

// What the platform's dialog manager measures a font's average width with.
constexpr char kAverageWidthSample[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// The link control: reached by Tab, its first link has the focus at once (Enter opens it), as in
// the platform's link control; a plain label would first take the focus with no link marked, and
// Enter there would press the dialog's default button instead.
class LinkLabel : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void focusInEvent(QFocusEvent* event) override {
        QLabel::focusInEvent(event);
        if (event->reason() == Qt::TabFocusReason) QLabel::focusNextPrevChild(true);
        if (event->reason() == Qt::BacktabFocusReason) QLabel::focusNextPrevChild(false);
    }
    // Tab moves to the control's next link, and past the last one out of the control (the
    // label's own step can find the same link again, which would hold the focus for good).
    bool focusNextPrevChild(bool next) override {
        const int before = selectionStart();
        const bool moved = QLabel::focusNextPrevChild(next);
        if (!hasFocus() || (selectionStart() >= 0 && selectionStart() != before)) return moved;
        return QWidget::focusNextPrevChild(next);
    }
};

int mulDiv(int value, int numerator, int denominator) {
    // Rounded like the platform's MulDiv, which the dialog manager uses.
    const long long product = static_cast<long long>(value) * numerator;
    const long long half = denominator / 2;
    return static_cast<int>(product >= 0 ? (product + half) / denominator
                                         : (product - half) / denominator);
}

QWidget* makeControl(QWidget& parent, const ControlTemplate& c) {
    const QString text = toQString(c.text);
    if (c.statement == "PUSHBUTTON" || c.statement == "DEFPUSHBUTTON") {
        auto* button = new QPushButton(text, &parent);
        // As in the platform's dialogs, a push button that has the focus takes Enter; elsewhere
        // Enter is the default push button's.
        button->setAutoDefault(true);
        if (c.statement == "DEFPUSHBUTTON") button->setDefault(true);
        return button;
    }
    if (c.statement == "LTEXT" || c.statement == "RTEXT" || c.statement == "CTEXT") {
        auto* label = new QLabel(text, &parent);
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        const Qt::Alignment horizontal = c.statement == "LTEXT"   ? Qt::AlignLeft
                                         : c.statement == "RTEXT" ? Qt::AlignRight
                                                                  : Qt::AlignHCenter;
        label->setAlignment(horizontal | Qt::AlignTop);
        return label;
    }
    if (c.statement == "CONTROL" && c.className == "msctls_progress32") {
        auto* bar = new QProgressBar(&parent);
        bar->setTextVisible(false);
        bar->setRange(0, 100);  // the platform's default range
        bar->setValue(0);
        return bar;
    }
    if (c.statement == "CONTROL" && c.className == "SysLink") {
        auto* link = new LinkLabel(LinkMarkup(text), &parent);
        link->setTextFormat(Qt::RichText);
        link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
        link->setOpenExternalLinks(false);
        link->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        return link;
    }
    return nullptr;  // a control kind this dialog does not use
}

}  // namespace

QStringList FallbackFamilies() {
    // Proportional first, as the template's font is.
    return {QStringLiteral("MS UI Gothic"), QStringLiteral("IPAPGothic"),
            QStringLiteral("IPAGothic"), QStringLiteral("Noto Sans CJK JP")};
}

QFont DialogFont(const DialogTemplate& dialog) {
    QStringList families;
    if (!dialog.fontName.empty()) families << toQString(dialog.fontName);
    for (const QString& f : FallbackFamilies())
        if (!families.contains(f)) families << f;
    QFont font(families.first());
    font.setFamilies(families);
    font.setPointSize(dialog.fontPointSize > 0 ? dialog.fontPointSize : 9);
    return font;
}

DialogUnits DialogUnits::Of(const QFont& font) {
    const QFontMetrics metrics(font);
    DialogUnits u;
    const int width = metrics.horizontalAdvance(QString::fromLatin1(kAverageWidthSample));
    u.baseX = std::max(1, (width / 26 + 1) / 2);
    u.baseY = std::max(1, metrics.height());
    return u;
}

int DialogUnits::toX(int units) const { return mulDiv(units, baseX, 4); }
int DialogUnits::toY(int units) const { return mulDiv(units, baseY, 8); }

QRect DialogUnits::toPixels(int x, int y, int cx, int cy) const {
    const int left = toX(x), top = toY(y);
    return QRect(left, top, toX(x + cx) - left, toY(y + cy) - top);
}

QString LinkMarkup(const QString& text) {
    // The link control marks its links with <a>...</a> (an href is allowed and ignored here);
    // everything else is shown as written.
    QString out;
    qsizetype at = 0;
    while (at < text.size()) {
        const qsizetype open = text.indexOf(QLatin1String("<a"), at, Qt::CaseInsensitive);
        const qsizetype openEnd = open < 0 ? -1 : text.indexOf(QLatin1Char('>'), open);
        const qsizetype close =
            openEnd < 0 ? -1 : text.indexOf(QLatin1String("</a>"), openEnd, Qt::CaseInsensitive);
        if (close < 0) {
            out += text.mid(at).toHtmlEscaped();
            break;
        }
        out += text.mid(at, open - at).toHtmlEscaped();
        out += QLatin1String("<a href=\"link\">");
        out += text.mid(openEnd + 1, close - openEnd - 1).toHtmlEscaped();
        out += QLatin1String("</a>");
        at = close + 4;
    }
    return out;
}

ControlMap BuildDialog(QWidget& dialog, const DialogTemplate& tpl) {
    const QFont font = DialogFont(tpl);
    dialog.setFont(font);
    const DialogUnits units = DialogUnits::Of(font);
    dialog.setFixedSize(units.toX(tpl.cx), units.toY(tpl.cy));

    ControlMap controls;
    QWidget* first = nullptr;
    QWidget* previous = nullptr;
    for (const ControlTemplate& c : tpl.controls) {
        QWidget* w = makeControl(dialog, c);
        if (w == nullptr) continue;
        w->setObjectName(QStringLiteral("control%1").arg(c.id));
        QRect box = units.toPixels(c.x, c.y, c.cx, c.cy);
        if (c.className == "SysLink") {
            // A link is never cut: the fonts that stand in for the template's may be wider, so
            // it grows to the left, keeping its right edge where the template puts it.
            const int needed = w->sizeHint().width();
            if (needed > box.width()) box.setLeft(box.right() + 1 - needed);
        }
        w->setGeometry(box);
        const bool tabStop = c.hasStyle("WS_TABSTOP");
        if (!tabStop) w->setFocusPolicy(Qt::NoFocus);
        if (c.hasStyle("WS_DISABLED")) w->setEnabled(false);
        if (tabStop) {
            if (previous != nullptr) QWidget::setTabOrder(previous, w);
            if (first == nullptr && w->isEnabled()) first = w;
            previous = w;
        }
        controls.emplace(c.id, w);
    }
    // The platform's default focus: the first tab stop (a dialog would give it to its default
    // button).
    if (first != nullptr) first->setFocus(Qt::OtherFocusReason);
    return controls;
}

}  // namespace kelvra::app::qt
