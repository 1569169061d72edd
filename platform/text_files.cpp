// Reading the small text files that describe devices: the key=value identity files of the
// virtual bus, and one-line attribute files.
#include <cctype>
#include <charconv>
#include <fstream>

#include "common/bytes.h"
#include "platform/detail.h"

namespace kelvra::platform::detail {

std::optional<std::string> readFirstLine(const std::string& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::string line;
    if (!std::getline(in, line) && !in.eof()) return std::nullopt;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    return line;
}

std::optional<std::string> readKeyValue(const std::string& path, const std::string& key) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        if (line.compare(0, eq, key) == 0 && eq == key.size()) return line.substr(eq + 1);
    }
    return std::nullopt;
}

std::optional<std::uint16_t> parseHex4(const std::string& text) {
    std::string_view t = text;
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.remove_suffix(1);
    std::uint16_t v = 0;
    if (!kelvra::parseHex4(t, v)) return std::nullopt;
    return v;
}

int numberAfter(std::string_view name, std::string_view prefix) {
    if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) return -1;
    int value = -1;
    const char* first = name.data() + prefix.size();
    const char* last = name.data() + name.size();
    auto [end, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || end != last) return -1;
    return value;
}

}  // namespace kelvra::platform::detail
