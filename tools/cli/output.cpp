// The session's output (text for people, JSON for scripts), failure reports, Ctrl-C, the choice
// of the logger a command talks to, and small file helpers.
#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <condition_variable>
#include <memory>
#include <random>
#include <thread>

#include "KelvraPlatform.h"
#include "VxKelvraCom.h"
#include "common/ports.h"
#include "platform/serial.h"
#include "platform/system.h"
#include "tools/cli/cli.h"

namespace kelvra::cli {
namespace {

std::atomic<int> g_interrupts{0};

// How often a wait that a person may end with Ctrl-C looks whether it was asked to.
constexpr std::chrono::milliseconds kStopLook{100};

// Ctrl-C (Ctrl-Break too), a closed terminal or session (SIGHUP) and SIGTERM all ask for the same
// safe cancel. Only a second Ctrl-C ends the program at once: a person insisting, not a hang-up
// that may come along with other signals while the flash is being written.
void onInterrupt(int signal) {
    const int before = g_interrupts.fetch_add(1);
    if (before >= 1 && signal == SIGINT) std::_Exit(kExitInterrupted);
}

// Writes to standard output; once that fails (a closed pipe, a full disk), output is given up
// for the rest of the session, and the run goes on to its result; the exit code then says that
// the output was lost (finishOutput).
std::atomic<bool> g_outputLost{false};
std::atomic<int> g_outputErrno{0};

void loseOutput() {
    if (!g_outputLost.exchange(true)) g_outputErrno = errno;
}

void writeOut(std::FILE* stream, std::string_view text) {
    if (stream == stdout && g_outputLost.load()) return;
    // A Windows console takes the text as characters; a pipe or a file takes the UTF-8 bytes.
    bool ok = false;
    errno = 0;
    if (!platform::writeConsoleText(stream == stdout ? 1 : 2, text, ok))
        ok = std::fwrite(text.data(), 1, text.size(), stream) == text.size() &&
             std::fflush(stream) == 0;
    if (!ok && stream == stdout) loseOutput();
    if (!ok) std::clearerr(stream);
}

}  // namespace

// --- JSON ---

std::string jsonString(std::string_view text) { return jsonText(std::string(text)); }

Json& Json::add(std::string_view k, std::string_view value) {
    value_[std::string(k)] = std::string(value);
    return *this;
}
Json& Json::add(std::string_view k, long long value) {
    value_[std::string(k)] = value;
    return *this;
}
Json& Json::add(std::string_view k, bool value) {
    value_[std::string(k)] = value;
    return *this;
}
Json& Json::addRaw(std::string_view k, std::string_view json) {
    // Written by this program from Json objects: never anything but JSON, and should it be,
    // the line still is (the text as a string).
    JsonValue value = JsonValue::parse(json, nullptr, false);
    if (value.is_discarded()) value = std::string(json);
    value_[std::string(k)] = std::move(value);
    return *this;
}

// --- Output ---

Options& options() {
    static Options o;
    return o;
}

Printer& out() {
    static Printer p;
    return p;
}

void Printer::configure(const Options& o, bool stdoutTerminal, bool stdinTerminal) {
    json_ = o.json;
    quiet_ = o.quiet;
    terminal_ = stdoutTerminal && !o.json;
    interactive_ = stdinTerminal && stdoutTerminal && !o.json;
}

void Printer::info(const std::string& line) {
    if (json_ || quiet_) return;
    const std::lock_guard<std::mutex> lock(mutex_);
    writeOut(stdout, line + "\n");
}

void Printer::result(const std::string& line) {
    if (json_) return;
    const std::lock_guard<std::mutex> lock(mutex_);
    writeOut(stdout, line + "\n");
}

void Printer::event(const Json& object) {
    if (!json_) return;
    const std::lock_guard<std::mutex> lock(mutex_);
    writeOut(stdout, object.str() + "\n");
}

void Printer::error(const std::string& text) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!g_outputLost.load() && std::fflush(stdout) != 0) loseOutput();
    writeOut(stderr, text + "\n");
}

void Printer::rawLocked(const std::string& text) { writeOut(stdout, text); }

int finishOutput(int exit) {
    {
        const std::lock_guard<std::mutex> lock(out().mutex());
        // What stdio still holds (a prompt, the help) and the close, where a file system may
        // report a failed write late; a stream that failed earlier (written directly) counts too.
        errno = 0;
        if (!g_outputLost.load() && (std::fflush(stdout) != 0 || std::ferror(stdout) != 0))
            loseOutput();
        errno = 0;
        if (std::fclose(stdout) != 0 && !g_outputLost.load()) loseOutput();
    }
    if (!g_outputLost.load()) return exit;
    const int e = g_outputErrno.load();
    writeOut(stderr, "kelvra: cannot write the output" +
                         (e != 0 ? std::string(": ") + std::strerror(e) : std::string()) +
                         "\n  what to do: the command's output is incomplete: run it again with "
                         "its output going where there is room (and a reader to its end)\n");
    return exit == kExitOk ? kExitFile : exit;
}

void warn(std::string_view kind, const std::string& path, const std::string& text) {
    Json j;
    j.add("event", "warning").add("warning", kind);
    if (!path.empty()) j.add("path", path);
    out().event(j.add("text", text));
    out().error("kelvra: " + text);
}

std::string virtualBusFromEnvironment() {
    const char* dir = std::getenv("KELVRA_VBUS");
    return dir != nullptr ? dir : "";
}

