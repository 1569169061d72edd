// A program's paths in the two forms it meets: the libraries' 8-bit paths (bytes on POSIX, text
// in the ANSI code page on Windows) and the system's own (std::filesystem and the streams).
#pragma once

#include <filesystem>
#include <string>

namespace kelvra::hostos {

// An 8-bit path in the system's own form, for std::filesystem and the streams; empty when the
// text is no valid path in the ANSI code page (Windows).
std::filesystem::path systemPath(const std::string& path);
// The 8-bit form of a path, as the libraries take it; empty when a character of it has no place
// in the ANSI code page (Windows).
std::string libraryPath(const std::filesystem::path& path);

}  // namespace kelvra::hostos
