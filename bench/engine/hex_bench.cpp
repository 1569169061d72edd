// HEX to image for a 2 MiB image, against `objcopy -I ihex -O binary` on the same file.
//
// Usage: engine_hex_bench [runs]   (default 5; the best run of each counts)
// Last line: hex_vs_objcopy=<our time / objcopy's time>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "engine/hex.h"
#include "engine/hex_write.h"

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    const std::size_t size = 2 * 1024 * 1024;
    std::vector<std::uint8_t> flash(size);
    // The fixed seed gives the same image on each invocation, so figures from separate runs
    // compare like with like.
    std::mt19937 rng(3);
    for (auto& b : flash) b = static_cast<std::uint8_t>(rng());

    // mkdtemp overwrites the six X's in place, so this must be a writable array and not a pointer
    // to a literal.
    char dirTemplate[] = "/tmp/kelvra-hexbench-XXXXXX";
    if (!mkdtemp(dirTemplate)) return 1;
    const std::string dir = dirTemplate;
    const std::string hex = dir + "/image.hex";
    {
        // 2 MiB in 16-byte records makes 131072 data records of 45 characters each, about 5.9 MB
        // of text to parse.
        const std::string text = kelvra::engine::HexText(flash);  // 16-byte records, CRLF
        // The temporary stream closes at the end of this statement, so the file is complete before
        // either converter opens it.
        std::ofstream(hex, std::ios::binary) << text;
        std::printf("HEX file %zu bytes\n", text.size());
    }

    double ours = 1e9, theirs = 1e9;
    const std::string cmd = "objcopy -I ihex -O binary " + hex + " " + dir + "/ref.raw";
    for (int i = 0; i < runs; ++i) {
        auto t0 = Clock::now();
        const int r = kelvra::engine::ConvertHexToBin(hex.c_str());
        auto t1 = Clock::now();
        // Success is the image's byte count, 2097152 here, not 0.
        if (r != static_cast<int>(size)) {
            std::fprintf(stderr, "conversion gave %d\n", r);
            return 1;
        }
        ours = std::min(ours, std::chrono::duration<double>(t1 - t0).count());
        t0 = Clock::now();
        // This time includes starting a shell and the objcopy process, while the conversion above
        // runs inside this process.
        if (std::system(cmd.c_str()) != 0) {
            std::fprintf(stderr, "objcopy failed\n");
            return 1;
        }
        t1 = Clock::now();
        theirs = std::min(theirs, std::chrono::duration<double>(t1 - t0).count());
    }
    std::ifstream a(dir + "/image.bin", std::ios::binary), b(dir + "/ref.raw", std::ios::binary);
    const std::string ia{std::istreambuf_iterator<char>(a), {}},
        ib{std::istreambuf_iterator<char>(b), {}};
    // Compared outside the timed sections, on the files the last run left.
    if (ia != ib) {
        std::fprintf(stderr, "images differ\n");
        return 1;
    }
    std::filesystem::remove_all(dir);
    std::printf("conversion %.2f ms, objcopy %.2f ms (best of %d)\n", ours * 1e3, theirs * 1e3,
                runs);
    // Below 1 means the conversion beat objcopy: 5 ms against 20 ms prints 0.2500.
    std::printf("hex_vs_objcopy=%.4f\n", ours / theirs);
    return 0;
}
