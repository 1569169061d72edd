// --simulate: simulated loggers on the virtual bus inside kelvra, so every command can be tried
// without hardware, and the check that a simulated logger's flash holds the firmware.
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>

#include "app/firmware_hex.h"
#include "app/working_copy.h"
#include "sim/sim.h"
#include "tools/cli/cli.h"
#include "tools/cli/codes.h"
#include "tools/cli/files.h"
#include "tools/cli/output.h"

namespace kelvra::cli {
namespace {

std::unique_ptr<sim::VirtualBus> g_bus;

// The bus and its loggers; throws when the system gives no folder or pseudo-terminal.
void addSimulatedLoggers(const Options& o) {
    g_bus = std::make_unique<sim::VirtualBus>();
    for (int i = 1; i <= o.simulate; ++i) {
        sim::LoggerConfig config;
        config.com = i;
        config.paced = o.simPaced;
        config.bridgeFifo = o.simBridgeFifo;
        config.deviceId = 0x00C0FFEEu + static_cast<unsigned>(i - 1);
        config.name = {'T',
                       'E',
                       'S',
                       'S',
                       'I',
                       'V',
                       static_cast<std::uint8_t>('0' + i / 10 % 10),
                       static_cast<std::uint8_t>('0' + i % 10)};
        config.recordedBytes = o.simRecorded;
        // As from the keyboard: the signal handler's cancel, taken before the logger answers.
        if (o.simCtrlCAtModeSwitch) config.onModeIn = [] { std::raise(SIGINT); };
        sim::Logger& logger = g_bus->addLogger(config);
        for (const int faulty : o.simFaulty) {
            if (faulty != i) continue;
            sim::BootFaults faults;
            faults.verifyMismatch = true;
            logger.setBootFaults(faults);
        }
    }
}

}  // namespace

int startSimulation(const Options& o) {
    // A simulated logger holds its recording in memory: more than a real one never fits.
    constexpr std::size_t kMaxRecorded = 64u << 20;
    if (o.simRecorded > kMaxRecorded)
        return reportProblem(
            "kelvra", kExitUsage,
            "--sim-recorded takes at most " + std::to_string(kMaxRecorded) + " bytes");
    for (const int faulty : o.simFaulty)
        if (faulty < 1 || faulty > o.simulate)
            return reportProblem("kelvra", kExitUsage,
                                 "--sim-faulty " + std::to_string(faulty) +
                                     " names no simulated logger (1 to " +
                                     std::to_string(o.simulate) + ")");
    try {
        addSimulatedLoggers(o);
    } catch (const std::exception& e) {
        g_bus.reset();
        return reportProblem("kelvra", kExitFailed,
                             std::string("cannot start the simulated loggers: ") + e.what());
    }
    g_bus->exportEnv();
    out().info("Simulating " + std::to_string(o.simulate) + " logger" +
               (o.simulate > 1 ? "s" : "") + " on COM1" +
               (o.simulate > 1 ? " to COM" + std::to_string(o.simulate) : "") + " (virtual bus " +
               g_bus->dir() + ")");
    return kExitOk;
}

void stopSimulation() { g_bus.reset(); }

bool simulating() { return g_bus != nullptr; }

std::string simulatedFlashCheck(int port, const std::string& firmware) {
    if (g_bus == nullptr || g_bus->logger(port) == nullptr) return {};
    // Read as far as the core reads a firmware file: a file swapped for a huge one or a device
    // after the run is no image to compare with.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(firmware, ec)) return {};
    std::vector<std::uint8_t> bytes;
    std::string error;
    if (!readWholeFile(firmware, app::WorkingCopy::kMaxFirmwareBytes, bytes, error) ||
        bytes.size() > app::WorkingCopy::kMaxFirmwareBytes)
        return {};
    const app::HexConversion image = app::ConvertHexText(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!image.Converted()) return {};
    const auto flash = g_bus->logger(port)->flash();
    const bool same = flash.size() >= image.end &&
                      std::equal(image.bytes.begin(),
                                 image.bytes.begin() + static_cast<long>(image.end), flash.begin());
    return same ? "holds the firmware image (" + std::to_string(image.end) + " bytes)"
                : "DIFFERS from the firmware image";
}

}  // namespace kelvra::cli
