// The session's output: text for people on standard output (errors on standard error), one JSON
// object a line for scripts with --json, the failure reports both share, and the end of the
// output that makes a lost write the exit code's business.
#include "tools/cli/output.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "KelvraPlatform.h"
#include "platform/hostos/terminal.h"
#include "tools/cli/cli.h"

namespace kelvra::cli {
namespace {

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
    if (!hostos::writeConsoleText(stream == stdout ? 1 : 2, text, ok))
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

// --- Bytes as text ---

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

}  // namespace kelvra::cli
