// Paths on Windows: the platform layer's one conversion between the ANSI code page and UTF-16.
#include "platform/hostos/paths.h"

#include "platform/win32/wide_path.h"

namespace kelvra::hostos {

std::filesystem::path systemPath(const std::string& path) {
    return platform::win32::widePath(path);
}

std::string libraryPath(const std::filesystem::path& path) {
    return platform::win32::ansiPath(path.native());
}

}  // namespace kelvra::hostos
