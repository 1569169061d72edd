// Which resource bundle the updater runs with. A bundle beside the program replaces every resource
// and wins over everything else. Otherwise the user's language chooses, as a desktop program's
// translations are chosen: --lang, else the locale in gettext's order, picks an installed bundle
// of that language (share/flashmere/<language>/Tessiv_UpdateRes.rcc). Japanese is the program's
// own language and needs no bundle; a language without a bundle leaves the program's own texts, as
// a missing translation does.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

namespace kelvra::app::qt {

// The languages the locale asks for, most wanted first, as gettext reads them: the LANGUAGE list
// (colon-separated; read only when the locale is not C or POSIX), then the first of LC_ALL,
// LC_MESSAGES and LANG that is set. Each is its language code ("de_AT.UTF-8@euro" gives "de").
// `env` gives a variable's value, empty when it is unset.
QStringList LocaleLanguages(const std::function<QString(const char*)>& env);
// The same from this process's environment.
QStringList LocaleLanguages();

// The folders whose <language>/ subfolders hold the installed bundles of a program in
// `programFolder`: share/flashmere/ of the installed tree (lib/kelvra/flashmere/ up to the prefix)
// and of the build tree (bin/ beside share/).
QStringList InstalledBundleFolders(const QString& programFolder);

struct BundleChoice {
    QString path;      // the bundle to load; empty: the program's own (Japanese) resources
    QString language;  // the language chosen ("ja", "en", ...); empty for the bundle beside
    QString note;      // what a person should know about the choice, empty when nothing
};

// `lang` is --lang's value ("en" or "ja"), empty when it was not given; `wanted` the locale's
// languages (LocaleLanguages()).
BundleChoice ChooseBundle(const QString& programFolder, const QString& lang,
                          const QStringList& wanted);

}  // namespace kelvra::app::qt
