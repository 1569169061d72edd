// The files a command reads and writes: a regular file is replaced whole through a private name
// beside it (never half-written, its mode kept), a device or a pipe takes the bytes in place, a
// read stops one byte past its limit, and a pipe's wait ends on a stop request.
#include "tools/cli/files.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>

#include "tools/cli/codes.h"
#include "tools/cli/signals.h"

namespace kelvra::cli {

namespace {

// The file a write to `path` reaches (a link is written through: the rules apply to the file it
// leads to) and its status; false with the reason when that is a folder or cannot be found.
bool writeTarget(const std::string& path, std::filesystem::path& target,
                 std::filesystem::file_status& st, std::string& why) {
    namespace fs = std::filesystem;
    std::error_code ec;
    target = path;
    if (fs::is_symlink(fs::symlink_status(target, ec))) {
        target = fs::weakly_canonical(target, ec);
        if (ec) {
            why = ec.message();
            return false;
        }
    }
    st = fs::status(target, ec);
    if (fs::is_directory(st)) {
        why = "it is a folder";
        return false;
    }
    return true;
}

std::filesystem::path privateName(const std::filesystem::path& target) {
    std::random_device random;
    return target.parent_path() /
           ("." + target.filename().string() + ".part-" + std::to_string(random()));
}

}  // namespace

bool canWriteFile(const std::string& path, std::string& error) {
    namespace fs = std::filesystem;
    fs::path target;
    fs::file_status st;
    std::string why;
    if (!writeTarget(path, target, st, why)) {
        error = "cannot write " + path + ": " + why;
        return false;
    }
    if (fs::exists(st) && !fs::is_regular_file(st)) return true;  // a device or a pipe
    // Where writeFileAtomically puts its private file: an empty one, removed at once.
    const fs::path probe = privateName(target);
    errno = 0;
    const bool made = std::ofstream(probe, std::ios::binary).good();
    const std::string reason = errno != 0 ? std::strerror(errno) : "cannot create a file there";
    std::error_code ignored;
    fs::remove(probe, ignored);
    if (!made) error = "cannot write " + path + ": " + reason;
    return made;
}

bool writeFileAtomically(const std::string& path, const std::uint8_t* bytes, std::size_t count,
                         std::string& error) {
    namespace fs = std::filesystem;
    const auto fail = [&](const std::string& why) {
        error = "cannot write " + path + ": " + why;
        return false;
    };
    std::error_code ec;
    fs::path target;
    fs::file_status st;
    if (std::string why; !writeTarget(path, target, st, why)) return fail(why);
    const bool exists = fs::exists(st);
    if (exists && !fs::is_regular_file(st)) {
        // A device or a pipe takes the bytes in place; it is never replaced by a file. A named
        // pipe's open waits for its reader, and a pipe's write for room, as long as they take:
        // a stop signal still ends that wait (the abandoned writer ends with the program).
        struct Write {
            std::vector<std::uint8_t> bytes;
            std::string why;
        };
        const auto write = std::make_shared<Write>();
        write->bytes.assign(bytes, bytes + count);
        const bool finished = untilDoneOrStopped(
            [write, target] {
                errno = 0;
                std::ofstream file(target, std::ios::binary);
                if (file)
                    file.write(reinterpret_cast<const char*>(write->bytes.data()),
                               static_cast<std::streamsize>(write->bytes.size()));
                if (!file || !file.flush())
                    write->why = errno != 0 ? std::strerror(errno) : "write failed";
            },
            "Waiting for a reader of " + path + " (Ctrl-C ends the wait)");
        if (!finished) {
            error = "interrupted while waiting for a reader of " + path;
            return false;
        }
        return write->why.empty() || fail(write->why);
    }
    // A regular file (or a new one) is written beside the target under a private name and
    // renamed into place, so it never exists half-written; an existing file keeps its mode.
    const fs::path temp = privateName(target);
    {
        errno = 0;
        std::ofstream file(temp, std::ios::binary | std::ios::trunc);
        if (file)
            file.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(count));
        if (!file || !file.flush()) {
            const std::string why = errno != 0 ? std::strerror(errno) : "write failed";
            std::error_code ignored;
            fs::remove(temp, ignored);
            return fail(why);
        }
    }
    if (exists) fs::permissions(temp, st.permissions(), fs::perm_options::replace, ec);
    fs::rename(temp, target, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        return fail(ec.message());
    }
    return true;
}

namespace {

bool readWholeStream(const std::string& path, std::size_t limit, std::vector<std::uint8_t>& bytes,
                     std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot read " + path;
        return false;
    }
    // Read in pieces up to one byte past the limit: /dev/zero or a huge file ends there.
    bytes.clear();
    std::array<char, 64 * 1024> piece;
    while (bytes.size() <= limit && file) {
        const std::size_t want = std::min(piece.size(), limit + 1 - bytes.size());
        file.read(piece.data(), static_cast<std::streamsize>(want));
        bytes.insert(bytes.end(), piece.begin(), piece.begin() + file.gcount());
    }
    if (file.bad()) {
        error = "cannot read " + path;
        return false;
    }
    return true;
}

}  // namespace

bool readWholeFile(const std::string& path, std::size_t limit, std::vector<std::uint8_t>& bytes,
                   std::string& error) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec))
        return readWholeStream(path, limit, bytes, error);
    // A named pipe's open waits for a writer, and a pipe's read for its data, as long as they
    // take: a stop signal still ends that wait (the abandoned reader ends with the program).
    struct Read {
        bool ok = false;
        std::vector<std::uint8_t> bytes;
        std::string error;
    };
    const auto read = std::make_shared<Read>();
    if (!untilDoneOrStopped([read, path, limit] {
            read->ok = readWholeStream(path, limit, read->bytes, read->error);
        })) {
        error = "interrupted while waiting for " + path;
        return false;
    }
    bytes = std::move(read->bytes);
    error = std::move(read->error);
    return read->ok;
}

int fileFailureExit() { return interrupted() ? kExitInterrupted : kExitFile; }

}  // namespace kelvra::cli
