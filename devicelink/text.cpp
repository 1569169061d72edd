// UTF-8 to UTF-16 for the trace records. The 8-bit text of the libraries is UTF-8 on Linux
// whatever the process locale says, so the conversion is done here rather than with mbstowcs,
// which would reject every non-ASCII byte under the "C" locale.
#include "devicelink/trace.h"

namespace kelvra::link {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at text[i] and advances i past it; a malformed sequence gives U+FFFD.
char32_t DecodeOne(std::string_view text, std::size_t& i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    ++i;
    if (lead < 0x80) {
        return lead;
    }
    std::size_t extra = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        value = lead & 0x1F;
        minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        value = lead & 0x0F;
        minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        value = lead & 0x07;
        minimum = 0x10000;
    } else {
        return kReplacement;
    }
    std::size_t at = i;
    for (std::size_t k = 0; k < extra; ++k, ++at) {
        const bool continues =
            at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
        if (!continues) {
            i = at;  // a cut-off sequence is one malformed character
            return kReplacement;
        }
        const auto next = static_cast<unsigned char>(text[at]);
        value = (value << 6) | (next & 0x3F);
    }
    i = at;
    // Overlong forms, surrogates and values beyond Unicode are not characters.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return kReplacement;
    }
    return value;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view text, std::size_t maxUnits) {
    std::u16string out;
    std::size_t i = 0;
    while (i < text.size() && text[i] != '\0') {
        const char32_t c = DecodeOne(text, i);
        if (c < 0x10000) {
            if (out.size() + 1 > maxUnits) {
                break;
            }
            out.push_back(static_cast<char16_t>(c));
        } else {
            if (out.size() + 2 > maxUnits) {
                break;
            }
            const char32_t v = c - 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        }
    }
    return out;
}

}  // namespace kelvra::link
