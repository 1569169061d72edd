// The libraries' result codes in words, with what a user can do about each, and the exit codes
// of the tool. The device libraries' words come from their own tables; the same number means
// different things in the engine and in the device libraries, so every lookup names its library.
#include <map>

#include "devicecom/codes.h"
#include "devicelink/transport.h"
#include "tools/cli/cli.h"

namespace kelvra::cli {
namespace {

constexpr const char* kCheckAttached =
    "check that the logger is attached and switched on, then run `kelvra ports`";
constexpr const char* kAccess =
    "if it is a permission problem, install the udev rule 70-kelvra.rules (the kelvra package "
    "does) and attach the logger again, or add yourself to the dialout group and log in again";
constexpr const char* kBusyPort =
    "another program holds the port (flashmere, another kelvra, a terminal program); close it "
    "and try again";
constexpr const char* kBusyLogger =
    "the logger is busy (recording, for example): stop that with `kelvra rec stop`, or switch "
    "the logger off and on, then try again";
constexpr const char* kRunAgain =
    "the logger stays in its bootloader; run `kelvra update` again (the flight log tells the "
    "step that failed)";
constexpr const char* kLine =
    "check the cable and try again; a logger that keeps failing may "
    "need to be switched off and on";

struct Entry {
    const char* meaning;
    const char* advice;
    int exit;
};

// What a person can do about a code whose meaning the library's own text table gives.
struct Advice {
    const char* advice;
    int exit;
};

// The codes every command of the two device libraries shares (the framed command transport);
// their words are the transport's table, link::ResultText.
const std::map<int, Advice>& transportAdvice() {
    static const std::map<int, Advice> codes = {
        {link::kPortNotPresent, {kCheckAttached, kExitNoLogger}},
        {link::kPortBusy, {kBusyPort, kExitPortBusy}},
        {link::kSendFailed, {kLine, kExitFailed}},
        {link::kBadLength, {kLine, kExitFailed}},
        {link::kBadStart, {kLine, kExitFailed}},
        {link::kOtherCommand, {kLine, kExitFailed}},
        {link::kNak, {kBusyLogger, kExitFailed}},
        {link::kUnknownStatus, {kLine, kExitFailed}},
        {link::kBadLengthField, {kLine, kExitFailed}},
        {link::kBadChecksum, {kLine, kExitFailed}},
        {link::kStatus13, {"", kExitFailed}},
        {link::kNoAnswer, {kCheckAttached, kExitFailed}},
        {link::kBusyStatus, {kBusyLogger, kExitFailed}},
    };
    return codes;
}

// The device command library's own codes; their words are its table, com::ResultText.
const std::map<int, Advice>& deviceComAdvice() {
    static const std::map<int, Advice> codes = {
        {com::kCancelled, {"", kExitInterrupted}},
        {com::kOutOfSequence, {kLine, kExitFailed}},
        {com::kUnsupportedModel, {"", kExitFailed}},
        {com::kBadArgument, {"see `kelvra <command> --help`", kExitUsage}},
        {com::kUnknownDevice, {kCheckAttached, kExitFailed}},
        {com::kNoMemory, {"", kExitFailed}},
        {com::kNoDownload, {"", kExitFailed}},
    };
    return codes;
}

// The mode switch and the engine keep no text tables of their own: their words are here.
const std::map<int, Entry>& modeSwitchCodes() {
    static const std::map<int, Entry> codes = {
        {link::kGuardWordMalformed,
         {"the guard word setting KELVRA_GUARD_WORD is malformed",
          "give it as 8 hex digits in wire order, or unset it", kExitUsage}},
    };
    return codes;
}

const std::map<int, Entry>& engineCodes() {
    static const std::map<int, Entry> codes = {
        {-1,
         {"bad argument (the firmware path is too long or unusable)",
          "give a shorter path with --firmware", kExitFile}},
        {-2,
         {"the firmware file's name does not end in hex or bin",
          "give an Intel HEX (.hex) or flat image (.bin) file", kExitFile}},
        {-3,
         {"the firmware file could not be converted",
          "check that the file is an Intel HEX file with data", kExitFile}},
        {-4, {"the port is in use", kBusyPort, kExitPortBusy}},
        {-5, {"the port cannot be opened", kAccess, kExitPortBusy}},
        {-6, {"the bridge's product string cannot be read", kAccess, kExitFailed}},
        {-7, {"the bridge's serial number cannot be read", kAccess, kExitFailed}},
        {-8,
         {"the device on this port is not a Tessiv logger", "choose its port with --port",
          kExitFailed}},
        {-9, {"the bridge's latch pins cannot be reached", kAccess, kExitFailed}},
        {-10, {"entering programming mode failed", kRunAgain, kExitFailed}},
        {-11, {"synchronisation with the bootloader failed", kRunAgain, kExitFailed}},
        {-12, {"the baud-rate change failed", kRunAgain, kExitFailed}},
        {-13, {"the silicon signature is wrong or unreadable", kRunAgain, kExitFailed}},
        {-14, {"erasing the flash failed", kRunAgain, kExitFailed}},
        {-15, {"programming failed or was cancelled", kRunAgain, kExitFailed}},
        {-16, {"verifying failed or was cancelled", kRunAgain, kExitFailed}},
        {-17, {"leaving programming mode failed", kRunAgain, kExitFailed}},
        {-18, {"the second latch write failed", kAccess, kExitFailed}},
    };
    return codes;
}

template <typename Row>
const Row* find(const std::map<int, Row>& table, int code) {
    const auto it = table.find(code);
    return it == table.end() ? nullptr : &it->second;
}

const Advice* transportCode(int code) {
    return link::ResultText(code) != nullptr ? find(transportAdvice(), code) : nullptr;
}

}  // namespace

const std::vector<ExitCode>& exitCodes() {
    static const std::vector<ExitCode> codes = {
        {kExitOk, "success"},
        {kExitFailed, "the logger or a library reported a failure (the message names its code)"},
        {kExitUsage, "the command line is wrong"},
        {kExitNoLogger, "no logger found, or several where one was expected (use --port)"},
        {kExitPortBusy, "the port is busy or cannot be opened (another program, permissions)"},
        {kExitFile, "a file cannot be read or written (firmware, output)"},
        {kExitSomeFailed, "update --all: at least one logger failed"},
        {kExitInterrupted, "interrupted by Ctrl-C; the operation was cancelled"},
    };
    return codes;
}

const char* libraryName(Library library) {
    switch (library) {
        case Library::Engine:
            return "VxBrenloUpdate";
        case Library::ModeSwitch:
            return "KelvraUpdate";
        case Library::DeviceCom:
            return "VxKelvraCom";
    }
    return "";
}

CodeInfo describeCode(Library library, int code) {
    if (library == Library::Engine) {
        if (const Entry* e = find(engineCodes(), code)) return {e->meaning, e->advice, e->exit};
        return {"unknown result", "", kExitFailed};
    }
    if (library == Library::ModeSwitch) {
        if (const Entry* e = find(modeSwitchCodes(), code)) return {e->meaning, e->advice, e->exit};
    } else if (const Advice* a = find(deviceComAdvice(), code)) {
        return {std::string(com::ResultText(code)), a->advice, a->exit};
    }
    if (const Advice* a = transportCode(code)) return {link::ResultText(code), a->advice, a->exit};
    // The link library's own open results pass through the device libraries unchanged.
    if (code < 0) return {"the link library could not open the port", kAccess, kExitPortBusy};
    return {"unknown result", "", kExitFailed};
}

}  // namespace kelvra::cli
