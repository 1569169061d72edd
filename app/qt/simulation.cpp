// The in-process simulated logger of `flashmere --simulate`.
#include "app/qt/simulation.h"

#include <QDir>
#include <QFile>

#include "sim/sim.h"

namespace kelvra::app::qt {

QString SampleFolder(const QString& programFolder) {
    const QDir dir(programFolder);
    for (const QString& candidate :
         {dir.filePath(QStringLiteral("flashmere-sample")),
          dir.filePath(QStringLiteral("../share/flashmere/sample"))}) {
        if (QFile::exists(candidate + QStringLiteral("/Tessiv.hex"))) return QDir::cleanPath(candidate);
    }
    return {};
}

Simulation::Simulation() : m_bus(std::make_unique<sim::VirtualBus>()) {
    m_bus->exportEnv();
    sim::LoggerConfig config;
    config.com = kSimulatedPort;
    config.paced = true;
    m_logger = &m_bus->addLogger(config);
}

Simulation::~Simulation() = default;

sim::Logger& Simulation::Logger() { return *m_logger; }

QString Simulation::BusFolder() const { return QString::fromStdString(m_bus->dir()); }

}  // namespace kelvra::app::qt
