// The session's output (text for people, JSON for scripts), failure reports, Ctrl-C, the choice
// of the logger a command talks to, and small file helpers.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "KelvraPlatform.h"
#include "VxKelvraCom.h"
#include "platform/serial.h"
#include "tools/cli/cli.h"

namespace kelvra::cli {
namespace {

std::atomic<int> g_interrupts{0};

void onInterrupt(int) {
    if (g_interrupts.fetch_add(1) >= 1) std::_Exit(kExitInterrupted);
}

}  // namespace

// --- JSON ---

std::string jsonString(std::string_view text) {
    std::string s = "\"";
    for (const char c : text) {
        switch (c) {
            case '"': s += "\\\""; break;
            case '\\': s += "\\\\"; break;
            case '\n': s += "\\n"; break;
            case '\r': s += "\\r"; break;
            case '\t': s += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char u[8];
                    std::snprintf(u, sizeof u, "\\u%04x", static_cast<unsigned>(c));
                    s += u;
                } else {
                    s += c;
                }
        }
    }
    return s + "\"";
}

void Json::key(std::string_view k) {
    if (!body_.empty()) body_ += ',';
    body_ += jsonString(k);
    body_ += ':';
}
Json& Json::add(std::string_view k, std::string_view value) {
    key(k);
    body_ += jsonString(value);
    return *this;
}
Json& Json::add(std::string_view k, long long value) {
    key(k);
    body_ += std::to_string(value);
    return *this;
}
Json& Json::add(std::string_view k, bool value) {
    key(k);
    body_ += value ? "true" : "false";
    return *this;
}
Json& Json::addRaw(std::string_view k, std::string_view json) {
    key(k);
    body_ += json;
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
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

void Printer::result(const std::string& line) {
    if (json_) return;
    const std::lock_guard<std::mutex> lock(mutex_);
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

void Printer::event(const Json& object) {
    if (!json_) return;
    const std::lock_guard<std::mutex> lock(mutex_);
    std::fprintf(stdout, "%s\n", object.str().c_str());
    std::fflush(stdout);
}

void Printer::error(const std::string& text) {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

void Printer::rawLocked(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

// The calling thread's last error text, as every program built on the libraries reads it.
std::string platformErrorText() { return KelvraPlatform_LastErrorText(); }

int reportFailure(const std::string& command, Library library, int code, int port) {
    const CodeInfo info = describeCode(library, code);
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
        std::string text = "kelvra " + command + ": " + message;
        if (!advice.empty()) text += "\n  what to do: " + advice;
        out().error(text);
    }
    return exit;
}

void installInterruptHandler() {
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
}

bool interrupted() { return g_interrupts.load() > 0; }

// --- Choosing the logger ---

int choosePort(const std::string& command, int requested, int& port) {
    if (requested > 0) {
        if (requested > 255)
            return reportProblem(command, kExitUsage, "--port must be 1 to 255");
        port = requested;
        return 0;
    }
    unsigned char flags[256] = {};
    const int found = VxKelvraCom_IsConnect(flags, 256);
    if (found <= 0)
        return reportProblem(command, kExitNoLogger, "no Tessiv logger is attached",
                             "attach the logger by USB and switch it on; `kelvra ports` lists "
                             "what is found");
    if (found > 1)
        return reportProblem(command, kExitNoLogger,
                             std::to_string(found) + " loggers are attached",
                             "choose one with --port N (`kelvra ports` lists them)");
    for (int i = 0; i < 256; ++i)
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

bool writeFileAtomically(const std::string& path, const std::uint8_t* bytes, std::size_t count,
                         std::string& error) {
    namespace fs = std::filesystem;
    // Written beside the target under a private name and renamed into place, so the file never
    // exists half-written.
    std::random_device random;
    const fs::path target(path);
    const fs::path temp = target.parent_path() /
                          ("." + target.filename().string() + ".part-" + std::to_string(random()));
    {
        std::ofstream file(temp, std::ios::binary | std::ios::trunc);
        if (file) file.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(count));
        if (!file || !file.flush()) {
            std::error_code ignored;
            fs::remove(temp, ignored);
            error = "cannot write " + path;
            return false;
        }
    }
    std::error_code ec;
    fs::rename(temp, target, ec);
    if (ec) {
        fs::remove(temp, ec);
        error = "cannot write " + path + ": " + ec.message();
        return false;
    }
    return true;
}

bool readWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot read " + path;
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    if (file.bad()) {
        error = "cannot read " + path;
        return false;
    }
    return true;
}

}  // namespace kelvra::cli
