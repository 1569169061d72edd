// Helpers shared by the engine tests: HEX records, temporary folders, files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kelvra::engine::test {

// Builds Intel HEX text and reads and writes whole files in binary. hexFileFor splits a flash
// image into records made by hexRecord, adds a base record when the upper 16 address bits change,
// and closes with the end-of-file record. readFile gives an empty result for a file it can't open,
// the same as for an empty file.
inline std::string hexRecord(std::uint8_t type, std::uint16_t address,
                             const std::vector<std::uint8_t>& bytes) {
    static const char* digits = "0123456789ABCDEF";
    // The count is one byte, so a record holds at most 255 data bytes.
    std::vector<std::uint8_t> fields{static_cast<std::uint8_t>(bytes.size()),
                                     static_cast<std::uint8_t>(address >> 8),
                                     static_cast<std::uint8_t>(address), type};
    fields.insert(fields.end(), bytes.begin(), bytes.end());
    std::uint8_t sum = 0;
    for (auto b : fields) sum = static_cast<std::uint8_t>(sum + b);
    // Makes the record's bytes sum to 0 modulo 256: 04 00 10 00 01 02 03 04 add up to 0x1E, so the
    // checksum is 0xE2.
    fields.push_back(static_cast<std::uint8_t>(-sum));
    std::string line = ":";
    for (auto b : fields) {
        line += digits[b >> 4];
        line += digits[b & 15];
    }
    return line + "\n";
}

// A HEX file of `flash` from address 0, records of `perRecord` bytes, linear bases as needed.
inline std::string hexFileFor(const std::vector<std::uint8_t>& flash, std::size_t perRecord,
                              std::size_t start = 0) {
    std::string text;
    // No 16-bit value equals this, so a base record comes before the first data record.
    std::uint32_t base = 0xFFFFFFFF;
    for (std::size_t at = start; at < start + flash.size();) {
        const std::uint32_t address = static_cast<std::uint32_t>(at);
        if ((address >> 16) != base) {
            base = address >> 16;
            text += hexRecord(
                0x04, 0, {static_cast<std::uint8_t>(base >> 8), static_cast<std::uint8_t>(base)});
        }
        std::size_t n = std::min(perRecord, start + flash.size() - at);
        // Keeps a record inside one 64 KiB range: at 0xFFF0 with 32 per record, n becomes 16 and
        // the next record starts at 0x10000 under a new base.
        n = std::min<std::size_t>(n, 0x10000 - (address & 0xFFFF));
        const auto first = flash.begin() + static_cast<std::ptrdiff_t>(at - start);
        text += hexRecord(0x00, static_cast<std::uint16_t>(address),
                          std::vector<std::uint8_t>(first, first + static_cast<std::ptrdiff_t>(n)));
        at += n;
    }
    return text + ":00000001FF\n";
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
