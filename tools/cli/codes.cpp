// What a user can do about the libraries' result codes, and the exit codes of the tool. The words
// of every code are its library's own table (through app/result_text.h); the same number means
// different things in the engine and in the device libraries, so every lookup names its library.
#include <map>

#include "KelvraUpdate.h"
#include "VxBrenloUpdate.h"
#include "VxKelvraCom.h"
#include "app/result_text.h"
#include "app/rewrite_mode.h"
#include "tools/cli/codes.h"

namespace kelvra::cli {
namespace {

// Several of these texts serve more than one row of the tables below, so a change of wording
// reaches every code that uses it. Advice that fits a single code is written in its row instead.
constexpr const char* kCheckAttached =
    "check that the logger is attached and switched on, then run `kelvra ports`";
// Worded as a condition because it also answers codes that need not come from permissions, such as
// a missing product string or an unreachable bridge.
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

// What a person can do about a code whose meaning the library's own text table gives.
struct Advice {
    // Must not be null: describeCode builds a std::string from it. A code with nothing particular
    // to advise carries "" instead.
    const char* advice;
    // One of the kExit constants of codes.h.
    int exit;
};

// The exchange codes every command of the two device libraries shares (the framed command
// transport), under the device command library's names; the mode switch gives the same values.
const std::map<int, Advice>& transportAdvice() {
    // Built on the first call and kept until the process ends, so the pointers that find() hands
    // out stay valid. Were two names ever to share a number, std::map would keep the first row and
    // drop the second without a word.
    static const std::map<int, Advice> codes = {
        {VXKELVRACOM_OPEN_FAILED, {kAccess, kExitPortBusy}},
        {VXKELVRACOM_PORT_NOT_PRESENT, {kCheckAttached, kExitNoLogger}},
        {VXKELVRACOM_PORT_BUSY, {kBusyPort, kExitPortBusy}},
        {VXKELVRACOM_SEND_FAILED, {kLine, kExitFailed}},
        {VXKELVRACOM_BAD_LENGTH, {kLine, kExitFailed}},
        {VXKELVRACOM_BAD_START, {kLine, kExitFailed}},
        {VXKELVRACOM_OTHER_COMMAND, {kLine, kExitFailed}},
        {VXKELVRACOM_NAK, {kBusyLogger, kExitFailed}},
        {VXKELVRACOM_UNKNOWN_STATUS, {kLine, kExitFailed}},
        {VXKELVRACOM_BAD_LENGTH_FIELD, {kLine, kExitFailed}},
        {VXKELVRACOM_BAD_CHECKSUM, {kLine, kExitFailed}},
        {VXKELVRACOM_STATUS_13, {"", kExitFailed}},
        {VXKELVRACOM_NO_ANSWER, {kCheckAttached, kExitFailed}},
        {VXKELVRACOM_BUSY_STATUS, {kBusyLogger, kExitFailed}},
    };
    return codes;
}

// The device command library's own codes.
const std::map<int, Advice>& deviceComAdvice() {
    // adviceFor looks here before it tries the shared transport table, so a row here wins over one
    // there. A cancelled exchange exits with 130, not with the general failure code 1.
    static const std::map<int, Advice> codes = {
        {VXKELVRACOM_CANCELLED, {"", kExitInterrupted}},
        {VXKELVRACOM_OUT_OF_SEQUENCE, {kLine, kExitFailed}},
        {VXKELVRACOM_UNSUPPORTED_MODEL, {"", kExitFailed}},
        {VXKELVRACOM_BAD_ARGUMENT, {"see `kelvra <command> --help`", kExitUsage}},
        {VXKELVRACOM_UNKNOWN_DEVICE, {kCheckAttached, kExitFailed}},
        {VXKELVRACOM_NO_MEMORY, {"", kExitFailed}},
        {VXKELVRACOM_NO_DOWNLOAD, {"", kExitFailed}},
    };
    return codes;
}

// The mode switch's own code.
const std::map<int, Advice>& modeSwitchAdvice() {
    // The guard word is a value the user supplies, so a malformed one counts as a usage error
    // (exit 2).
    static const std::map<int, Advice> codes = {
        {KELVRAUPDATE_GUARD_WORD_MALFORMED,
         {"give it as 8 hex digits in wire order, or unset it", kExitUsage}},
    };
    return codes;
}

// The engine numbers its results in its own way, so this table stands alone and adviceFor never
// falls back from it to the transport codes.
const std::map<int, Advice>& engineAdvice() {
    // The rows that concern the firmware file exit with kExitFile, and that includes the engine's
    // bad argument, whose advice is about the path. The steps from entering the bootloader to
    // leaving it share kRunAgain, since another update is the way on from each of them.
    static const std::map<int, Advice> codes = {
        {VXBRENLOUPDATE_BAD_ARGUMENT, {"give a shorter path with --firmware", kExitFile}},
        {VXBRENLOUPDATE_BAD_FILE_TYPE,
         {"give an Intel HEX (.hex) or flat image (.bin) file", kExitFile}},
        {VXBRENLOUPDATE_CONVERT_FAILED,
         {"check that the file is an Intel HEX file with data", kExitFile}},
        {VXBRENLOUPDATE_PORT_BUSY, {kBusyPort, kExitPortBusy}},
        {VXBRENLOUPDATE_PORT_FAILED, {kAccess, kExitPortBusy}},
        {VXBRENLOUPDATE_NO_PRODUCT_STRING, {kAccess, kExitFailed}},
        {VXBRENLOUPDATE_NO_SERIAL_NUMBER, {kAccess, kExitFailed}},
        {VXBRENLOUPDATE_WRONG_DEVICE, {"choose its port with --port", kExitFailed}},
        {VXBRENLOUPDATE_BRIDGE_UNREACHABLE, {kAccess, kExitFailed}},
        {VXBRENLOUPDATE_ENTER_MODE_FAILED, {kRunAgain, kExitFailed}},
        {VXBRENLOUPDATE_SYNC_FAILED, {kRunAgain, kExitFailed}},
        {VXBRENLOUPDATE_BAUD_CHANGE_FAILED, {kRunAgain, kExitFailed}},
        {VXBRENLOUPDATE_SIGNATURE_FAILED, {kRunAgain, kExitFailed}},
        {VXBRENLOUPDATE_ERASE_FAILED, {kRunAgain, kExitFailed}},
        {VXBRENLOUPDATE_PROGRAM_FAILED, {kRunAgain, kExitFailed}},
        {VXBRENLOUPDATE_VERIFY_FAILED, {kRunAgain, kExitFailed}},
        {VXBRENLOUPDATE_LEAVE_MODE_FAILED, {kRunAgain, kExitFailed}},
        {VXBRENLOUPDATE_SECOND_LATCH_FAILED, {kAccess, kExitFailed}},
    };
    return codes;
}

// Returns null for a code without a row. The pointer leads into one of the static tables, so
// callers may keep it but must not free it.
const Advice* find(const std::map<int, Advice>& table, int code) {
    const auto it = table.find(code);
    return it == table.end() ? nullptr : &it->second;
}

// Picks the table by library first, because the number alone is ambiguous. VXKELVRACOM_PORT_BUSY
// from the device library, for example, is not in deviceComAdvice, so it is found in
// transportAdvice and gives kBusyPort with exit 4.
const Advice* adviceFor(Library library, int code) {
    switch (library) {
        case Library::Engine:
            return find(engineAdvice(), code);
        case Library::ModeSwitch:
            // The library's own codes come first, then the exchange codes that both device
            // libraries share.
            if (const Advice* a = find(modeSwitchAdvice(), code)) return a;
            return find(transportAdvice(), code);
        case Library::DeviceCom:
            if (const Advice* a = find(deviceComAdvice(), code)) return a;
            return find(transportAdvice(), code);
    }
    // Reached only by a value outside the enumeration. The switch has no default label, so a
    // compiler can warn when a new Library is not handled.
    return nullptr;
}

// Called by describeCode once a row has been found; the words come from the library's table and
// the advice from the row.
std::string meaningOf(Library library, int code) {
    switch (library) {
        case Library::Engine:
            return std::string(app::EngineResultText(code));
        case Library::ModeSwitch:
            return std::string(app::ModeSwitchResultText(code));
        case Library::DeviceCom:
            return std::string(app::DeviceComResultText(code));
    }
    return "unknown result";
}

}  // namespace

// Each kExit constant of codes.h has its row here, in ascending order. A new constant needs one
// too, or --help and the man page will not list it.
const std::vector<ExitCode>& exitCodes() {
    static const std::vector<ExitCode> codes = {
        {kExitOk, "success"},
        {kExitFailed,
         "the logger or a library reported a failure (the message names its code), or update "
         "could not set the clock it was asked to set"},
        {kExitUsage, "the command line is wrong, or asks for what this system lacks"},
        {kExitNoLogger, "no logger found, or several where one was expected (use --port)"},
        {kExitPortBusy, "the port is busy or cannot be opened (another program, permissions)"},
        {kExitFile, "a file cannot be read or written (firmware, output)"},
        {kExitSomeFailed, "update --all, station: at least one logger failed"},
        {kExitUnverified,
         "update, station --no-verify: programmed, not verified; the logger will not start "
         "until an update with verify runs"},
        {kExitInterrupted, "interrupted by Ctrl-C; the operation was cancelled"},
    };
    return codes;
}

// The names are string literals, so the pointer stays valid for the whole run; a value outside the
// enumeration gives an empty name.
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

bool heldInBootloader(Library library, int code, int port) {
    // A single comparison below serves both device libraries, which holds only while they give
    // this status the same number. Should they ever differ, the build stops here.
    static_assert(int{VXKELVRACOM_UNKNOWN_STATUS} == int{KELVRAUPDATE_UNKNOWN_STATUS});
    // The order matters: the probe of the line comes last, so the port is touched only for this
    // one status, from a device library, on a known port. The engine is left out because the same
    // number means something else there.
    return library != Library::Engine && code == VXKELVRACOM_UNKNOWN_STATUS && port > 0 &&
           app::LineEchoes(port);
}

// Names the port, so the command can be copied as it stands even with several loggers attached:
// port 3 gives "run kelvra update --port 3: ...".
std::string heldInBootloaderAdvice(int port) {
    return "run kelvra update --port " + std::to_string(port) +
           ": it releases the logger from its bootloader and gives it its firmware";
}

CodeInfo describeCode(Library library, int code) {
    // A code gets its library's words only if it has a row in the advice tables, so a new code
    // needs a row even when its advice is empty. VXKELVRACOM_CANCELLED, for instance, gives its
    // meaning, no advice and exit 130.
    if (const Advice* a = adviceFor(library, code))
        return {meaningOf(library, code), a->advice, a->exit};
    return {"unknown result", "", kExitFailed};
}

}  // namespace kelvra::cli
