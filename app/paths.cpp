// The program folder, path joining, the version file's firmware version and the clock text.
#include "app/paths.h"

#include <array>
#include <cstdio>

namespace kelvra::app {
namespace {

#ifdef _WIN32
constexpr bool kSlashIsSeparator = true;
constexpr char16_t kSeparator = u'\\';
#else
constexpr bool kSlashIsSeparator = false;
constexpr char16_t kSeparator = u'/';
#endif

bool isSeparator(char16_t c) { return c == kSeparator || (kSlashIsSeparator && c == u'/'); }

}  // namespace

Text ProgramFolderOf(std::u16string_view programPath) {
    for (std::size_t i = programPath.size(); i-- > 2;) {
        if (isSeparator(programPath[i])) return Text(programPath.substr(0, i));
    }
    return Text(programPath);
}

Text JoinPath(std::u16string_view folder, std::u16string_view name) {
    Text out(folder);
    out.push_back(kSeparator);
    out.append(name);
    return out;
}

Text VersionFromFile(std::string_view contents) {
    Text version;
    std::size_t at = 0;
    while (at < contents.size()) {
        std::size_t end = contents.find('\n', at);
        const std::size_t next = end == std::string_view::npos ? contents.size() : end + 1;
        if (end == std::string_view::npos) end = contents.size();
        std::string_view line = contents.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const Text text = fromUtf8(line);
        if (text.find(kVersionMarker) != Text::npos) {
            version = text.size() > 4 ? text.substr(4) : Text();
        }
        at = next;
    }
    return version;
}

std::string ClockText(const LocalClock& c) {
    // The command takes 16 characters; fields out of their range would only make it longer,
    // and what does not fit the 17-byte text is cut off.
    std::array<char, 80> text{};
    std::snprintf(text.data(), text.size(), "%4d%02d%02d%02d%02d%02d%02d", c.year, c.month, c.day,
                  c.hour, c.minute, c.second, c.millisecond / 10);
    return std::string(text.data()).substr(0, 16);
}

}  // namespace kelvra::app
