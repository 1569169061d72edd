// Paths on POSIX: both forms are the same bytes.
#include "platform/hostos/paths.h"

namespace kelvra::hostos {

std::filesystem::path systemPath(const std::string& path) { return path; }

std::string libraryPath(const std::filesystem::path& path) { return path.native(); }

}  // namespace kelvra::hostos
