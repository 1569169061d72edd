// The session's output, in one place so that text for people and JSON events for scripts never
// mix: the printer, the JSON event lines, failure reports and warnings, and the end of the output.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "common/json_text.h"
#include "tools/cli/codes.h"

namespace kelvra::cli {

struct Options;

// One JSON object on one line, fields in the order added; text that is not UTF-8 follows the
// toolkit's one rule (common/json_text.h).
class Json {
public:
    Json& add(std::string_view key, std::string_view value);
    Json& add(std::string_view key, const char* value) { return add(key, std::string_view(value)); }
    Json& add(std::string_view key, long long value);
    Json& add(std::string_view key, int value) { return add(key, static_cast<long long>(value)); }
    Json& add(std::string_view key, unsigned value) {
        return add(key, static_cast<long long>(value));
    }
    Json& add(std::string_view key, bool value);
    Json& addRaw(std::string_view key, std::string_view json);  // an array or object as written
    std::string str() const { return jsonText(value_); }

private:
    JsonValue value_ = JsonValue::object();
};
std::string jsonString(std::string_view text);

// The session's output. Human text goes to standard output (errors to standard error); with
// --json, standard output carries only JSON objects, one a line. Safe from several threads.
class Printer {
public:
    void configure(const Options& o, bool stdoutTerminal, bool stdinTerminal);
    bool json() const { return json_; }
    bool quiet() const { return quiet_; }
    bool terminal() const { return terminal_; }        // standard output is a terminal
    bool interactive() const { return interactive_; }  // questions can be asked
    std::mutex& mutex() { return mutex_; }

    void info(const std::string& line);    // progress and notes: not with --quiet or --json
    void result(const std::string& line);  // the command's answer: not with --json
    void event(const Json& object);        // with --json only
    void error(const std::string& text);   // always, to standard error
    // Raw text to standard output while the caller holds mutex() (progress bars).
    void rawLocked(const std::string& text);

private:
    std::mutex mutex_;
    bool json_ = false, quiet_ = false, terminal_ = false, interactive_ = false;
};
Printer& out();

// The end of the session's output: flushes and closes standard output. Any write to it that
// failed (a full disk, a closed pipe) is said on standard error, and an `exit` of 0 becomes
// kExitFile: a result that did not reach its reader is no success. Returns the exit code.
int finishOutput(int exit);

// The start of a command's one "result" event under --json: event, command, the logger's port
// (left out for 0: no logger), code and ok. The command adds its own fields after these.
Json commandResult(std::string_view command, int port = 0, int code = 0, bool ok = true);

// Reports a failed library call: the code, its meaning, what to do and the platform's last
// error text, as text or as a JSON "error" event. Returns the exit code.
int reportFailure(const std::string& command, Library library, int code, int port = 0);
// Reports a failure that has no library code (a file, a bad argument). Returns `exit`.
int reportProblem(const std::string& command, int exit, const std::string& message,
                  const std::string& advice = {});

// A warning for the person and for scripts, said once where it is raised: "kelvra: " + text on
// standard error, and under --json a "warning" event (its `warning` names the kind; `path` where
// there is one).
void warn(std::string_view kind, const std::string& path, const std::string& text);

// The platform's text of the calling thread's last operating-system error (empty: none).
std::string platformErrorText();

// Bytes as text: hex digits in a row, and a dump of 16 a line with their offsets.
std::string hexBytes(const std::uint8_t* bytes, std::size_t count);
std::string hexDump(const std::uint8_t* bytes, std::size_t count);

}  // namespace kelvra::cli
