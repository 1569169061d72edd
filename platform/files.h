// Files named by 8-bit paths: the one way the libraries open, create, rename, remove and look for
// a file. On Windows such a path is text in the ANSI code page (932 on Japanese Windows); it is
// converted once to UTF-16 and reaches the system's wide calls, so a folder named "更新" or
// "Preis€" works (std::filesystem and the C runtime would take the bytes one by one). On POSIX a
// path is bytes and passes through unchanged.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace kelvra::platform {

// Opens a file as std::fopen does, mode "rb", "wb" and the like; nullptr when it cannot.
std::FILE* openFile(const std::string& path, const char* mode);

// Creates `path` as a new file and writes `bytes` to it: never an existing file, nor through a
// link someone put at the name. False when the name is taken or the file cannot be written
// whole; a file it created is then removed again. (fopen's "x" mode would say the same, but the
// C runtime MinGW links on Windows does not know it.)
bool writeNewFile(const std::string& path, std::string_view bytes);

// Who may open a file writeNewFile creates: anyone the system lets (POSIX: mode 0666 less the
// umask), or its owner alone (POSIX: mode 0600; on Windows both take the folder's access list).
enum class NewFileAccess { Usual, OwnerOnly };
// writeNewFile for a path in the system's own form, with the reason in `error` when it fails
// ("cannot create <file>: ..." or "cannot write <file>: ...").
bool writeNewFile(const std::filesystem::path& file, std::string_view bytes, NewFileAccess access,
                  std::string& error);

// Renames `from` to `to` in one step, replacing a file (or a link) that `to` names.
bool renameOver(const std::string& from, const std::string& to);

// Removes a file (not a folder). False when there was none or it cannot be removed.
bool removeFile(const std::string& path);

// True when anything (file, folder, device) answers to `path`.
bool pathExists(const std::string& path);

}  // namespace kelvra::platform
