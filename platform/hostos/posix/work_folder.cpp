// The private working folder on POSIX: mkdtemp makes a fresh mode-0700 folder (mkdir never
// follows a link at the name); files inside are made by writeNewFile (O_EXCL | O_NOFOLLOW).
#include "platform/hostos/work_folder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/posix/private_folder.h"

namespace kelvra::hostos {
namespace {

// Where the folder goes: the user's runtime folder when it is private to them, else $TMPDIR,
// else /tmp.
std::vector<std::string> bases() {
    std::vector<std::string> out;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && *runtime == '/' && platform::posix::isPrivateFolder(runtime))
        out.emplace_back(runtime);
    const char* tmp = std::getenv("TMPDIR");
    if (tmp != nullptr && *tmp == '/') out.emplace_back(tmp);
    out.emplace_back("/tmp");
    return out;
}

}  // namespace

std::filesystem::path makePrivateWorkFolder(std::string& error) {
    for (const std::string& base : bases()) {
        std::string name = base + "/kelvra-run-XXXXXX";
        if (::mkdtemp(name.data()) != nullptr) return name;
        error = "cannot make a private folder in " + base + ": " + std::strerror(errno);
    }
    return {};
}

}  // namespace kelvra::hostos
