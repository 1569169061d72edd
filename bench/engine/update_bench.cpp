// A whole update with verify into a paced simulated logger, against the time the same timing
// model cannot go below: every byte's wire time (the echo overlaps its own byte), the device's
// erase and block-write times, and the pauses the protocol itself demands.
//
// Usage: engine_update_bench [KiB]   (default 512)
// Last line: update_vs_wire=<wall / bound> update_cpu=<thread CPU / wall>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "VxBrenloUpdate.h"
#include "engine/bootloader.h"
#include "platform/system.h"
#include "sim/sim.h"

namespace {

using namespace kelvra;
using Clock = std::chrono::steady_clock;

double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Pauses of a successful run with verify, one synchronisation attempt each time.
std::chrono::milliseconds protocolPauses() {
    using namespace engine;
    return 2 * kLatchStepPause + kReadyBytePause                   // entry sequence
           + kWakeBytePause + kSyncFirstPause + kSyncAttemptPause  // synchronisation at 9600
           + 2 * kReopenPause                                      // around the reopening
           + kSyncFirstPause + kSyncAttemptPause                   // synchronisation at 115200
           + kLatchStepPause;                                      // leave sequence
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t kib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 512;
    const std::size_t size = kib * 1024;

    sim::VirtualBus bus;
    bus.exportEnv();
    sim::LoggerConfig config;
    config.com = 1;
    config.paced = true;
    config.flashSize = std::max<std::size_t>(size, 512 * 1024);
    sim::Logger& logger = bus.addLogger(config);

    std::vector<std::uint8_t> image(size);
    std::mt19937 rng(1);
    for (auto& b : image) b = static_cast<std::uint8_t>(rng() % 255);  // never a blank block
    const std::string path = bus.dir() + "/bench.bin";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(size));

    const double cpu0 = threadCpuSeconds();
    const auto t0 = Clock::now();
    const int result = VxBrenloUpdate(path.c_str(), 1, config.usb.product->c_str(),
                                      config.usb.serial->c_str(), static_cast<int>(kib), 1);
    const auto t1 = Clock::now();
    const double cpu = threadCpuSeconds() - cpu0;
    std::filesystem::remove(platform::hostProgramDir() + "/FlightMsg_1.txt");
    if (result != 0) {
        std::fprintf(stderr, "update failed: %d\n", result);
        return 1;
    }
    if (logger.flash() != std::vector<std::uint8_t>(image.begin(), image.end()) &&
        !std::equal(image.begin(), image.end(), logger.flash().begin())) {
        std::fprintf(stderr, "flash differs from the image\n");
        return 1;
    }

    std::chrono::nanoseconds wire{};
    std::size_t hostBytes = 0, deviceBytes = 0;
    for (const auto& e : logger.transcript()) {
        if (e.kind == sim::TranscriptEntry::Kind::Latch) continue;
        wire += sim::wireTime(e.bytes.size(), e.baud);
        (e.kind == sim::TranscriptEntry::Kind::HostToDevice ? hostBytes : deviceBytes) +=
            e.bytes.size();
    }
    // Where the time beyond the bound goes: host turnaround (device answer on the wire until the
    // host's next bytes reach the device) and device turnaround (host bytes in until the answer).
    std::chrono::nanoseconds hostTurn{}, deviceTurn{};
    const auto entries = logger.transcript();
    for (std::size_t i = 1; i < entries.size(); ++i) {
        const auto& a = entries[i - 1];
        const auto& b = entries[i];
        if (a.kind == sim::TranscriptEntry::Kind::Latch ||
            b.kind == sim::TranscriptEntry::Kind::Latch)
            continue;
        const auto gap = b.at - (a.at + sim::wireTime(a.bytes.size(), a.baud));
        if (a.kind == sim::TranscriptEntry::Kind::DeviceToHost &&
            b.kind == sim::TranscriptEntry::Kind::HostToDevice) {
            hostTurn += gap;
        } else if (a.kind == sim::TranscriptEntry::Kind::HostToDevice &&
                   b.kind == sim::TranscriptEntry::Kind::DeviceToHost) {
            deviceTurn += gap;
        }
    }
    std::printf("turnaround: host %.3f s, device %.3f s (device includes its busy time)\n",
                std::chrono::duration<double>(hostTurn).count(),
                std::chrono::duration<double>(deviceTurn).count());
    const std::size_t frames = size / 256;
    const auto device = sim::kEraseTime + static_cast<long>(frames) * sim::kBlockWriteTime;
    const auto bound = wire + device + protocolPauses();

    const double wall = std::chrono::duration<double>(t1 - t0).count();
    const double boundS = std::chrono::duration<double>(bound).count();
    std::printf("image %zu KiB, host bytes %zu, device bytes %zu\n", kib, hostBytes, deviceBytes);
    std::printf("wall %.3f s, bound %.3f s (wire %.3f, device %.3f, pauses %.3f), cpu %.3f s\n",
                wall, boundS, std::chrono::duration<double>(wire).count(),
                std::chrono::duration<double>(device).count(),
                std::chrono::duration<double>(protocolPauses()).count(), cpu);
    std::printf("update_vs_wire=%.4f update_cpu=%.4f\n", wall / boundS, cpu / wall);
    return 0;
}
