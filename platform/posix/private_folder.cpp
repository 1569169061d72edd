// lstat-based checks: a link is judged as the link, so a planted one never leads elsewhere.
#include "platform/posix/private_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kelvra::platform::posix {

bool isPrivateFolder(const std::string& dir) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return false;
    // The mask 077 covers the group and other bits: 0700 passes, while 0750 leaves 050 and fails.
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

bool makePrivateFolder(const std::string& dir, std::string& error) {
    // An existing name is not yet an error; the check below decides. Creating first and checking
    // afterwards leaves no gap in which a name could appear unexamined.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot create " + dir + ": " + std::strerror(errno);
        return false;
    }
    if (!isPrivateFolder(dir)) {
        error = dir +
                " is not a folder of this user's alone (another user's, a link, or open "
                "to others); refusing to use it";
        return false;
    }
    return true;
}

bool isOwnSocket(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    // Unlike isPrivateFolder, this ignores the permission bits: type and owner alone decide.
    return S_ISSOCK(st.st_mode) && st.st_uid == ::getuid();
}

}  // namespace kelvra::platform::posix
