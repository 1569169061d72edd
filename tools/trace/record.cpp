// Decoding trace records for the monitor; plain C++, tested without a socket.
#include "tools/trace/record.h"

#include <ctime>

#include "common/bytes.h"

namespace kelvra::trace {

namespace {

// Turns one fixed-size datagram into a Record and a Record into a printable line. DecodeRecord
// checks the size once, which keeps its later fixed offsets in bounds: 8 + 128 = 136 and 136 + 160
// = 296, the whole record. Both text fields go through Utf16LeToUtf8, which hands one code point
// at a time to appendUtf8.
constexpr std::size_t kSourceOffset = 8;
constexpr std::size_t kSourceBytes = 128;
constexpr std::size_t kLineOffset = 136;
constexpr std::size_t kLineBytes = 160;
constexpr char32_t kReplacement = 0xFFFD;

// Expects a code point that is no surrogate; the caller has replaced those. U+20AC takes the
// three-byte branch and becomes E2 82 AC.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

}  // namespace

std::string Utf16LeToUtf8(std::span<const std::uint8_t> bytes) {
    std::string out;
    const std::size_t units = bytes.size() / 2;
    auto unitAt = [&](std::size_t i) { return static_cast<char16_t>(readLe16(&bytes[2 * i])); };
    for (std::size_t i = 0; i < units; ++i) {
        const char16_t unit = unitAt(i);
        if (unit == 0) {
            break;
        }
        // Joins a high and a low surrogate: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. A
        // high one in the last unit has no partner and is replaced below.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units) {
            const char16_t low = unitAt(i + 1);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        // After a lone high surrogate only that unit is replaced; the next is decoded on its own,
        // so D83D 0041 gives U+FFFD and "A".
        appendUtf8(out, unit >= 0xD800 && unit <= 0xDFFF ? kReplacement : unit);
    }
    return out;
}

std::optional<Record> DecodeRecord(std::span<const std::uint8_t> datagram) {
    if (datagram.size() != kRecordSize) {
        return std::nullopt;
    }
    Record record;
    std::uint64_t seconds = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        // Widened before shifting, since a promoted int cannot be shifted by 32 or more.
        seconds |= static_cast<std::uint64_t>(datagram[i]) << (8 * i);
    }
    record.seconds = static_cast<std::int64_t>(seconds);
    record.source = Utf16LeToUtf8(datagram.subspan(kSourceOffset, kSourceBytes));
    record.line = Utf16LeToUtf8(datagram.subspan(kLineOffset, kLineBytes));
    return record;
}

std::string FormatRecord(const Record& record) {
    const auto when = static_cast<std::time_t>(record.seconds);
    char stamp[32] = "(unknown time)";
    // localtime gives null for a time it cannot represent, and the preset text stays.
    if (const std::tm* local = std::localtime(&when)) {
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", local);
    }
    return std::string(stamp) + " " + record.source + " " + record.line;
}

}  // namespace kelvra::trace
