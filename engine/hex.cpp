// Intel HEX conversion: records into a flat 2 MiB image, its used part written beside the file.
#include "engine/hex.h"

#include "common/bytes.h"
#include "engine/file_replace.h"
#include "platform/files.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace kelvra::engine {
namespace {

// Digit value by character, 0xFF for a non-hex character. A table instead of sscanf keeps a
// 2 MiB image's conversion well under the time of a plain objcopy.
constexpr std::array<std::uint8_t, 256> makeDigitTable() {
    std::array<std::uint8_t, 256> t{};
    for (std::size_t c = 0; c < t.size(); ++c) {
        const int digit = hexDigit(static_cast<char>(c));
        t[c] = digit < 0 ? 0xFF : static_cast<std::uint8_t>(digit);
    }
    return t;
}
constexpr auto kDigit = makeDigitTable();

constexpr std::size_t kHeaderChars = 9;  // ':' count(2) address(4) type(2)

enum RecordType : std::uint8_t {
    kData = 0x00,
    kEndOfFile = 0x01,
    kSegmentBase = 0x02,
    kStartSegment = 0x03,
    kLinearBase = 0x04,
    kStartLinear = 0x05,
};

inline std::uint8_t pairAt(const char* p) {
    return static_cast<std::uint8_t>((kDigit[static_cast<std::uint8_t>(p[0])] << 4) |
                                     kDigit[static_cast<std::uint8_t>(p[1])]);
}

// Sum of all pairs after ':' (a last single character counts alone). False when a character is
// not a hex digit: such a record has no defined value and is treated as failing its checksum.
bool checksumOk(const char* line, std::size_t length) {
    unsigned sum = 0;
    std::uint8_t bad = 0;
    std::size_t i = 1;
    for (; i + 1 < length; i += 2) {
        const std::uint8_t hi = kDigit[static_cast<std::uint8_t>(line[i])];
        const std::uint8_t lo = kDigit[static_cast<std::uint8_t>(line[i + 1])];
        bad |= static_cast<std::uint8_t>(hi | lo);
        sum += static_cast<unsigned>(hi << 4 | lo);
    }
    if (i < length) {
        const std::uint8_t d = kDigit[static_cast<std::uint8_t>(line[i])];
        bad |= d;
        sum += d;
    }
    return (bad & 0xF0) == 0 && (sum & 0xFF) == 0;
}

int parseRecord(const char* line, std::size_t length, std::uint32_t& base, HexImage& image,
                bool& sawData) {
    if (!checksumOk(line, length)) return kHexChecksumError;
    // A record too short for its header or for the bytes its count announces passed the
    // checksum only by accident; it is refused the same way.
    if (length < kHeaderChars + 2) return kHexChecksumError;
    const std::uint8_t count = pairAt(line + 1);
    const std::uint8_t type = pairAt(line + 7);
    if (type > kStartLinear) return kHexUnknownType;
    const bool bytesPresent = length >= kHeaderChars + 2u * count + 2;

    const char* data = line + kHeaderChars;
    switch (type) {
        case kData: {
            if (!bytesPresent) return kHexChecksumError;
            const std::uint32_t address =
                (static_cast<std::uint32_t>(pairAt(line + 3)) << 8 | pairAt(line + 5)) + base;
            if (address < base || static_cast<std::uint64_t>(address) + count > kHexImageSize) {
                return kHexAddressRange;
            }
            std::uint8_t* out = image.bytes.data() + address;
            for (unsigned k = 0; k < count; ++k) out[k] = pairAt(data + 2 * k);
            // The highest end, not the last record's: records in descending order keep every byte.
            if (address + count > image.end) image.end = address + count;
            if (count > 0) sawData = true;
            return 0;
        }
        case kEndOfFile:
            return 0;
        case kSegmentBase:
            if (count != 2) return kHexSegmentCount;
            if (!bytesPresent) return kHexChecksumError;
            base = (static_cast<std::uint32_t>(pairAt(data)) << 8 | pairAt(data + 2)) << 4;
            return 0;
        case kStartSegment:
            return count == 4 ? 0 : kHexStartSegCount;
        case kLinearBase:
            if (count != 2) return kHexLinearCount;
            if (!bytesPresent) return kHexChecksumError;
            base = (static_cast<std::uint32_t>(pairAt(data)) << 8 | pairAt(data + 2)) << 16;
            return 0;
        case kStartLinear:
            return count == 4 ? 0 : kHexStartLinCount;
        default:
            return kHexUnknownType;
    }
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Reads the whole HEX file, refusing one above kHexFileLimit before its bytes are read.
int readHexFile(const char* hexPath, std::string& text) {
    File in(platform::openFile(hexPath, "rb"));
    if (!in) return kHexOpenFailed;
    // One read of the whole file where its size is known; growing reads otherwise (pipes).
    if (std::fseek(in.get(), 0, SEEK_END) == 0) {
        const long size = std::ftell(in.get());
        if (size > 0 && static_cast<unsigned long>(size) > kHexFileLimit) return kHexTooLarge;
        if (size > 0) text.resize(static_cast<std::size_t>(size));
        std::rewind(in.get());
    }
    std::size_t have = std::fread(text.data(), 1, text.size(), in.get());
    text.resize(have);
    char chunk[1 << 16];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, in.get())) > 0) {
        if (text.size() + got > kHexFileLimit) return kHexTooLarge;
        text.append(chunk, got);
    }
    if (std::ferror(in.get())) return kHexOpenFailed;
    return 0;
}

}  // namespace

int ParseHexText(std::string_view text, HexImage& image) {
    image.bytes.assign(kHexImageSize, 0xFF);
    image.end = 0;
    std::uint32_t base = 0;
    bool sawData = false;
    const char* p = text.data();
    const char* const stop = p + text.size();
    while (p < stop) {
        const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(stop - p));
        const char* eol = nl ? static_cast<const char*>(nl) : stop;
        std::size_t length = static_cast<std::size_t>(eol - p);
        if (length > 0 && p[length - 1] == '\r') --length;  // CR LF files read on any system
        if (length > 0 && p[0] == ':') {
            const int r = parseRecord(p, length, base, image, sawData);
            if (r < 0) return r;
        }
        p = eol + 1;
    }
    if (!sawData) return kHexNoData;
    return static_cast<int>(image.end);
}

std::string ImagePathFor(std::string_view hexPath) {
    std::string out(hexPath);
    if (out.size() >= 3) out.replace(out.size() - 3, 3, "bin");
    return out;
}

int ConvertHexToBin(const char* hexPath, std::vector<std::uint8_t>* written) {
    try {
        std::string text;
        if (const int r = readHexFile(hexPath, text); r != 0) return r;
        HexImage image;
        const int end = ParseHexText(text, image);
        if (end < 0) return end;
        text = std::string();  // the text's memory is not needed for the write

        const std::size_t size = image.paddedEnd();
        const std::string_view bytes(reinterpret_cast<const char*>(image.bytes.data()), size);
        if (!ReplaceFile(ImagePathFor(hexPath), bytes)) {
            return kHexCreateFailed;
        }
        if (written) {
            image.bytes.resize(size);
            *written = std::move(image.bytes);
        }
        return end;
    } catch (const std::bad_alloc&) {
        return kHexTooLarge;
    } catch (const std::length_error&) {
        return kHexTooLarge;
    }
}

}  // namespace kelvra::engine
