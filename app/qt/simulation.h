// `flashmere --simulate`: one simulated Tessiv logger inside the program, paced at the line's
// speed, and the sample firmware, so a person can watch a real run without hardware.
#pragma once

#include <QString>
#include <memory>

namespace kelvra::sim {
class VirtualBus;
class Logger;
}  // namespace kelvra::sim

namespace kelvra::app::qt {

// The simulated logger's COM port.
inline constexpr int kSimulatedPort = 3;

// The folder with the sample "Tessiv.hex" and "UpDateMng.txt": "flashmere-sample" beside the
// program (the build tree), else "../share/flashmere/sample" (an installed program). Empty when
// neither holds a Tessiv.hex. The sample never lies beside the program itself, where a run
// against a real logger would take it.
QString SampleFolder(const QString& programFolder);

class Simulation {
public:
    // A virtual bus with one paced logger; KELVRA_VBUS names it for this process, so the
    // libraries see only that logger and touch no hardware.
    Simulation();
    ~Simulation();
    Simulation(const Simulation&) = delete;
    Simulation& operator=(const Simulation&) = delete;

    QString BusFolder() const;
    // Whether the logger's flash now holds the image of the Intel HEX file hexPath: "holds the
    // firmware image (<n> bytes)" or "DIFFERS from the firmware image"; empty when the file
    // cannot be read as Intel HEX.
    QString FlashCheck(const QString& hexPath) const;

private:
    std::unique_ptr<sim::VirtualBus> m_bus;
    sim::Logger* m_logger = nullptr;
};

}  // namespace kelvra::app::qt
