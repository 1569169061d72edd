// The private working folder on POSIX: mkdtemp makes a fresh mode-0700 folder (mkdir never
// follows a link at the name), files inside are created with O_EXCL | O_NOFOLLOW.
#include "platform/work_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

#include "platform/posix/private_folder.h"

namespace kelvra::platform {
namespace {

// Where the folder goes: the user's runtime folder when it is private to them, else $TMPDIR,
// else /tmp.
std::vector<std::string> bases() {
    std::vector<std::string> out;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && *runtime == '/' && posix::isPrivateFolder(runtime))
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

bool writePrivateFile(const std::filesystem::path& file, std::string_view bytes,
                      std::string& error) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = "cannot create " + file.string() + ": " + std::strerror(errno);
        return false;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = "cannot write " + file.string() + ": " + std::strerror(n < 0 ? errno : ENOSPC);
            ::close(fd);
            ::unlink(file.c_str());
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) {
        error = "cannot write " + file.string() + ": " + std::strerror(errno);
        ::unlink(file.c_str());
        return false;
    }
    return true;
}

void removePrivateWorkFolder(const std::filesystem::path& folder) {
    if (folder.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

}  // namespace kelvra::platform
