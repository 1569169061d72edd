// The files a command reads and writes (firmware, downloads, --out): written whole or not at
// all, read within a size limit, and a pipe's wait ended by a stop request.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelvra::cli {

// A named pipe or a device takes the bytes in place; waiting for its reader ends on a stop signal.
bool writeFileAtomically(const std::string& path, const std::uint8_t* bytes, std::size_t count,
                         std::string& error);
// Whether writeFileAtomically could write `path` now, tried before a long download so that its
// data are not lost at the end; the reason in `error` when not.
bool canWriteFile(const std::string& path, std::string& error);
// Reads a file (or a pipe) whole, but at most `limit` + 1 bytes: more than `limit` means too
// large for the caller, and /dev/zero or a huge file never takes the memory.
// A pipe (or a named one still without a writer) is waited for as long as it takes, but a stop
// signal ends the wait: false then, and fileFailureExit() says 130.
bool readWholeFile(const std::string& path, std::size_t limit, std::vector<std::uint8_t>& bytes,
                   std::string& error);
// The exit code of a readWholeFile or writeFileAtomically that failed: a file problem, or
// interrupted (a stop signal while it waited for a named pipe's other end).
int fileFailureExit();

}  // namespace kelvra::cli
