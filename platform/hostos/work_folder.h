// A private working folder for one run: the firmware copy the engine converts and programs lives
// there, so the program's own folder (often read-only, an installed one always) is never written.
// The folder belongs to the calling user alone, has a name nobody had before (so a link planted
// in the shared temporary folder is never followed) and is removed again after the run.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kelvra::hostos {

// Makes a new folder in the user's temporary folder, open to the calling user only (POSIX: mode
// 0700; Windows: a protected ACL granting the user alone). Empty, with `error` saying why, when
// none can be made.
std::filesystem::path makePrivateWorkFolder(std::string& error);
// Creates `file` (inside such a folder) as a new file, open to the calling user only, and writes
// `bytes` to it. Never an existing name, never through a link. False, with `error`, otherwise.
bool writePrivateFile(const std::filesystem::path& file, std::string_view bytes,
                      std::string& error);
// Removes the folder with everything in it; links inside are removed, never followed.
void removePrivateWorkFolder(const std::filesystem::path& folder);

}  // namespace kelvra::hostos
