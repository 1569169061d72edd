// Reading the small text files that describe devices: the key=value identity files of the
// virtual bus, and one-line attribute files.
#include "platform/text_files.h"

#include <cctype>
#include <charconv>
#include <memory>
#include <sstream>

#include "common/bytes.h"
#include "platform/files.h"

namespace kelvra::platform {
namespace {

// Such files are a few lines; more than this is not one of them.
constexpr std::size_t kTextFileLimit = 64 * 1024;

// Makes one read of at most kTextFileLimit bytes, so a longer file is cut there without an error.
// The unique_ptr closes the file on every return path.
std::optional<std::string> readSmallFile(const std::string& path) {
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(openFile(path, "rb"), &std::fclose);
    if (!file) return std::nullopt;
    std::string text(kTextFileLimit, '\0');
    // The buffer shrinks to the count actually read; an empty file therefore gives an empty
    // string, not nullopt.
    text.resize(std::fread(text.data(), 1, text.size(), file.get()));
    if (std::ferror(file.get())) return std::nullopt;
    return text;
}

}  // namespace

std::optional<std::string> readFirstLine(const std::string& path) {
    const auto text = readSmallFile(path);
    if (!text) return std::nullopt;
    // Without a newline find gives npos and substr takes the whole text.
    std::string line = text->substr(0, text->find('\n'));
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    return line;
}

std::optional<std::string> readKeyValue(const std::string& path, const std::string& key) {
    const auto text = readSmallFile(path);
    if (!text) return std::nullopt;
    std::istringstream in(*text);
    std::string line;
    while (std::getline(in, line)) {
        // The file is opened in binary mode, so a CRLF file still has its '\r' here.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        // The first matching line wins and only its first '=' splits it: "a=b=c" gives "b=c" for
        // key "a". Spaces are not trimmed, so "a =b" does not match "a".
        if (line.compare(0, eq, key) == 0 && eq == key.size()) return line.substr(eq + 1);
    }
    return std::nullopt;
}

std::optional<std::uint16_t> parseHex4(const std::string& text) {
    std::string_view t = text;
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.remove_suffix(1);
    std::uint16_t v = 0;
    // The qualified name is needed: inside this namespace plain parseHex4 finds this one-argument
    // function, which hides the outer one.
    if (!kelvra::parseHex4(t, v)) return std::nullopt;
    return v;
}

int numberAfter(std::string_view name, std::string_view prefix) {
    if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) return -1;
    int value = -1;
    const char* first = name.data() + prefix.size();
    const char* last = name.data() + name.size();
    auto [end, ec] = std::from_chars(first, last, value);
    // The digits must reach the end of the name: for "COM12a" parsing stops at 'a' and gives -1,
    // as does a number too large for int.
    if (ec != std::errc() || end != last) return -1;
    return value;
}

}  // namespace kelvra::platform
