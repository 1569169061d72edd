// Readers of the small text files that describe devices: one-line sysfs attributes and the
// key=value identity files of the virtual bus. Each looks at a file's first 64 KiB only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvra::platform {

// First line of a file without its line end; nullopt when it cannot be read.
std::optional<std::string> readFirstLine(const std::string& path);
// Value of `key` in a file of key=value lines; nullopt when the file or the line is missing.
std::optional<std::string> readKeyValue(const std::string& path, const std::string& key);
// Parses exactly four hex digits (either case), ignoring white space after them.
std::optional<std::uint16_t> parseHex4(const std::string& text);
// The decimal number that follows `prefix` in `name` and ends it, or -1 ("COM12" -> 12).
int numberAfter(std::string_view name, std::string_view prefix);

}  // namespace kelvra::platform
