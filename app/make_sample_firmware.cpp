// Writes the sample firmware into a folder: Tessiv.hex and UpDateMng.txt, the version file that
// names its version. examples/ holds what it writes with the defaults; the build makes the
// smaller one of `flashmere --simulate` with it.
//   flashmere-sample-firmware FOLDER [KIB]   (KIB: the image's size, default 96)
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/sample_firmware.h"

namespace {

bool WriteFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) std::fprintf(stderr, "flashmere-sample-firmware: cannot write %s\n", path.c_str());
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    char* end = nullptr;
    const unsigned long kib =
        argc == 3 ? std::strtoul(argv[2], &end, 10) : kelvra::app::kExampleFirmwareKib;
    if (argc < 2 || argc > 3 || (end != nullptr && (*end != '\0' || kib == 0 || kib > 2048))) {
        std::fprintf(stderr, "usage: flashmere-sample-firmware FOLDER [KIB]   (KIB 1 to 2048)\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    const bool ok = WriteFile(folder / "Tessiv.hex", kelvra::app::SampleFirmwareHex(kib * 1024)) &&
                    WriteFile(folder / "UpDateMng.txt", kelvra::app::kExampleVersionFile);
    return ok ? 0 : 1;
}
