// A recorded-data download from a paced simulated logger, against the wire limit: the payload
// bytes over the wire time of every byte the logger must send for them at the link speed
// (block frames: 5-byte head, 2-byte block number, data, 2-byte checksum; 8N1 at 500000 Bd).
//
// Usage: devicecom_download_bench [KiB] [blocksPerBatch]   (defaults 1024 and 64)
// Last line: download_vs_wire=<throughput / wire limit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "VxKelvraCom.h"
#include "sim/sim.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kLinkBaud = 500000;
constexpr std::size_t kBlockData = 1022;
constexpr std::size_t kBlockOverhead = 9;  // head 5, block number 2, checksum 2
constexpr int kStopBits = 1;               // the link library's line: 8 data bits, 1 stop bit

}  // namespace

int main(int argc, char** argv) {
    const std::size_t kib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
    const auto batch =
        static_cast<unsigned short>(argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 64);
    const std::size_t size = kib * 1024;
    if (size == 0 || batch == 0) {
        std::fprintf(stderr, "usage: devicecom_download_bench [KiB] [blocksPerBatch]\n");
        return 2;
    }

    kelvra::sim::VirtualBus bus;
    bus.exportEnv();
    kelvra::sim::LoggerConfig config;
    config.com = 1;
    config.paced = true;
    config.linkBaud = kLinkBaud;
    config.recordedBytes = size;
    config.blockData = kBlockData;
    kelvra::sim::Logger& logger = bus.addLogger(config);

    unsigned int id = 0;
    unsigned short model = 0;
    if (const int rc = VxKelvraCom_GetConctDevice(config.com, &id, &model); rc != 0) {
        std::fprintf(stderr, "identification failed: %d\n", rc);
        return 1;
    }

    std::vector<unsigned char> destination(size);
    const auto start = Clock::now();
    const int rc =
        VxKelvraCom_DownloadRecData(id, static_cast<unsigned>(size), batch, destination.data());
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    if (rc < static_cast<int>(size)) {
        std::fprintf(stderr, "download failed: %d\n", rc);
        return 1;
    }
    if (destination != logger.recordedData()) {
        std::fprintf(stderr, "downloaded data differ from the logger's\n");
        return 1;
    }

    const std::size_t blocks = (size + kBlockData - 1) / kBlockData;
    const std::size_t wireBytes = size + blocks * kBlockOverhead;
    const double wire = std::chrono::duration<double>(
                            kelvra::sim::wireTime(wireBytes, kLinkBaud, 8, false, kStopBits))
                            .count();
    const double limit = static_cast<double>(size) / wire;
    const double throughput = static_cast<double>(size) / wall;
    std::printf("bytes=%zu blocks=%zu batches=%zu blocks_per_batch=%u\n", size, blocks,
                (blocks + batch - 1) / batch, batch);
    std::printf("wall_s=%.3f wire_s=%.3f throughput_Bps=%.0f wire_limit_Bps=%.0f\n", wall, wire,
                throughput, limit);
    std::printf("download_vs_wire=%.3f\n", throughput / limit);
    return 0;
}
