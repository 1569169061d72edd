// The USB device tree, device node permissions and open descriptors as Linux shows them: sysfs,
// stat and access on /dev, /proc/<pid>/fd.
#include "platform/hostos/usb_health.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/text_files.h"

namespace kelvra::hostos {
namespace {

namespace fs = std::filesystem;

// A missing or unreadable file gives an empty string, so callers test for empty text rather than
// handle an error.
std::string readLine(const fs::path& path) {
    return platform::readFirstLine(path.string()).value_or(std::string());
}

// The DRIVER= line of a sysfs folder's uevent, empty when there is none.
std::string ueventDriver(const fs::path& dir) {
    std::ifstream in(dir / "uevent");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("DRIVER=", 0) == 0) return line.substr(7);
    // Reached also when the file could not be opened, since the loop then reads no line.
    return {};
}

// The name is the last part of the link's target: a link ending in drivers/cp210x gives "cp210x".
// The uevent is read only when the link cannot be.
std::string driverOf(const fs::path& dir) {
    std::error_code ec;
    const fs::path link = fs::read_symlink(dir / "driver", ec);
    if (!ec) return link.filename().string();
    return ueventDriver(dir);
}

// The first ttyUSB<k> below an interface folder (its usb-serial port folder), empty when none.
std::string ttyBelow(const fs::path& interfaceDir) {
    std::error_code ec;
    std::vector<std::string> names;
    for (fs::directory_iterator it(interfaceDir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (platform::numberAfter(name, "ttyUSB") >= 0) names.push_back(name);
    }
    // A directory listing has no set order; sorting makes the pick repeatable. Names compare as
    // text, so ttyUSB10 comes before ttyUSB2.
    std::sort(names.begin(), names.end());
    return names.empty() ? std::string() : names.front();
}

// The record's strings lie in `buffer`, so the name must be copied into the returned string before
// this function ends. A failed lookup gives the number as text, such as "1000".
std::string nameOfUser(uid_t uid) {
    struct passwd pw {};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(uid, &pw, buffer, sizeof buffer, &found) == 0 && found != nullptr)
        return found->pw_name;
    return std::to_string(uid);
}

// A group's record carries its member list; one that does not fit in the buffer fails the lookup
// and gives the number instead.
std::string nameOfGroup(gid_t gid) {
    struct group gr {};
    struct group* found = nullptr;
    char buffer[8192];
    if (::getgrgid_r(gid, &gr, buffer, sizeof buffer, &found) == 0 && found != nullptr)
        return found->gr_name;
    return std::to_string(gid);
}

// Asks about the groups this process runs with, not the group database: a user added to a group
// since logging in is not counted until a new login. The effective group is compared by itself
// because getgroups need not include it.
bool inGroup(gid_t gid) {
    if (::getegid() == gid) return true;
    const int count = ::getgroups(0, nullptr);
    if (count <= 0) return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    const int got = ::getgroups(count, groups.data());
    // Only the first `got` entries were filled in. A failed second call gives -1, which counts as
    // not in the group.
    return got > 0 && std::find(groups.begin(), groups.begin() + got, gid) != groups.begin() + got;
}

std::string commandLine(const fs::path& procDir) {
    std::ifstream in(procDir / "cmdline", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!text.empty() && text.back() == '\0') text.pop_back();
    // The kernel ends each argument with a NUL. The trailing ones are already gone, so
    // "kelvra\0doctor\0" becomes "kelvra doctor" with no space at the end.
    std::replace(text.begin(), text.end(), '\0', ' ');
    return text;
}

// Unix98 pseudo-terminal slaves have majors 136 to 143.
constexpr unsigned kPtsMajorFirst = 136, kPtsMajorLast = 143;

// The index of the pseudo-terminal whose master descriptor `fd` of a process is, else -1.
int ptyMasterIndex(const fs::path& procDir, const fs::path& fd) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(fd, ec);
    // The link shows the path that was opened; /dev/ptmx and /dev/pts/ptmx both end in "ptmx".
    if (ec || target.filename() != "ptmx") return -1;
    std::ifstream info(procDir / "fdinfo" / fd.filename());
    for (std::string line; std::getline(info, line);)
        if (line.rfind("tty-index:", 0) == 0) return std::atoi(line.c_str() + 10);
    return -1;
}

}  // namespace

