// The libraries' result codes in words, with what a user can do about each, and the exit codes
// of the tool. The same number means different things in the engine and in the device
// libraries, so every lookup names its library.
#include <map>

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
constexpr const char* kLine = "check the cable and try again; a logger that keeps failing may "
                              "need to be switched off and on";

struct Entry {
    const char* meaning;
    const char* advice;
    int exit;
};

// Codes shared by every command of the two device libraries (the framed command transport).
const std::map<int, Entry>& transportCodes() {
    static const std::map<int, Entry> codes = {
        {-2, {"the port is not present", kCheckAttached, kExitNoLogger}},
        {-3, {"the port is busy", kBusyPort, kExitPortBusy}},
        {-4, {"sending to the logger failed", kLine, kExitFailed}},
        {-5, {"the logger's answer has the wrong length", kLine, kExitFailed}},
        {-6, {"the logger's answer has a bad start byte", kLine, kExitFailed}},
        {-7, {"the logger answered another command", kLine, kExitFailed}},
        {-8, {"the logger refused the command (NAK)", kBusyLogger, kExitFailed}},
        {-10, {"the logger answered with an unknown status", kLine, kExitFailed}},
        {-11, {"the length field of the logger's answer is wrong", kLine, kExitFailed}},
        {-12, {"the checksum of the logger's answer is wrong", kLine, kExitFailed}},
        {-13, {"the logger answered with status 0x13", "", kExitFailed}},
        {-14, {"the logger did not answer", kCheckAttached, kExitFailed}},
        {-15, {"the logger is busy (status 0x0F)", kBusyLogger, kExitFailed}},
    };
    return codes;
}

const std::map<int, Entry>& deviceComCodes() {
    static const std::map<int, Entry> codes = {
        {-16, {"the download was cancelled", "", kExitInterrupted}},
        {-17, {"a download block came out of sequence", kLine, kExitFailed}},
        {-23, {"the logger's model is not supported", "", kExitFailed}},
        {-30, {"an argument is out of range", "see `kelvra <command> --help`", kExitUsage}},
        {-31, {"the logger is not known to the library", kCheckAttached, kExitFailed}},
        {-32, {"out of memory", "", kExitFailed}},
        {-33, {"no download is running", "", kExitFailed}},
    };
    return codes;
}

const std::map<int, Entry>& modeSwitchCodes() {
    static const std::map<int, Entry> codes = {
        {-30, {"the guard word setting KELVRA_GUARD_WORD is malformed",
               "give it as 8 hex digits in wire order, or unset it", kExitUsage}},
    };
    return codes;
}

const std::map<int, Entry>& engineCodes() {
    static const std::map<int, Entry> codes = {
        {-1, {"bad argument (the firmware path is too long or unusable)",
              "give a shorter path with --firmware", kExitFile}},
        {-2, {"the firmware file's name does not end in hex or bin",
              "give an Intel HEX (.hex) or flat image (.bin) file", kExitFile}},
        {-3, {"the firmware file could not be converted",
              "check that the file is an Intel HEX file with data", kExitFile}},
        {-4, {"the port is in use", kBusyPort, kExitPortBusy}},
        {-5, {"the port cannot be opened", kAccess, kExitPortBusy}},
        {-6, {"the bridge's product string cannot be read", kAccess, kExitFailed}},
        {-7, {"the bridge's serial number cannot be read", kAccess, kExitFailed}},
        {-8, {"the device on this port is not a Tessiv logger", "choose its port with --port",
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

const Entry* find(const std::map<int, Entry>& table, int code) {
    const auto it = table.find(code);
    return it == table.end() ? nullptr : &it->second;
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
        case Library::Engine: return "VxBrenloUpdate";
        case Library::ModeSwitch: return "KelvraUpdate";
        case Library::DeviceCom: return "VxKelvraCom";
    }
    return "";
}

CodeInfo describeCode(Library library, int code) {
    const Entry* e = nullptr;
    switch (library) {
        case Library::Engine: e = find(engineCodes(), code); break;
        case Library::ModeSwitch:
            e = find(modeSwitchCodes(), code);
            if (e == nullptr) e = find(transportCodes(), code);
            break;
        case Library::DeviceCom:
            e = find(deviceComCodes(), code);
            if (e == nullptr) e = find(transportCodes(), code);
            break;
    }
    if (e == nullptr) {
        // The link library's own open results pass through the device libraries unchanged.
        if (library != Library::Engine && code < 0)
            return {"the link library could not open the port", kAccess, kExitPortBusy};
        return {"unknown result", "", kExitFailed};
    }
    return {e->meaning, e->advice, e->exit};
}

}  // namespace kelvra::cli
