// Writes the sample firmware of `flashmere --simulate`: an Intel HEX image of a given size with
// varied bytes (no erased-looking 0xFF blocks), so the simulated logger's flash shows a real
// write. Usage: flashmere-sample-firmware <out.hex> <KiB>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The length field is one byte, so data may hold at most 255 bytes. The address goes out high byte
// first, and the checksum covers all fields before it but not the colon. An upper-address record
// with data 00 00 sums to 06 and comes out as ":020000040000FA".
std::string record(std::uint8_t type, std::uint16_t address,
                   const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> fields{static_cast<std::uint8_t>(data.size()),
                                     static_cast<std::uint8_t>(address >> 8),
                                     static_cast<std::uint8_t>(address), type};
    fields.insert(fields.end(), data.begin(), data.end());
    std::uint8_t sum = 0;
    for (std::uint8_t b : fields) sum = static_cast<std::uint8_t>(sum + b);
    // The checksum brings the byte sum to zero modulo 256. The end record 00 00 00 01 sums to 1
    // and gets FF.
    fields.push_back(static_cast<std::uint8_t>(0x100 - sum));
    std::string line = ":";
    char hex[3];
    for (std::uint8_t b : fields) {
        std::snprintf(hex, sizeof hex, "%02X", b);
        line += hex;
    }
    return line + "\r\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <out.hex> <KiB>\n", argv[0]);
        return 2;
    }
    const std::size_t size = std::strtoul(argv[2], nullptr, 10) * 1024;
    constexpr std::size_t kPerRecord = 32;
    std::string text;
    // A fixed seed gives the same image for the same size on each run. It must not be zero, since
    // the shifts and XORs below would then stay at zero.
    std::uint32_t state = 0x2545F491u;
    // No upper half of a 32-bit address equals this value, so the first pass writes an
    // upper-address record too.
    std::uint32_t base = 0xFFFFFFFFu;
    for (std::size_t at = 0; at < size; at += kPerRecord) {
        const auto address = static_cast<std::uint32_t>(at);
        // A data record carries only the low 16 address bits, so each 64 KiB step needs a new
        // upper half first. At 0x10000 the base becomes 1 and the record's data is 00 01.
        if ((address >> 16) != base) {
            base = address >> 16;
            text += record(0x04, 0,
                           {static_cast<std::uint8_t>(base >> 8), static_cast<std::uint8_t>(base)});
        }
        std::vector<std::uint8_t> data(kPerRecord);
        for (auto& b : data) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            b = static_cast<std::uint8_t>(state % 255);  // never 0xFF
        }
        text += record(0x00, static_cast<std::uint16_t>(address), data);
    }
    text += record(0x01, 0, {});
    // Binary mode, because the records already end in CR LF and a text stream on Windows would add
    // a second CR.
    std::ofstream out(argv[1], std::ios::binary);
    out << text;
    return out ? 0 : 1;
}
