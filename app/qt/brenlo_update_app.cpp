// Start-up of the updater: the resource bundle, the active resource module, the main dialog.
#include "app/qt/brenlo_update_app.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <map>
#include <QFile>
#include <QFileInfo>
#include <QResource>
#include <cstdio>

#include "app/builtin_resources.h"
#include "app/bundle_check.h"
#include "app/catalogue.h"
#include "app/qt/brenlo_update_dlg.h"

namespace kelvra::app::qt {
namespace {

// Where a bundle's files appear once it is registered, and the program's own icon files.
const QString kBundleRoot = QStringLiteral("/Tessiv_UpdateRes");
const QString kBuiltinBase = QStringLiteral(":/flashmere-builtin");

QString findBundleScript() {
    const QString root = QLatin1Char(':') + kBundleRoot;
    const QString name = QString::fromLatin1(kBundleScriptName);
    if (QFile::exists(root + QLatin1Char('/') + name)) return root + QLatin1Char('/') + name;
    const QStringList folders = QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& folder : folders) {
        const QString candidate = root + QLatin1Char('/') + folder + QLatin1Char('/') + name;
        if (QFile::exists(candidate)) return candidate;
    }
    return {};
}

}  // namespace

QByteArray ReadResourceBundle(const QString& path) {
    // Qt trusts a bundle's inner offsets, so the bytes are read once, checked, and Qt is given
    // those very bytes: a damaged bundle counts as missing.
    QByteArray bytes;
    QFile bundle(path);
    if (QFileInfo(path).isFile() && bundle.size() <= static_cast<qint64>(kMaxBundleBytes) &&
        bundle.open(QIODevice::ReadOnly)) {
        bytes = bundle.read(static_cast<qint64>(kMaxBundleBytes) + 1);
    }
    if (!BundleStructureSound(
            std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()))))
        bytes.clear();
    return bytes;
}

CBrenloUpdateApp::CBrenloUpdateApp(const QString& programFolder)
    : CBrenloUpdateApp(BundleChoice{
          QDir(programFolder).filePath(QString::fromLatin1(kResourceBundleName)), {}, {}}) {}

CBrenloUpdateApp::CBrenloUpdateApp(const BundleChoice& choice) {
    m_bundlePath = choice.path;
    if (!m_bundlePath.isEmpty()) m_bundleData = ReadResourceBundle(m_bundlePath);
    if (m_bundleData.isEmpty() || !QResource::registerResource(bundleBytes(), kBundleRoot)) {
        m_bundleData.clear();
        m_base = kBuiltinBase;
        return;
    }
    m_hResourceLib = true;
    m_bundle.emplace();  // no fallback: whatever the bundle lacks, the program lacks

    const QString scriptPath = findBundleScript();
    QFile script(scriptPath);
    if (scriptPath.isEmpty() || !script.open(QIODevice::ReadOnly)) {
        m_problem = QStringLiteral("%1 holds no resource script %2")
                        .arg(m_bundlePath, QString::fromLatin1(kBundleScriptName));
        return;
    }
    m_base = QFileInfo(scriptPath).path();
    const QByteArray bytes = script.readAll();
    ScriptError error;
    auto module = readResourceScript(std::string_view(bytes.constData(), bytes.size()), &error);
    if (!module) {
        m_problem = QStringLiteral("%1: line %2: %3")
                        .arg(scriptPath.mid(1))
                        .arg(error.line)
                        .arg(QString::fromStdString(error.message));
        return;
    }
    m_bundle = std::move(*module);
}

CBrenloUpdateApp::~CBrenloUpdateApp() {
    if (resourceModule() == &Resources()) setResourceModule(nullptr);
    if (m_hResourceLib) QResource::unregisterResource(bundleBytes(), kBundleRoot);
    if (m_qtTexts) QCoreApplication::removeTranslator(m_qtTexts.get());
}

const ResourceModule& CBrenloUpdateApp::Resources() const {
    return m_bundle ? *m_bundle : BuiltinResources();
}

void CBrenloUpdateApp::Activate() {
    setResourceModule(&Resources());
    // Qt's translations are named by language; the scripts carry the primary language id.
    static const std::map<int, QString> kQtLanguage = {{0x11, QStringLiteral("ja")}};
    const auto language = kQtLanguage.find(Resources().language);
    if (m_qtTexts || language == kQtLanguage.end()) return;
    auto translator = std::make_unique<QTranslator>();
    if (translator->load(QStringLiteral("qtbase_") + language->second,
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
        QCoreApplication::installTranslator(translator.get()))
        m_qtTexts = std::move(translator);
}

QIcon CBrenloUpdateApp::LoadIcon(int id) const {
    const auto it = Resources().icons.find(id);
    if (it == Resources().icons.end()) return {};
    const QString path =
        QDir::cleanPath(m_base + QLatin1Char('/') + QString::fromStdString(it->second));
    // Only files inside the module count: a name that climbs out of it finds nothing.
    const QString root = m_hResourceLib ? QLatin1Char(':') + kBundleRoot : kBuiltinBase;
    if (!path.startsWith(root + QLatin1Char('/')) || !QFile::exists(path)) return {};
    return QIcon(path);
}

std::unique_ptr<CBrenloUpdateDlg> CBrenloUpdateApp::CreateMainDialog(
    const QString& programPath) const {
    const DialogTemplate* tpl = Resources().dialog(kMainDialogId);
    if (tpl == nullptr) return nullptr;
    return std::make_unique<CBrenloUpdateDlg>(*tpl, LoadIcon(kIconId), programPath);
}

int CBrenloUpdateApp::InitInstance(const QString& programPath) {
    Activate();
    auto dialog = CreateMainDialog(programPath);
    if (!dialog) {
        // The window cannot be made; say why on the terminal, if there is one.
        const QString why =
            m_problem.isEmpty()
                ? QStringLiteral("%1 holds no dialog %2").arg(m_bundlePath).arg(kMainDialogId)
                : m_problem;
        std::fprintf(stderr, "flashmere: %s\n", why.toLocal8Bit().constData());
        return 1;
    }
    dialog->exec();
    return 0;
}

}  // namespace kelvra::app::qt
