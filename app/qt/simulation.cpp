// The in-process simulated logger of `flashmere --simulate`.
#include "app/qt/simulation.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <string_view>

#include "app/firmware_hex.h"
#include "sim/sim.h"

namespace kelvra::app::qt {

QString SampleFolder(const QString& programFolder) {
    const QDir dir(programFolder);
    for (const QString& candidate : {dir.filePath(QStringLiteral("flashmere-sample")),
                                     dir.filePath(QStringLiteral("../share/flashmere/sample"))}) {
        // Tessiv.hex alone decides; a missing UpDateMng.txt goes unnoticed here. cleanPath then
        // folds the parent step, so a program in /opt/bin gets /opt/share/flashmere/sample.
        if (QFile::exists(candidate + QStringLiteral("/Tessiv.hex")))
            return QDir::cleanPath(candidate);
    }
    return {};
}

Simulation::Simulation() : m_bus(std::make_unique<sim::VirtualBus>()) {
    m_bus->exportEnv();
    sim::LoggerConfig config;
    config.com = kSimulatedPort;
    config.paced = true;
    // A non-owning pointer: this class never deletes the logger it gets from the bus.
    m_logger = &m_bus->addLogger(config);
}

// Defined here because deleting the bus through unique_ptr needs the complete VirtualBus, which
// the header only declares.
Simulation::~Simulation() = default;

QString Simulation::BusFolder() const { return QString::fromStdString(m_bus->dir()); }

QString Simulation::FlashCheck(const QString& hexPath) const {
    QFile file(hexPath);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray text = file.readAll();
    const HexConversion image =
        ConvertHexText(std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
    if (!image.Converted()) return {};
    const std::vector<std::uint8_t> flash = m_logger->flash();
    const auto end = static_cast<std::ptrdiff_t>(image.end);
    // The size test comes first so that std::equal cannot run past a flash shorter than the image.
    // Flash bytes from image.end on are not compared, so leftovers there still count as a match.
    const bool same = flash.size() >= image.end &&
                      std::equal(image.bytes.begin(), image.bytes.begin() + end, flash.begin());
    return same ? QStringLiteral("holds the firmware image (%1 bytes)").arg(image.end)
                : QStringLiteral("DIFFERS from the firmware image");
}

}  // namespace kelvra::app::qt
