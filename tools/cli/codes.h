// The tool's exit codes and what a user can do about the libraries' result codes (codes.cpp):
// every command says a failure through these, so the words and exit codes stay one table.
#pragma once

#include <string>
#include <vector>

namespace kelvra::cli {

// Exit codes; the table below is what --help and the man page print.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNoLogger = 3;
inline constexpr int kExitPortBusy = 4;
inline constexpr int kExitFile = 5;
inline constexpr int kExitSomeFailed = 6;
inline constexpr int kExitUnverified = 7;
inline constexpr int kExitInterrupted = 130;
struct ExitCode {
    int code;
    const char* meaning;
};
const std::vector<ExitCode>& exitCodes();

// Which library a result code came from: the same number means different things in each.
enum class Library { Engine, ModeSwitch, DeviceCom };
struct CodeInfo {
    std::string meaning;  // the code in words
    std::string advice;   // what to do; empty when there is nothing particular
    int exit = kExitFailed;
};
CodeInfo describeCode(Library library, int code);
const char* libraryName(Library library);
// An unknown status (-10) from an exchange with the logger on `port` (device command library or
// mode switch) that is the logger's line echoing the request: the logger is held in its
// bootloader (an update killed or cut short), and an update releases it. The line is probed.
bool heldInBootloader(Library library, int code, int port);
inline constexpr const char* kHeldInBootloader =
    "the logger's line echoes the request: it is held in its bootloader (an update was killed "
    "or cut short)";
std::string heldInBootloaderAdvice(int port);

}  // namespace kelvra::cli
