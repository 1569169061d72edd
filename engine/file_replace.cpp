// Temporary name, exclusive creation (the platform layer's) and rename into place.
#include "engine/file_replace.h"

#include <atomic>
#include <cstdio>
#include <random>

#include "platform/files.h"

namespace kelvra::engine {
namespace {

// A name beside the file that nobody can guess or hold already.
std::string temporaryNameFor(const std::string& path) {
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".%08x%08x-%u.tmp", random(), random(),
                  counter.fetch_add(1));
    return path + suffix;
}

}  // namespace

bool ReplaceFile(const std::string& path, std::string_view bytes) {
    const std::string temporary = temporaryNameFor(path);
    // Created here and now, never an existing file or a link someone planted.
    if (!platform::writeNewFile(temporary, bytes)) return false;
    // Replaces an existing file (or a link in its place) on every system we build for.
    if (platform::renameOver(temporary, path)) return true;
    platform::removeFile(temporary);
    return false;
}

}  // namespace kelvra::engine