// Folders are listed and sorted before any is read, so the result order does not depend on the
// listing. latchAccess picks its bridge from this result by `port`.
std::vector<UsbBridgeInfo> findUsbBridges(const std::string& sysRoot, std::uint16_t vid) {
    std::vector<UsbBridgeInfo> found;
    std::error_code ec;
    const fs::path devices = fs::path(sysRoot) / "bus" / "usb" / "devices";
    std::vector<fs::path> dirs;
    for (fs::directory_iterator it(devices, ec), end; !ec && it != end; it.increment(ec))
        dirs.push_back(it->path());
    std::sort(dirs.begin(), dirs.end());
    for (const fs::path& entry : dirs) {
        const fs::path dir = fs::canonical(entry, ec);
        // A device unplugged since the listing no longer resolves and is left out; the others are
        // still read.
        if (ec) continue;
        const auto v = platform::parseHex4(readLine(dir / "idVendor"));
        const auto p = platform::parseHex4(readLine(dir / "idProduct"));
        if (!v || !p || *v != vid) continue;
        UsbBridgeInfo b;
        b.sysPath = dir.string();
        b.vid = *v;
        b.pid = *p;
        b.product = readLine(dir / "product");
        b.serial = readLine(dir / "serial");
        const std::string bus = readLine(dir / "busnum"), address = readLine(dir / "devnum");
        // Bus 1 and device 12 give /dev/bus/usb/001/012. Without both numbers usbNode stays empty,
        // which latchAccess answers with kLatchUnknown.
        if (!bus.empty() && !address.empty()) {
            char node[64];
            std::snprintf(node, sizeof node, "/dev/bus/usb/%03d/%03d", std::atoi(bus.c_str()),
                          std::atoi(address.c_str()));
            b.usbNode = node;
        }
        // Interfaces are the subfolders <device>:<config>.<number>; the first carries the line.
        std::vector<fs::path> interfaces;
        // The colon keeps out devices attached below a hub: for 1-2, the prefix "1-2:" matches the
        // interface 1-2:1.0 but not the child device 1-2.3.
        const std::string prefix = dir.filename().string() + ":";
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
            if (it->path().filename().string().rfind(prefix, 0) == 0)
                interfaces.push_back(it->path());
        std::sort(interfaces.begin(), interfaces.end());
        if (!interfaces.empty()) {
            b.interfacePath = interfaces.front().string();
            b.driver = driverOf(interfaces.front());
            b.tty = ttyBelow(interfaces.front());
            if (!b.tty.empty()) b.port = platform::numberAfter(b.tty, "ttyUSB") + 1;
        }
        found.push_back(std::move(b));
    }
    return found;
}

bool usbSerialDriverLoaded(const std::string& sysRoot, const std::string& name) {
    std::error_code ec;
    return fs::is_directory(fs::path(sysRoot) / "bus" / "usb-serial" / "drivers" / name, ec);
}

NodeAccess nodeAccess(const std::string& path) {
    NodeAccess a;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return a;
    a.exists = true;
    // access takes access control lists into account, so this can be true where owner, group and
    // mode alone would refuse. It opens nothing.
    a.readWrite = ::access(path.c_str(), R_OK | W_OK) == 0;
    a.owner = nameOfUser(st.st_uid);
    a.group = nameOfGroup(st.st_gid);
    // Drops the file type and keeps the permission bits: 020660 becomes 0660.
    a.mode = static_cast<unsigned>(st.st_mode & 07777);
    a.inGroup = inGroup(st.st_gid);
    // A minimal ACL mirrors the mode bits and is not stored; a stored one grants more.
    a.hasAcl = ::getxattr(path.c_str(), "system.posix_acl_access", nullptr, 0) > 0;
    return a;
}

std::string currentUserName() { return nameOfUser(::geteuid()); }

std::vector<NodeHolder> processesHoldingTty(const std::string& sysRoot,
                                            const std::string& ttyName) {
    std::vector<NodeHolder> holders;
    dev_t device = 0;
    const std::string numbers = readLine(fs::path(sysRoot) / "class" / "tty" / ttyName / "dev");
    unsigned numberMajor = 0, numberMinor = 0;
    if (std::sscanf(numbers.c_str(), "%u:%u", &numberMajor, &numberMinor) == 2) {
        // Put together as stat reports st_rdev, so the two can be compared directly below.
        device = makedev(numberMajor, numberMinor);
    } else {
        struct stat node {};
        if (::stat(("/dev/" + ttyName).c_str(), &node) != 0 || !S_ISCHR(node.st_mode))
            return holders;
        device = node.st_rdev;
    }
    // A pseudo-terminal standing in for the line (a simulated or emulated logger): the process
    // that holds its master is the device's side of the line, not a program in the way.
    const unsigned devMajor = major(device);
    // Each major covers 256 terminals: major 137, minor 5 is index (137 - 136) * 256 + 5 = 261.
    // With -1, a real line, the search for a master is skipped.
    const int ptyIndex = devMajor >= kPtsMajorFirst && devMajor <= kPtsMajorLast
                             ? static_cast<int>((devMajor - kPtsMajorFirst) * 256 + minor(device))
                             : -1;
    const int self = static_cast<int>(::getpid());
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Only folders named by a number are processes; this also passes over entries such as
        // "self" and "meminfo".
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const int pid = std::atoi(name.c_str());
        if (pid == self) continue;
        // Both are gathered over all descriptors before deciding, as a simulator may hold the
        // master and the slave at once and must still be left out.
        bool holds = false, deviceSide = false;
        std::error_code fdEc;
        for (fs::directory_iterator fd(it->path() / "fd", fdEc), fdEnd; !fdEc && fd != fdEnd;
             fd.increment(fdEc)) {
            struct stat st {};
            // stat follows the link to the open device itself. A descriptor closed meanwhile fails
            // here and is skipped.
            if (::stat(fd->path().c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) continue;
            if (st.st_rdev == device) holds = true;
            if (ptyIndex >= 0 && ptyMasterIndex(it->path(), fd->path()) == ptyIndex)
                deviceSide = true;
        }
        if (holds && !deviceSide)
            holders.push_back({pid, readLine(it->path() / "comm"), commandLine(it->path())});
    }
    return holders;
}

std::string installedUdevRule(const std::string& fileName) {
    // Searched in udev's order of precedence, so of several copies the one in /etc is returned.
    for (const char* dir :
         {"/etc/udev/rules.d", "/run/udev/rules.d", "/usr/lib/udev/rules.d", "/lib/udev/rules.d"}) {
        std::error_code ec;
        const fs::path path = fs::path(dir) / fileName;
        if (fs::is_regular_file(path, ec)) return path.string();
    }
    return {};
}

}  // namespace kelvra::hostos
