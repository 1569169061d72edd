// Temporary name, exclusive creation and rename into place, with the standard library only.
#include "engine/file_replace.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>

namespace kelvra::engine {
namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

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
    // "x": created here and now, never an existing file or a link someone planted.
    File out(std::fopen(temporary.c_str(), "wbx"));
    if (!out) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out.get()) == bytes.size();
    if (std::fclose(out.release()) != 0 || !written) {
        std::remove(temporary.c_str());
        return false;
    }
    // Replaces an existing file (or a link in its place) on every system we build for.
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    if (error) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace kelvra::engine
