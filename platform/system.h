// Process-level services the libraries use: the thread's message pump, the host program's folder
// and state folder, time, and the trace channel (a datagram socket on POSIX, the mailslot on
// Windows). What only programs need (terminal, language, ...) is in platform/hostos/.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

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

}  // namespace kelvra::platform
