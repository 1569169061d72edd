// Reading the small text files that describe USB devices: sysfs attributes on real hardware and
// the key=value identity files of the virtual bus.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cctype>
#include <filesystem>
#include <fstream>

#include "platform/detail.h"

namespace kelvra::platform::detail {

namespace fs = std::filesystem;

// An empty file gives an empty string, while nullopt means the file could not be opened or read.
std::optional<std::string> readFirstLine(const std::string& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::string line;
    // getline also fails on a file with no characters, but then sets eof, so only a failure
    // without eof counts as a read error.
    if (!std::getline(in, line) && !in.eof()) return std::nullopt;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    return line;
}

// The first line whose key matches exactly wins: no spaces are trimmed and case counts. A missing
// key and an unopenable file both give nullopt.
std::optional<std::string> readKeyValue(const std::string& path, const std::string& key) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        // Only the first '=' splits the line, so key "a" on "a=b=c" gives "b=c", and "a=" gives an
        // empty value rather than nullopt.
        if (line.compare(0, eq, key) == 0 && eq == key.size()) return line.substr(eq + 1);
    }
    return std::nullopt;
}

std::optional<std::uint16_t> parseHex4(const std::string& text) {
    std::string t = text;
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.pop_back();
    if (t.size() != 4) return std::nullopt;
    std::uint16_t v = 0;
    for (char c : t) {
        const auto u = static_cast<unsigned char>(c);
        if (!std::isxdigit(u)) return std::nullopt;
        const int digit = std::isdigit(u) ? u - '0' : std::tolower(u) - 'a' + 10;
        // Each digit moves the earlier ones up four bits: "10c4" goes 0x1, 0x10, 0x10c, 0x10c4.
        // Exactly four digits fill the 16 bits.
        v = static_cast<std::uint16_t>((v << 4) | digit);
    }
    return v;
}

// Climbs from `start` itself towards `top` and returns the nearest folder holding both ID files,
// or an empty string.
std::string usbDeviceDirAbove(const std::string& start, const std::string& top) {
    std::error_code ec;
    fs::path dir(start);
    const fs::path limit(top);
    for (;;) {
        if (fs::exists(dir / "idVendor", ec) && fs::exists(dir / "idProduct", ec)) {
            return dir.string();
        }
        // `top` has been tested by now, so the climb ends there. Paths are compared as text, so
        // both arguments must be spelled the same way, links resolved.
        if (dir == limit || !dir.has_relative_path()) return {};
        const fs::path parent = dir.parent_path();
        if (parent == dir) return {};
        dir = parent;
    }
}

std::string usbDeviceDirOfCharDevice(const std::string& sysRoot, unsigned devMajor,
                                     unsigned devMinor) {
    std::error_code ec;
    // Resolving the root first gives the limit below the same link-free prefix as the resolved
    // device path.
    const fs::path root = fs::canonical(sysRoot, ec);
    if (ec) return {};
    const fs::path link =
        root / "dev" / "char" / (std::to_string(devMajor) + ":" + std::to_string(devMinor));
    const fs::path real = fs::canonical(link, ec);
    if (ec) return {};
    return usbDeviceDirAbove(real.string(), (root / "devices").string());
}

std::string usbDeviceDirOfHandle(SerialHandle handle) {
    struct stat st {};
    if (::fstat(static_cast<int>(handle), &st) != 0 || !S_ISCHR(st.st_mode)) return {};
    // st_rdev is the number of the device the node stands for; st_dev would be the file system
    // holding the node.
    return usbDeviceDirOfCharDevice("/sys", major(st.st_rdev), minor(st.st_rdev));
}

}  // namespace kelvra::platform::detail
