// Process-level services on POSIX: program and state folders and the trace datagram socket.
#include "platform/system.h"

#include "platform/posix/private_folder.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace kelvra::platform {
namespace {

namespace fs = std::filesystem;

// Makes an unset variable and an empty one look the same to callers, and keeps a null pointer out
// of the std::string constructor.
std::string envOrEmpty(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// One unbound datagram socket serves every sender: sendto on it is thread-safe.
int traceSocket() {
    // Created on first use and kept until the process ends. A failed creation is kept too: every
    // later traceSend then returns kTraceNoMonitor.
    static const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    return fd;
}

}  // namespace

bool localTime(std::time_t t, std::tm& out) { return ::localtime_r(&t, &out) != nullptr; }

std::string hostProgramDir() {
    std::error_code ec;
    // The link names the running executable, even when this code sits in a shared library, and
    // does not depend on the working directory.
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return exe.parent_path().string();
}

// Judges the text alone, by the first folder below the root: "/usr/local/bin" is true,
// "/usr/../home/x" normalizes to "/home/x" and is false. Relative paths and "/" are false, and
// symlinks are not followed.
bool isSystemFolder(const std::string& dir) {
    const fs::path p = fs::path(dir).lexically_normal();
    auto part = p.begin();
    if (part == p.end() || *part != "/" || ++part == p.end()) return false;
    const std::string top = part->string();
    for (const char* system : {"usr", "bin", "sbin", "lib", "lib32", "lib64", "libx32"}) {
        if (top == system) return true;
    }
    return false;
}

std::string userStateDir() {
    fs::path dir;
    const std::string state = envOrEmpty("XDG_STATE_HOME");
    // A relative XDG_STATE_HOME is passed over in favour of HOME, since it would move with the
    // working directory.
    if (!state.empty() && state.front() == '/') {
        dir = fs::path(state) / "kelvra";
    } else {
        const std::string home = envOrEmpty("HOME");
        if (home.empty()) return {};
        dir = fs::path(home) / ".local" / "state" / "kelvra";
    }
    std::error_code ec;
    fs::create_directories(dir, ec);
    // create_directories also returns false for a folder that already exists, so success is read
    // from ec and the folder itself.
    if (ec || !fs::is_directory(dir, ec)) return {};
    return dir.string();
}

std::string traceFallbackFolder() { return "/tmp/Tracelight-" + std::to_string(::getuid()); }

std::string traceAddress() {
    const std::string runtime = envOrEmpty("XDG_RUNTIME_DIR");
    if (!runtime.empty()) return runtime + "/Tracelight";
    return traceFallbackFolder() + "/Tracelight";
}

int traceSend(const void* data, std::size_t size) {
    const int fd = traceSocket();
    if (fd < 0) return kTraceNoMonitor;
    const std::string path = traceAddress();
    // Frame dumps carry the guard word: they go only to a socket of this user, and outside
    // $XDG_RUNTIME_DIR only inside the user's private folder, which nobody else can swap.
    if (envOrEmpty("XDG_RUNTIME_DIR").empty() && !posix::isPrivateFolder(traceFallbackFolder())) {
        return kTraceNoMonitor;
    }
    if (!posix::isOwnSocket(path)) return kTraceNoMonitor;
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    // The path needs room for its terminating null, which the copy below includes: with Linux's
    // 108-byte sun_path, 107 characters is the longest that fits.
    if (path.size() >= sizeof to.sun_path) return kTraceNoMonitor;
    std::memcpy(to.sun_path, path.c_str(), path.size() + 1);
    // The address goes with each datagram, so a monitor may start or restart at any time.
    // MSG_DONTWAIT makes a full receiver cost this datagram instead of stalling the caller.
    const ssize_t n = ::sendto(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL,
                               reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (n >= 0) return static_cast<int>(n);
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS ? kTraceMonitorBusy
                                                                       : kTraceNoMonitor;
}

}  // namespace kelvra::platform
