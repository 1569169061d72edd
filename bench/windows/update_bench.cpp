// The Windows engine's whole update with verify, timed inside the program so that Wine's start-up
// does not count: run by bench/run-update-windows against a paced simulated logger on COM3, with
// the CP210x runtime test double beside this program. (Not COM1: Wine maps that name to the
// host's first serial port when one exists, and may do so after the harness mapped it.)
//
// Usage: windows_update_bench [KiB]   (default 512)
// Last line: windows_update_wall=<seconds>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "VxBrenloUpdate.h"

constexpr int kPort = 3;

int main(int argc, char** argv) {
    const std::size_t kib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 512;
    const std::size_t size = kib * 1024;

    // The same image as the native benchmark: every block written, none blank.
    std::vector<char> image(size);
    std::mt19937 rng(1);
    for (auto& b : image) b = static_cast<char>(rng() % 255);
    const std::string path = "bench.bin";
    std::ofstream(path, std::ios::binary).write(image.data(), static_cast<std::streamsize>(size));

    const auto t0 = std::chrono::steady_clock::now();
    const int result = VxBrenloUpdate(path.c_str(), kPort, "Vantrel USB-UART Controller", "0001",
                                      static_cast<int>(kib), 1);
    const auto t1 = std::chrono::steady_clock::now();
    std::remove(path.c_str());
    if (result != 0) {
        std::fprintf(stderr, "update failed: %d\n", result);
        return 1;
    }
    std::printf("windows_update_wall=%.3f\n", std::chrono::duration<double>(t1 - t0).count());
    return 0;
}
