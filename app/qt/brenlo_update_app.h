// The updater's application object: the optional resource bundle beside the program, which
// replaces every resource (dialog template, icon, texts) with no fallback, and the run of the one
// modal dialog.
#pragma once

#include <QByteArray>
#include <QIcon>
#include <QString>
#include <QTranslator>
#include <memory>
#include <optional>

#include "app/qt/language.h"
#include "app/resources.h"

namespace kelvra::app::qt {

class CBrenloUpdateDlg;

// The bundle's file name, beside the program.
inline constexpr char kResourceBundleName[] = "Tessiv_UpdateRes.rcc";
// The resource script's name inside a bundle: at its root, or in one folder below it (the layout
// of app/res, so that the script's relative icon names stay valid).
inline constexpr char kBundleScriptName[] = "Flashmere.rc";

// The bytes of the resource bundle at `path`; empty when it is missing, too large or not a sound
// bundle (which then counts as missing).
QByteArray ReadResourceBundle(const QString& path);

class CBrenloUpdateApp {
public:
    // Loads "Tessiv_UpdateRes.rcc" from `programFolder` when it is there. A file that is not a
    // resource bundle counts as missing, without a message.
    explicit CBrenloUpdateApp(const QString& programFolder);
    // Loads the bundle ChooseBundle chose (none when its path is empty).
    explicit CBrenloUpdateApp(const BundleChoice& choice);
    ~CBrenloUpdateApp();
    CBrenloUpdateApp(const CBrenloUpdateApp&) = delete;
    CBrenloUpdateApp& operator=(const CBrenloUpdateApp&) = delete;

    bool HasResourceBundle() const { return m_hResourceLib; }
    // The active module: the bundle's (possibly empty, when its script is missing or malformed)
    // or, without a bundle, the program's own.
    const ResourceModule& Resources() const;
    // Why the bundle's script could not be read; empty when it could (or there is no bundle).
    const QString& BundleProblem() const { return m_problem; }

    // Makes Resources() the catalogue's module, and gives Qt's own texts (the message boxes'
    // buttons) the module's language when Qt's translation for it is installed.
    void Activate();
    // An icon of the active module (null when it holds none).
    QIcon LoadIcon(int id) const;
    // Dialog 102 of the active module, with `programPath` as the program whose folder holds the
    // firmware and version files; nullptr when the module holds no dialog 102.
    std::unique_ptr<CBrenloUpdateDlg> CreateMainDialog(const QString& programPath) const;

    // The program's whole run: Activate, the modal dialog, its end. 0 when the dialog ran, 1
    // when it could not be created (the program ends without a window).
    int InitInstance(const QString& programPath);

private:
    const uchar* bundleBytes() const {
        return reinterpret_cast<const uchar*>(m_bundleData.constData());
    }

    bool m_hResourceLib = false;
    QString m_bundlePath;
    QByteArray m_bundleData;  // the registered bundle's bytes, alive while Qt uses them
    QString m_base;           // folder of the active script, which its file names are relative to
    std::optional<ResourceModule> m_bundle;
    QString m_problem;
    std::unique_ptr<QTranslator> m_qtTexts;
};

}  // namespace kelvra::app::qt
