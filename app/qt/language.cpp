// The updater's language: the bundle beside the program, else --lang or the locale's languages
// matched against the installed bundles.
#include "app/qt/language.h"

#include <QDir>
#include <QFileInfo>

#include "app/qt/brenlo_update_app.h"

namespace kelvra::app::qt {
namespace {

// Settles which texts the program shows, as a bundle path, a language code and an optional note.
// Locale variables are cut down to bare language codes in order of preference, and ChooseBundle
// walks that list only when neither a readable bundle beside the program nor an explicit language
// has decided. An empty path in the result means the built-in Japanese texts, so every failed
// lookup still ends in a usable choice.
const QString kJapanese = QStringLiteral("ja");

// "en_US.UTF-8" -> "en"; "C", "POSIX" and "C.UTF-8" name no language.
QString LanguageCode(const QString& locale) {
    QString code = locale;
    // Each cut works on what the last one left: "de_AT.UTF-8@euro" is already "de" after the
    // underscore.
    for (const QChar end : {QLatin1Char('_'), QLatin1Char('.'), QLatin1Char('@')}) {
        const qsizetype at = code.indexOf(end);
        if (at >= 0) code.truncate(at);
    }
    // Compared after the cuts, so that "C.UTF-8", by now "C", is caught too.
    if (code == QLatin1String("C") || code == QLatin1String("POSIX")) return {};
    return code;
}

QString LanguageName(const QString& code) {
    if (code == QLatin1String("en")) return QStringLiteral("English");
    if (code == kJapanese) return QStringLiteral("Japanese");
    return code;
}

// The installed bundle of `language`, empty when none is installed (or it is not sound).
QString InstalledBundle(const QString& programFolder, const QString& language) {
    for (const QString& folder : InstalledBundleFolders(programFolder)) {
        const QString path = folder + QLatin1Char('/') + language + QLatin1Char('/') +
                             QString::fromLatin1(kResourceBundleName);
        // An unreadable bundle counts as absent, so the next folder still gets its turn.
        if (!ReadResourceBundle(path).isEmpty()) return path;
    }
    return {};
}

}  // namespace

QStringList LocaleLanguages(const std::function<QString(const char*)>& env) {
    QString locale;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        locale = env(name);
        // A variable set to the empty string is passed over like an unset one.
        if (!locale.isEmpty()) break;
    }
    const QString own = LanguageCode(locale);
    QStringList languages;
    if (!own.isEmpty()) {
        for (const QString& entry : env("LANGUAGE").split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
            const QString code = LanguageCode(entry);
            if (!code.isEmpty() && !languages.contains(code)) languages << code;
        }
        // The locale's own language comes last: LANGUAGE "fr:en_GB:en" with LANG "de_DE.UTF-8"
        // gives fr, en, de.
        if (!languages.contains(own)) languages << own;
    }
    return languages;
}

QStringList LocaleLanguages() {
    return LocaleLanguages([](const char* name) { return qEnvironmentVariable(name); });
}

QStringList InstalledBundleFolders(const QString& programFolder) {
    // From /usr/lib/kelvra/flashmere the three steps up give /usr/share/flashmere. cleanPath
    // resolves the ".." in the text alone, without looking at the disk.
    return {QDir::cleanPath(programFolder + QStringLiteral("/../../../share/flashmere")),
            QDir::cleanPath(programFolder + QStringLiteral("/../share/flashmere"))};
}

BundleChoice ChooseBundle(const QString& programFolder, const QString& lang,
                          const QStringList& wanted) {
    const QString beside = QDir(programFolder).filePath(QString::fromLatin1(kResourceBundleName));
    if (!ReadResourceBundle(beside).isEmpty()) {
        BundleChoice choice{beside, {}, {}};
        if (!lang.isEmpty())
            choice.note = QStringLiteral(
                              "--lang %1 is not used: %2 beside the program replaces "
                              "every text")
                              .arg(lang, beside);
        return choice;
    }
    if (!lang.isEmpty()) {
        if (lang == kJapanese) return {{}, kJapanese, {}};
        const QString path = InstalledBundle(programFolder, lang);
        if (!path.isEmpty()) return {path, lang, {}};
        // Only an explicit request that fails earns a note; it names the first folder searched,
        // not both.
        return {{},
                kJapanese,
                QStringLiteral("no %1 resource bundle is installed (%2/%3/%4): the texts stay "
                               "Japanese")
                    .arg(LanguageName(lang), InstalledBundleFolders(programFolder).first(), lang,
                         QString::fromLatin1(kResourceBundleName))};
    }
    for (const QString& language : wanted) {
        // Japanese ends the search, since it needs no bundle: with ja before en, an installed
        // English bundle stays unused.
        if (language == kJapanese) return {{}, kJapanese, {}};
        const QString path = InstalledBundle(programFolder, language);
        if (!path.isEmpty()) return {path, language, {}};
    }
    return {{}, kJapanese, {}};
}

}  // namespace kelvra::app::qt
