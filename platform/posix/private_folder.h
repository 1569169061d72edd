// Folders and sockets in shared places (/tmp) that belong to one user only. Another local user
// can create a name there first; such a folder, socket or link is refused, never followed and
// never taken over.
#pragma once

#include <string>

namespace kelvra::platform::posix {

// True when `dir` is a directory itself (not a link), owned by the calling user, and closed to
// everybody else (no group or other permission bits).
bool isPrivateFolder(const std::string& dir);
// Makes `dir` with mode 0700 when it is missing. False, with `error` saying why, when it exists
// and is not private to the calling user.
bool makePrivateFolder(const std::string& dir, std::string& error);
// True when `path` is a socket (not a link) owned by the calling user.
bool isOwnSocket(const std::string& path);

}  // namespace kelvra::platform::posix
