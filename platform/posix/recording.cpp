// The process's session recording (KelvraPlatform_StartRecording): the file, its lock and the
// clock every event is timed by. Lives in libKelvraPlatform.so, the one module of a process that
// holds it; the libraries' copies of the layer write through the process's state table
// (process_state.h).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "KelvraPlatform.h"
#include "platform/last_error.h"
#include "platform/process_state.h"
#include "platform/recorder.h"

namespace kelvra::platform::detail {
namespace {

using Clock = std::chrono::steady_clock;

struct Recording {
    std::atomic<bool> active{false};
    std::mutex mutex;  // guards the fields below and every write to the file
    int fd = -1;
    std::string path;
    off_t whole = 0;      // the file's bytes up to the end of its last whole line
    long long lines = 0;  // whole lines written, the header among them
    std::string cutOff;   // once a write failed: where and why; nothing is written after it
    std::atomic<Clock::rep> startTicks{0};
};

Recording& theRecording() {
    static Recording r;
    return r;
}

// Whole lines with one write each, so lines of several threads never mix and a killed run
// leaves complete lines.
bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::int64_t elapsedUs() {
    const Clock::duration since =
        Clock::now() - Clock::time_point(Clock::duration(theRecording().startTicks.load()));
    return std::chrono::duration_cast<std::chrono::microseconds>(since).count();
}

void appendLine(const char* text, std::size_t size) {
    Recording& r = theRecording();
    std::string line(text, size);
    line += '\n';
    std::lock_guard lock(r.mutex);
    if (r.fd < 0 || !r.cutOff.empty()) return;  // stopped meanwhile, or cut off
    if (writeAll(r.fd, line.data(), line.size())) {
        r.whole += static_cast<off_t>(line.size());
        ++r.lines;
        return;
    }
    const int error = errno;
    char when[48];
    std::snprintf(when, sizeof when, "%.3f s", static_cast<double>(elapsedUs()) / 1e6);
    r.cutOff = r.path + " holds the first " + std::to_string(r.lines) +
               " lines only (the writing stopped " + when +
               " into the recording): " + std::strerror(error);
    // A line cut in the middle would leave a file that is no longer one JSON object a line: it
    // ends after the last whole one (a pipe or a device cannot be truncated, and need not be).
    if (::ftruncate(r.fd, r.whole) != 0) errno = 0;
    r.active.store(false, std::memory_order_relaxed);
}

std::string utcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

}  // namespace

// The holder's recording, for its state table (process_state_export.cpp).
const RecorderCalls* heldRecorderCalls() {
    static const RecorderCalls calls{&theRecording().active, &elapsedUs, &appendLine};
    return &calls;
}

}  // namespace kelvra::platform::detail

using namespace kelvra::platform;

extern "C" {

KELVRA_EXPORT int KELVRA_CALL KelvraPlatform_StartRecording(const char* path, const char* program,
                                                            const char* version, int argc,
                                                            const char* const* argv) {
    ExportCall call;
    if (path == nullptr || *path == '\0' || argc < 0 || (argc > 0 && argv == nullptr)) {
        setLastError("recording: no file named");
        return KELVRA_RECORD_ARGUMENT;
    }
    detail::Recording& r = detail::theRecording();
    const auto recordingAlready = [&] {
        if (r.fd < 0) return false;
        setLastError("recording: this process records already");
        return true;
    };
    {
        std::lock_guard lock(r.mutex);
        if (recordingAlready()) return KELVRA_RECORD_ALREADY;
    }
    // Opened without the lock: a named pipe's open waits for its reader, and a caller that gives
    // up that wait must leave the recording usable.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0) {
        setLastError(std::string("cannot create ") + path + ": " + std::strerror(errno));
        return KELVRA_RECORD_CANNOT_CREATE;
    }
    const std::string header =
        detail::recordingHeader(program, version, argc, argv, detail::utcNow()) + "\n";
    if (!detail::writeAll(fd, header.data(), header.size())) {
        setLastError(std::string("cannot write ") + path + ": " + std::strerror(errno));
        ::close(fd);
        return KELVRA_RECORD_CANNOT_CREATE;
    }
    std::lock_guard lock(r.mutex);
    if (recordingAlready()) {
        ::close(fd);
        return KELVRA_RECORD_ALREADY;
    }
    r.fd = fd;
    r.path = path;
    r.whole = static_cast<off_t>(header.size());
    r.lines = 1;
    r.cutOff.clear();
    r.startTicks = detail::Clock::now().time_since_epoch().count();
    r.active.store(true, std::memory_order_release);
    return KELVRA_RECORD_OK;
}

KELVRA_EXPORT int KELVRA_CALL KelvraPlatform_StopRecording(void) {
    ExportCall call;
    detail::Recording& r = detail::theRecording();
    std::lock_guard lock(r.mutex);
    if (r.fd < 0) return KELVRA_RECORD_NONE;
    r.active.store(false, std::memory_order_relaxed);
    ::close(r.fd);
    r.fd = -1;
    if (r.cutOff.empty()) return KELVRA_RECORD_OK;
    setLastError(r.cutOff);
    return KELVRA_RECORD_CUT_OFF;
}

}  // extern "C"
