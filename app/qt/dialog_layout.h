// Builds a dialog's widgets from a resource template: the dialog font with its fallbacks,
// dialog units turned into pixels by that font's metrics, and one widget per control.
#pragma once

#include <QFont>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <map>

#include "app/resources.h"

class QWidget;

namespace kelvra::app::qt {

// Free Japanese fonts that stand in for the template's font where it is not installed
// (Debian: fonts-ipafont-gothic, fonts-noto-cjk).
QStringList FallbackFamilies();

// The template's font at its point size, followed by the fallbacks.
QFont DialogFont(const DialogTemplate& dialog);

// The dialog base units of a font: the average width of the Latin letters and the line height,
// as the platform's dialog manager measures them. Dialog unit x is a quarter of the first,
// y an eighth of the second.
struct DialogUnits {
    int baseX = 6;
    int baseY = 13;
    static DialogUnits Of(const QFont& font);
    int toX(int units) const;
    int toY(int units) const;
    QRect toPixels(int x, int y, int cx, int cy) const;
};

// The controls of a built dialog, by id.
using ControlMap = std::map<int, QWidget*>;

// Creates the template's controls as children of `dialog`, in template order (which is the tab
// order), sizes the dialog to the template, and returns the controls by id. Push buttons become
// QPushButton (the default one marked), "msctls_progress32" a QProgressBar without text, LTEXT
// a plain-text QLabel, "SysLink" a rich-text QLabel whose <a> opens nothing by itself (widened
// to the left when its text would not fit).
ControlMap BuildDialog(QWidget& dialog, const DialogTemplate& tpl);

// A link control's markup (<a>text</a>) as Qt rich text: the rest escaped, each link given a
// target so that the label reports it.
QString LinkMarkup(const QString& text);

}  // namespace kelvra::app::qt
