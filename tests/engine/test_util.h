// Helpers shared by the engine tests: HEX records, temporary folders, files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/hex_write.h"

namespace kelvra::engine::test {

// One record, LF-ended; count and type as given, so a malformed record can be made on purpose.
inline std::string hexRecord(std::uint8_t type, std::uint16_t address,
                             const std::vector<std::uint8_t>& bytes) {
    return HexRecord(type, address, bytes, HexLineEnd::Lf);
}

// A HEX file of `flash` from `start`, records of `perRecord` bytes, linear bases as needed.
inline std::string hexFileFor(const std::vector<std::uint8_t>& flash, std::size_t perRecord,
                              std::size_t start = 0) {
    return HexText(flash, {.perRecord = perRecord, .lineEnd = HexLineEnd::Lf},
                   static_cast<std::uint32_t>(start));
}

inline std::string makeTempDir(const std::string& tag) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / ("kelvra-engine-" + tag + "-XXXXXX")).string();
    // mkdtemp replaces the six X characters in place, so pattern then holds the real name.
    if (!mkdtemp(pattern.data())) return {};
    return pattern;
}

inline std::vector<std::uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

}  // namespace kelvra::engine::test