// The calling thread's last error text, as every program built on the libraries reads it.
std::string platformErrorText() { return KelvraPlatform_LastErrorText(); }

Json commandResult(std::string_view command, int port, int code, bool ok) {
    Json j;
    j.add("event", "result").add("command", command);
    if (port > 0) j.add("port", port);
    j.add("code", code).add("ok", ok);
    return j;
}

int reportFailure(const std::string& command, Library library, int code, int port) {
    CodeInfo info = describeCode(library, code);
    if (heldInBootloader(library, code, port)) {
        info.meaning += ": " + std::string(kHeldInBootloader);
        info.advice = heldInBootloaderAdvice(port);
    }
    const std::string system = platformErrorText();
    Json j;
    j.add("event", "error").add("command", command);
    if (port > 0) j.add("port", port);
    j.add("library", libraryName(library)).add("code", code).add("meaning", info.meaning);
    if (!info.advice.empty()) j.add("advice", info.advice);
    if (!system.empty()) j.add("system_error", system);
    j.add("exit", info.exit);
    out().event(j);
    if (!out().json()) {
        std::string text = "kelvra " + command + ": ";
        if (port > 0) text += "COM" + std::to_string(port) + ": ";
        text += libraryName(library) + std::string(" result ") + std::to_string(code) + ": " +
                info.meaning;
        if (!system.empty()) text += "\n  system: " + system;
        if (!info.advice.empty()) text += "\n  what to do: " + info.advice;
        out().error(text);
    }
    return info.exit;
}

int reportProblem(const std::string& command, int exit, const std::string& message,
                  const std::string& advice) {
    Json j;
    j.add("event", "error").add("command", command).add("message", message);
    if (!advice.empty()) j.add("advice", advice);
    j.add("exit", exit);
    out().event(j);
    if (!out().json()) {
        // A problem of the program as a whole (its options, --record) is "kelvra: ...".
        std::string text =
            (command == "kelvra" ? "kelvra: " : "kelvra " + command + ": ") + message;
        if (!advice.empty()) text += "\n  what to do: " + advice;
        out().error(text);
    }
    return exit;
}

void installInterruptHandler() {
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
#ifdef SIGHUP
    std::signal(SIGHUP, onInterrupt);
#endif
#ifdef SIGBREAK
    // Ctrl-Break in a Windows console: by default it ends the program, in the middle of a write.
    std::signal(SIGBREAK, onInterrupt);
#endif
#ifdef SIGPIPE
    // A closed output is an error of the write (then ignored), never the end of the program.
    std::signal(SIGPIPE, SIG_IGN);
#endif
#ifdef SIGXFSZ
    // Nor is a file grown past the size limit (ulimit -f): the write fails and says so.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
}

bool interrupted() { return g_interrupts.load() > 0; }

// --- Choosing the logger ---

int choosePort(const std::string& command, int requested, int& port) {
    // The option parser keeps --port to 1..255: 0 means the one attached logger.
    if (requested > 0) {
        port = requested;
        return 0;
    }
    unsigned char flags[kPortTableSize] = {};
    const int found = VxKelvraCom_IsConnect(flags, kPortTableSize);
    if (found <= 0)
        return reportProblem(command, kExitNoLogger, "no Tessiv logger is attached",
                             "attach the logger by USB and switch it on; `kelvra ports` lists "
                             "what is found");
    if (found > 1)
        return reportProblem(command, kExitNoLogger,
                             std::to_string(found) + " loggers are attached",
                             "choose one with --port N (`kelvra ports` lists them)");
    for (int i = 0; i < kPortTableSize; ++i)
        if (flags[i]) port = i + 1;
    return 0;
}

int connectLogger(const std::string& command, int requested, Target& target) {
    if (const int e = choosePort(command, requested, target.port)) return e;
    const int r = VxKelvraCom_GetConctDevice(target.port, &target.deviceId, &target.modelCode);
    if (r != 0) return reportFailure(command, Library::DeviceCom, r, target.port);
    return 0;
}

// --- Helpers ---

std::string hexBytes(const std::uint8_t* bytes, std::size_t count) {
    std::string s;
    char b[4];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(b, sizeof b, "%02x", bytes[i]);
        s += b;
    }
    return s;
}

std::string hexDump(const std::uint8_t* bytes, std::size_t count) {
    std::string s;
    char b[16];
    for (std::size_t i = 0; i < count; i += 16) {
        std::snprintf(b, sizeof b, "%04zx:", i & 0xFFFFF);
        s += b;
        for (std::size_t k = i; k < i + 16 && k < count; ++k) {
            std::snprintf(b, sizeof b, " %02x", bytes[k]);
            s += b;
        }
        if (i + 16 < count) s += '\n';
    }
    return s;
}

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

bool untilDoneOrStopped(std::function<void()> work, const std::string& waiting) {
    struct State {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
    };
    const auto state = std::make_shared<State>();
    std::thread([state, work = std::move(work)] {
        work();
        const std::lock_guard<std::mutex> lock(state->mutex);
        state->finished = true;
        state->done.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(state->mutex);
    for (bool said = waiting.empty();
         !state->done.wait_for(lock, kStopLook, [&] { return state->finished; }); said = true) {
        if (interrupted()) return false;
        if (!said) out().info(waiting);
    }
    return true;
}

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
