// Process-level services: the thread's message pump, the host program's folder, time, the
// trace channel (a datagram socket on POSIX, the mailslot on Windows) and the system language.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace kelvra::platform {

// Runs the calling thread's message pump (KelvraPlatform_SetMessagePump); no-op when none.
void pumpMessages();
// True when the calling thread has set a message pump. Waits on such a thread (sleepMs, serial
// reads) run the pump at least every kPumpInterval, so a window stays alive; their lengths and
// limits stay as they are.
bool hasMessagePump();
inline constexpr std::chrono::milliseconds kPumpInterval{20};
// What those waits use: the longest they go without running the pump, well inside the promise,
// so a window never misses a 60 Hz frame during a run.
inline constexpr std::chrono::milliseconds kPumpSlice{5};

// Folder of the running program (not of a library), without a trailing separator.
std::string hostProgramDir();
// Per-user state folder for files the program folder cannot take (created on demand): on POSIX
// $XDG_STATE_HOME/kelvra or ~/.local/state/kelvra. Empty when it cannot be made.
std::string userStateDir();
// True for a folder of the installed system (POSIX: under /usr, /bin, /sbin, /lib*), where a
// program's run files (flight logs) never go, not even when it runs as root; they go to
// userStateDir instead. Always false on Windows, where they stay beside the program.
bool isSystemFolder(const std::string& dir);

// Millisecond tick (steady clock, wraps at 2^32) and a sleep (pumping on a thread with a pump).
std::uint32_t tickMs();
void sleepMs(std::uint32_t ms);
// `t` in the local time zone, by the C library's thread-safe conversion (localtime_r on POSIX,
// localtime_s on Windows); false when it cannot be converted.
bool localTime(std::time_t t, std::tm& out);

// Where trace records go. POSIX: the monitor's datagram socket, $XDG_RUNTIME_DIR/Tracelight,
// else /tmp/Tracelight-<uid>/Tracelight. Windows: the mailslot \\.\mailslot\Tracelight.
std::string traceAddress();
// POSIX: the folder of the trace socket outside $XDG_RUNTIME_DIR, /tmp/Tracelight-<uid>, mode
// 0700. The monitor makes it; a folder or socket there of another user, or a link, is refused.
std::string traceFallbackFolder();
// Sends one record to the trace channel without blocking. Bytes sent; kTraceNoMonitor when
// nobody listens; kTraceMonitorBusy when a monitor listens but its queue is full.
inline constexpr int kTraceNoMonitor = -1;
inline constexpr int kTraceMonitorBusy = -2;
int traceSend(const void* data, std::size_t size);

// Switches the device libraries' communication trace on for the whole process, as the switch
// file beside the program does at load time (a command-line tool's --trace). Off by default.
void requestTrace(bool on);
bool traceRequested();

// True when the standard stream (0 input, 1 output, 2 error) is a terminal. On Windows an output
// stream counts only when its console takes the terminal's control sequences (this switches them
// on); a console that cannot gets plain lines.
bool standardStreamIsTerminal(int stream);
// POSIX: puts /dev/null on each standard descriptor (0 to 2) the program was started without
// (`>&-`, `<&-`), so that the first port, pseudo-terminal or file it opens never takes that number
// and receives the program's output as if it were its data; a write to an output number still
// fails, as on the closed stream. Call it first thing in main. Windows: nothing to do, a closed
// standard handle is never handed out again.
void keepStandardStreamsOpen();
// Waits at most `limit` for standard input to have something to read (on a terminal: a whole
// line) or to end; false when the limit passed or a signal came first, so a caller asking a
// person can look at its stop request between waits. Windows: true at once (the read blocks).
bool waitForStandardInput(std::chrono::milliseconds limit);

// Writes UTF-8 text to the standard stream (1 output, 2 error) when that stream is a Windows
// console, as UTF-16, so the console shows it whatever its code page; `ok` then says whether it
// was written. False when the stream is no console (always on POSIX): the caller writes the bytes.
bool writeConsoleText(int stream, std::string_view utf8, bool& ok);

// True when the system's default language is Japanese (POSIX: LC_ALL / LC_MESSAGES / LANG start
// "ja"; Windows: the system default language's primary language is Japanese).
bool systemLanguageIsJapanese();

}  // namespace kelvra::platform
