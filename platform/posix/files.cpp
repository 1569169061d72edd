// Files on POSIX: 8-bit paths are bytes, handed to the system as they are.
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kelvra::platform {

std::FILE* openFile(const std::string& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}

bool writeNewFile(const std::string& path, std::string_view bytes) {
    std::string error;
    return writeNewFile(std::filesystem::path(path), bytes, NewFileAccess::Usual, error);
}

bool writeNewFile(const std::filesystem::path& file, std::string_view bytes, NewFileAccess access,
                  std::string& error) {
    const mode_t mode = access == NewFileAccess::OwnerOnly ? 0600 : 0666;
    // O_EXCL makes the name new to this call, so the unlink after a failed write does not hit a
    // file that was there before.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        error = "cannot create " + file.string() + ": " + std::strerror(errno);
        return false;
    }
    int err = 0;
    // One write may take only part: if 4096 of 10000 bytes go out, the next starts at offset 4096
    // with 5904 left. An interrupted write leaves err at 0 and is repeated; empty input skips the
    // loop and leaves an empty file.
    for (std::size_t done = 0; err == 0 && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n == 0) {
            // A return of 0 sets no errno, so a code is supplied here, which also ends the loop.
            err = ENOSPC;
        } else if (errno != EINTR) {
            err = errno;
        }
    }
    // Closing can report a write error that was delayed until now; an earlier error is kept, being
    // the first cause.
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0) return true;
    error = "cannot write " + file.string() + ": " + std::strerror(err);
    ::unlink(file.c_str());
    return false;
}

bool renameOver(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

bool removeFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool pathExists(const std::string& path) {
    struct stat st {};
    // Follows links, so a link whose target is gone counts as absent, as does a path that cannot
    // be examined.
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace kelvra::platform
