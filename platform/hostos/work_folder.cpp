// The private working folder's files and its removal, the same on every system; each system's
// half makes the folder (posix/work_folder.cpp, win32/work_folder.cpp).
#include "platform/hostos/work_folder.h"

#include <system_error>

#include "platform/files.h"

namespace kelvra::hostos {

bool writePrivateFile(const std::filesystem::path& file, std::string_view bytes,
                      std::string& error) {
    return platform::writeNewFile(file, bytes, platform::NewFileAccess::OwnerOnly, error);
}

void removePrivateWorkFolder(const std::filesystem::path& folder) {
    if (folder.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

}  // namespace kelvra::hostos
