// Subcommands on one logger's application firmware and bridge: ports, info, name, current,
// clock, settings, rec, reset, mode, latch.
#include <CLI/CLI.hpp>

#include <array>
#include <cstdio>
#include <memory>

#include "KelvraUpdate.h"
#include "VxBrenloUpdate.h"
#include "VxKelvraCom.h"
#include "app/flashmere.h"
#include "app/port_report.h"
#include "common/ports.h"
#include "tools/cli/cli.h"
#include "tools/cli/codes.h"
#include "tools/cli/files.h"
#include "tools/cli/logger_choice.h"
#include "tools/cli/output.h"

namespace kelvra::cli {
namespace {

// Sizes the buffer for reading and limits the files for writing. The messages and help texts below
// spell the size out as 608, so they must change together with it.
constexpr int kSettingsTableSize = VXKELVRACOM_SETTINGS_TABLE_SIZE;
// In milliseconds, for the rec commands that wait for an answer.
constexpr unsigned kDefaultLimitMs = 1000;

struct PortArg {
    // 0 means that no port was given; the option admits only 1 and above.
    int port = 0;
};

// The parser keeps a reference to p.port, so the record must live until parsing is done. The
// runners hold it by shared pointer for that purpose.
void addPortOption(CLI::App* cmd, PortArg& p) {
    cmd->add_option("-p,--port", p.port,
                    "COM number of the logger (default: the one attached logger)")
        ->check(CLI::Range(1, kHighestCom));
}

// `digits` is a minimum width, padded with zeros: hex(0x2a, 4) gives "0x002a", and a longer value
// is not cut. The buffer holds the 8 digits of a 32-bit value with room to spare.
std::string hex(unsigned value, int digits) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%0*x", digits, value);
    return b;
}

// --- ports ---

int runPorts() {
    // The engine's calls take no length, so the arrays must have the full table size. The engine
    // is asked twice, once plainly and once for the app's product id.
    std::array<unsigned short, kPortTableSize> engine500{}, engineDe10{};
    const int a = VxBrenloUpdate_ComTable(engine500.data());
    const int b =
        VxBrenloUpdate_ComTable_PID(app::CFlashmere_Kelvra::kProductId, engineDe10.data());
    std::array<unsigned char, kPortTableSize> flags{};
    // The second way of finding loggers, through the device command library. A port found by
    // either way is listed, and "found by" says which.
    VxKelvraCom_IsConnect(flags.data(), static_cast<unsigned>(flags.size()));
    std::string rows = "[";
    std::string text =
        "port   device             product                       serial  state  found by\n";
    int count = 0;
    for (int port = 1; port <= kHighestCom; ++port) {
        // The tables count differently: the engine's are indexed by the COM number itself, the
        // flags start at COM1. COM3 is therefore engine500[3] but flags[2]. An engine table counts
        // only if its call returned more than 0.
        const bool byEngine = (a > 0 && engine500[static_cast<std::size_t>(port)]) ||
                              (b > 0 && engineDe10[static_cast<std::size_t>(port)]);
        const bool byCommands = flags[static_cast<std::size_t>(port - 1)] != 0;
        if (!byEngine && !byCommands) continue;
        ++count;
        // Only ports that a discovery has found are asked for their details. What a port does not
        // tell is shown as "?" and does not drop the row.
        const app::PortReport report = app::AskPort(port, {.bridge = true});
        const std::string product = report.product.value_or("?");
        const std::string serial = report.serial.value_or("?");
        const bool busy = report.Held();
        const std::string& path = report.device;
        const std::string by = byEngine && byCommands ? "engine, commands"
                               : byEngine             ? "engine"
                                                      : "commands";
        char row[256];
        // The widths are minimums, so a long device path pushes the later columns to the right
        // instead of being cut.
        std::snprintf(row, sizeof row, "COM%-3d %-18s %-29s %-7s %-6s %s\n", port, path.c_str(),
                      product.c_str(), serial.c_str(), busy ? "busy" : "free", by.c_str());
        text += row;
        // `rows` starts as "[", so a length above 1 means that an object is already in it and a
        // comma must come first.
        if (rows.size() > 1) rows += ",";
        rows += Json()
                    .add("port", port)
                    .add("device", path)
                    .add("product", product)
                    .add("serial", serial)
                    .add("busy", busy)
                    .add("engine", byEngine)
                    .add("commands", byCommands)
                    .str();
    }
    if (count > 0) {
        out().event(commandResult("ports").add("count", count).addRaw("ports", rows + "]"));
        // Leaves out the line end of the last row.
        out().result(text.substr(0, text.size() - 1));
        return kExitOk;
    }
    // Both discoveries list only ports that open: a logger this user may not open is not "none".
    std::string node;
    // Asked only when nothing was listed. A logger that is there but may not be opened gives exit
    // 4 and advice for its node; everything else ends in exit 3 below.
    if (app::FindBlockedLogger(0, node) == app::RunOutcome::Blocked::NoPortAccess)
        return reportProblem("ports", kExitPortBusy,
                             "a Tessiv logger is attached, but its port " + node +
                                 " cannot be opened: this user has no permission",
                             permissionAdvice(node));
    return reportProblem(
        "ports", kExitNoLogger, "no Tessiv logger found",
        "attach the logger by USB and switch it on; without hardware: kelvra --simulate ports");
}

// --- identity ---

int runInfo(const PortArg& p) {
    Target t;
    // connectLogger also fills in the device id and model code shown below. Its nonzero return is
    // passed on as the exit code.
    if (const int e = connectLogger("info", p.port, t)) return e;
    unsigned short word = 0;
    unsigned char b1 = 0, b2 = 0, b3 = 0;
    unsigned value = 0;
    // The library fills five raw fields, which are shown under neutral names without
    // interpretation.
    const int r = VxKelvraCom_GetDeviceInfo(t.deviceId, &word, &b1, &b2, &b3, &value);
    if (r != 0) return reportFailure("info", Library::DeviceCom, r, t.port);
    out().event(commandResult("info", t.port)
                    .add("device_id", t.deviceId)
                    .add("model_code", t.modelCode)
                    .add("value16", word)
                    .add("byte1", b1)
                    .add("byte2", b2)
                    .add("byte3", b3)
                    .add("value32", value));
    // Each value is padded to the full width of its type, 2, 4 or 8 digits, so leading zeros stay
    // visible.
    out().result("port        COM" + std::to_string(t.port) + "\ndevice id   " +
                 hex(t.deviceId, 8) + "\nmodel code  " + hex(t.modelCode, 4) + "\nvalue16     " +
                 hex(word, 4) + "\nbytes       " + hex(b1, 2) + " " + hex(b2, 2) + " " +
                 hex(b3, 2) + "\nvalue32     " + hex(value, 8));
    return kExitOk;
}

// Shows the name as printable text and, in the event, also as the raw bytes, so nothing is lost by
// the replacements made for display.
int runName(const PortArg& p) {
    Target t;
    if (const int e = connectLogger("name", p.port, t)) return e;
    // All eight bytes may be in use, with no terminating zero among them, so the array is walked
    // by its size and not read as a C string.
    std::array<unsigned char, 8> name{};
    const int r = VxKelvraCom_GetDeviceName(t.deviceId, name.data());
    if (r != 0) return reportFailure("name", Library::DeviceCom, r, t.port);
    std::string text;
    for (const unsigned char c : name) {
        if (c == 0) break;
        // Bytes outside printable ASCII become '?', so a control character never reaches the
        // terminal: 41 42 07 00 is shown as "AB?".
        text += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    }
    out().event(commandResult("name", t.port)
                    .add("name", text)
                    .add("raw", hexBytes(name.data(), name.size())));
    out().result(text);
    return kExitOk;
}

int runCurrent(const PortArg& p) {
    Target t;
    if (const int e = connectLogger("current", p.port, t)) return e;
    // Three parallel arrays, where index k gathers the three fields of record k.
    std::array<unsigned char, 4> first{}, second{};
    std::array<unsigned, 4> value{};
    // The library takes its outputs record by record, as first, second and value, four times over.
    // Several of these pointers have the same type, so the compiler would not notice two of them
    // swapped.
    const int r = VxKelvraCom_GetCurrent(t.deviceId, &first[0], &second[0], &value[0], &first[1],
                                         &second[1], &value[1], &first[2], &second[2], &value[2],
                                         &first[3], &second[3], &value[3]);
    if (r != 0) return reportFailure("current", Library::DeviceCom, r, t.port);
    std::string rows = "[", text = "record  first second  value";
    for (std::size_t k = 0; k < 4; ++k) {
        if (k) rows += ",";
        rows += Json().add("first", first[k]).add("second", second[k]).add("value", value[k]).str();
        char row[96];
        // Each row begins with its line end, so the text closes without one. Records are numbered
        // from 1 for the reader.
        std::snprintf(row, sizeof row, "\n%-7zu 0x%02x  0x%02x    %u", k + 1, first[k], second[k],
                      value[k]);
        text += row;
    }
    out().event(commandResult("current", t.port).addRaw("records", rows + "]"));
    out().result(text);
    return kExitOk;
}

// --- clock ---

std::string isoOf(const char* digits) {
    // YYYYMMDDhhmmsscc -> YYYY-MM-DDThh:mm:ss.cc
    const std::string d(digits, 16);
    // Takes exactly 16 characters and does not look for a terminator, so the caller must supply
    // that many: "2024050617083025" gives "2024-05-06T17:08:30.25".
    return d.substr(0, 4) + "-" + d.substr(4, 2) + "-" + d.substr(6, 2) + "T" + d.substr(8, 2) +
           ":" + d.substr(10, 2) + ":" + d.substr(12, 2) + "." + d.substr(14, 2);
}

// Prints the logger's time as it is, with the two offsets beside it; they are not added in.
int runClockGet(const PortArg& p) {
    Target t;
    if (const int e = connectLogger("clock get", p.port, t)) return e;
    // 16 digits and the terminating zero, the same 17 that is passed to the library as the size.
    std::array<char, 17> text{};
    int utc = 0, dst = 0;
    const int r = VxKelvraCom_GetTime(t.deviceId, text.data(), 17, &utc, &dst);
    if (r != 0) return reportFailure("clock get", Library::DeviceCom, r, t.port);
    const std::string iso = isoOf(text.data());
    out().event(commandResult("clock get", t.port)
                    .add("clock", iso)
                    .add("utc_offset", utc)
                    .add("daylight_offset", dst));
    char zone[64];
    // %+d always writes the sign, so 32400 appears as "+32400 s".
    std::snprintf(zone, sizeof zone, " (UTC offset %+d s, daylight offset %+d s)", utc, dst);
    out().result(iso + zone);
    return kExitOk;
}

// Days of a month of the Gregorian calendar: a date past the month's end is no date (the
// logger would take 02-31 as 03-02).
int daysIn(int year, int month) {
    // The month must be 1 to 12, as it indexes this table; runClockSet tests that before it calls.
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

int runClockSet(const PortArg& p, const std::string& when) {
    // Read even when a time is given, because the two offsets sent to the logger come from here. A
    // given time replaces only the date and time of day.
    app::LocalClock clock = app::SystemLocalClock();
    if (when != "now") {
        int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
        char tail = 0;
        // The result must be exactly 6: the extra %c would make it 7 if something followed the
        // seconds. The length of 19 refuses short forms such as "2024-5-6T7:08:09", which sscanf
        // would accept. It would also read "-1" as an hour, hence the tests for values below 0.
        // The month is tested before daysIn uses it as an index.
        if (std::sscanf(when.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s,
                        &tail) != 6 ||
            when.size() != 19 || mo < 1 || mo > 12 || d < 1 || d > daysIn(y, mo) || h < 0 ||
            h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59)
            return reportProblem("clock set", kExitUsage, "not a time: '" + when + "'",
                                 "give `now` or YYYY-MM-DDTHH:MM:SS (local time)");
        clock.year = y;
        clock.month = mo;
        clock.day = d;
        clock.hour = h;
        clock.minute = mi;
        clock.second = s;
        // Otherwise the fraction of this computer's current second would be added to the given
        // time.
        clock.millisecond = 0;
    }
    Target t;
    if (const int e = connectLogger("clock set", p.port, t)) return e;
    // The text has the 16-digit form that isoOf reads, so the time shown to the user is the very
    // one that was sent.
    const std::string text = app::ClockText(clock);
    const int r = VxKelvraCom_SetTime(t.deviceId, text.c_str(), clock.utcOffsetSeconds,
                                      clock.daylightOffsetSeconds);
    if (r != 0) return reportFailure("clock set", Library::DeviceCom, r, t.port);
    out().event(commandResult("clock set", t.port).add("clock", isoOf(text.c_str())));
    out().result("COM" + std::to_string(t.port) + ": clock set to " + isoOf(text.c_str()));
    return kExitOk;
}

// --- settings table ---

int runSettingsGet(const PortArg& p, const std::string& file) {
    Target t;
    if (const int e = connectLogger("settings get", p.port, t)) return e;
    // The buffer has the size of the whole table, which is read in one call from offset 0.
    std::vector<std::uint8_t> table(kSettingsTableSize);
    const int r = VxKelvraCom_GetSetTable(t.deviceId, table.data(), kSettingsTableSize, 0);
    if (r != 0) return reportFailure("settings get", Library::DeviceCom, r, t.port);
    // As in runHeader, the file comes before the messages: if it cannot be written, no success is
    // announced.
    if (!file.empty()) {
        std::string error;
        if (!writeFileAtomically(file, table.data(), table.size(), error))
            return reportProblem("settings get", fileFailureExit(), error);
    }
    Json j = commandResult("settings get", t.port);
    j.add("bytes", kSettingsTableSize);
    // The bytes go into the event only when no file holds them.
    if (file.empty())
        j.add("table", hexBytes(table.data(), table.size()));
    else
        j.add("file", file);
    out().event(j);
    out().result(file.empty() ? hexDump(table.data(), table.size())
                              : "Settings table (" + std::to_string(table.size()) +
                                    " bytes) written to " + file);
    return kExitOk;
}

int runSettingsSet(const PortArg& p, const std::string& file, int offset) {
    // The file is read and checked in full before the logger is contacted, so a wrong file or
    // offset changes nothing on it.
    std::vector<std::uint8_t> data;
    std::string error;
    if (!readWholeFile(file, kSettingsTableSize, data, error))
        return reportProblem("settings set", fileFailureExit(), error);
    // A file that is too large at any offset gets a message of its own; the next test deals with
    // the offset.
    if (data.size() > kSettingsTableSize)
        return reportProblem("settings set", kExitUsage,
                             "the table holds 608 bytes: " + file + " holds more");
    // The bytes must lie wholly inside the table: 8 bytes at offset 600 end at 608 and fit, at
    // offset 601 they do not. An empty file is refused as well, since there would be nothing to
    // write.
    if (data.empty() || offset < 0 || offset + static_cast<long>(data.size()) > kSettingsTableSize)
        return reportProblem("settings set", kExitUsage,
                             "the table holds 608 bytes: " + std::to_string(data.size()) +
                                 " bytes at offset " + std::to_string(offset) + " do not fit");
    Target t;
    if (const int e = connectLogger("settings set", p.port, t)) return e;
    // Writes only the file's bytes at the offset; this is not a replacement of the whole table
    // unless the file is that long.
    const int r =
        VxKelvraCom_SetSetTable(t.deviceId, data.data(), static_cast<int>(data.size()), offset);
    if (r != 0) return reportFailure("settings set", Library::DeviceCom, r, t.port);
    out().event(commandResult("settings set", t.port)
                    .add("bytes", static_cast<int>(data.size()))
                    .add("offset", offset));
    out().result("Wrote " + std::to_string(data.size()) +
                 " bytes of the settings table at offset " + std::to_string(offset));
    return kExitOk;
}

// --- recording, reset, mode, latch ---

struct RecArgs {
    PortArg port;
    // Offered for the two start commands only; empty means no settings file.
    std::string settings;
    // Passed on by every rec command except the plain start.
    unsigned limit = kDefaultLimitMs;
};

// Handles the four rec subcommands, with `which` as the word typed. It prepares the optional
// settings first, then connects and makes the one call that fits.
int runRec(const std::string& which, const RecArgs& a) {
    const std::string command = "rec " + which;
    std::vector<std::uint8_t> settings;
    std::string error;
    // Without a settings file the vector stays empty, and the start calls are given a length of 0.
    if (!a.settings.empty() && !readWholeFile(a.settings, kSettingsTableSize, settings, error))
        return reportProblem(command, fileFailureExit(), error);
    if (settings.size() > kSettingsTableSize)
        return reportProblem(command, kExitUsage, "a settings file holds at most 608 bytes");
    Target t;
    if (const int e = connectLogger(command, a.port.port, t)) return e;
    const auto length = static_cast<unsigned>(settings.size());
    // The synchronised start fills these two; for the other commands they stay 0 and are left out
    // of the output.
    int r = 0, first = 0;
    unsigned second = 0;
    // The last branch takes whatever is not named before it, so a new subcommand needs its own
    // test here or it would run as sync-stop.
    if (which == "start")
        r = VxKelvraCom_RecStart(t.deviceId, settings.data(), length);
    else if (which == "stop")
        r = VxKelvraCom_RecStop(t.deviceId, a.limit);
    else if (which == "sync-start")
        r = VxKelvraCom_SyncRecStart(t.deviceId, settings.data(), length, &first, &second, a.limit);
    else
        r = VxKelvraCom_SyncRecStop(t.deviceId, a.limit);
    if (r != 0) return reportFailure(command, Library::DeviceCom, r, t.port);
    Json j = commandResult(command, t.port);
    if (which == "sync-start") j.add("first", first).add("second", second);
    out().event(j);
    out().result("COM" + std::to_string(t.port) + ": " + command + " done" +
                 (which == "sync-start" ? " (first " + std::to_string(first) + ", second " +
                                              std::to_string(second) + ")"
                                        : ""));
    return kExitOk;
}

// `mode` and `yes` matter only for the factory reset; the cpu restart asks nothing and ignores
// both.
int runReset(const std::string& which, const PortArg& p, int mode, bool yes) {
    const std::string command = "reset " + which;
    // The question comes before the connection, so a refusal leaves the logger untouched.
    if (which == "factory" && !yes) {
        // Without a person at the terminal, only --yes lets the reset go ahead.
        if (!out().interactive())
            return reportProblem(
                command, kExitUsage,
                "a factory reset erases the logger's settings; add --yes to confirm");
        std::fprintf(stdout, "Reset the logger to its factory state? [y/N] ");
        // The prompt does not end its line, so it would otherwise stay in the buffer while the
        // program waits.
        std::fflush(stdout);
        char line[16] = {};
        // As in runDelete, only a leading y or Y is a yes; the end of input counts as no, and
        // declining exits with 0.
        if (std::fgets(line, sizeof line, stdin) == nullptr || (line[0] != 'y' && line[0] != 'Y')) {
            out().result("Nothing done.");
            return kExitOk;
        }
    }
    Target t;
    if (const int e = connectLogger(command, p.port, t)) return e;
    // Only "cpu" selects the restart; any other word leads to the factory reset.
    const int r = which == "cpu"
                      ? VxKelvraCom_ResetCPU(t.deviceId)
                      : VxKelvraCom_ResetFuctory(t.deviceId, static_cast<unsigned char>(mode));
    if (r != 0) return reportFailure(command, Library::DeviceCom, r, t.port);
    out().event(commandResult(command, t.port));
    out().result("COM" + std::to_string(t.port) + ": " + command + " done");
    return kExitOk;
}

// Handles both directions of the mode switch.
int runMode(const std::string& which, const PortArg& p) {
    const std::string command = "mode " + which;
    int port = 0;
    // The mode switch works on a COM number, so choosing a port is enough here and no device id is
    // needed.
    if (const int e = choosePort(command, p.port, port)) return e;
    const int r = which == "in" ? KelvraUpdate_CheckModeIn(port) : KelvraUpdate_CheckModeOut(port);
    // The code must be explained as the mode switch's: the device library has other codes of its
    // own, and the engine numbers its results differently.
    if (r != 0) return reportFailure(command, Library::ModeSwitch, r, port);
    out().event(commandResult(command, port));
    out().result("COM" + std::to_string(port) +
                 (which == "in" ? ": in firmware-rewrite mode" : ": back in normal mode"));
    return kExitOk;
}

// Goes through the engine, which like the mode switch takes a COM number and no device id.
int runLatch(const PortArg& p, unsigned pin, unsigned level) {
    int port = 0;
    if (const int e = choosePort("latch", p.port, port)) return e;
    // The casts lose nothing, since the options admit only the pin masks 1, 2, 4 and 8 and the
    // levels 0 and 1.
    const int r = VxBrenloUpdate_Reset(port, static_cast<unsigned char>(pin),
                                       static_cast<unsigned char>(level));
    if (r != 0) return reportFailure("latch", Library::Engine, r, port);
    out().event(commandResult("latch", port).add("pin", pin).add("level", level));
    out().result("COM" + std::to_string(port) + ": latch pin " + std::to_string(pin) + " pulsed");
    return kExitOk;
}

}  // namespace

void addPortsCommand(CLI::App& app, Registry& registry) {
    CLI::App* cmd = app.add_subcommand(
        "ports",
        "List attached loggers as both discovery paths see them (the engine's port table and "
        "the command library's port flags): COM number, device, product, serial, busy or free.");
    // This command lists every port, so it has no --port option and its runner needs no record.
    registry.add(cmd, [] { return runPorts(); });
}

// Only declares the commands and registers their runners. The parser fills the option records
// later, and a runner reads its record when its command was given.
void addDeviceCommands(CLI::App& app, Registry& registry) {
    // Each command has its own option record: in a chain (`info -p 2 name`) one command's
    // options never reach another.
    const auto withPort = [](CLI::App* cmd) {
        // The returned pointer must be kept, as every caller does by moving it into a runner: the
        // option holds a mere reference to the record inside.
        auto p = std::make_shared<PortArg>();
        addPortOption(cmd, *p);
        return p;
    };
    CLI::App* info = app.add_subcommand(
        "info", "Show the logger's identity: device id, model code and identity fields.");
    // withPort runs while the capture is being made, so this line also adds the --port option to
    // the command. It happens at registration, not when the runner is called.
    registry.add(info, [p = withPort(info)] { return runInfo(*p); });
    CLI::App* name = app.add_subcommand("name", "Show the logger's 8-byte device name.");
    registry.add(name, [p = withPort(name)] { return runName(*p); });
    CLI::App* current =
        app.add_subcommand("current", "Show the logger's four present-state records.");
    registry.add(current, [p = withPort(current)] { return runCurrent(*p); });

    CLI::App* clock = app.add_subcommand("clock", "Read or set the logger's clock.");
    // `clock` alone is an error: exactly one of its subcommands must follow. The same goes for
    // settings, rec, reset and mode below.
    clock->require_subcommand(1);
    CLI::App* get =
        clock->add_subcommand("get", "Print the logger's clock (local time) and its zone offsets.");
    registry.add(get, [p = withPort(get)] { return runClockGet(*p); });
    // The default makes a plain `clock set` use this computer's time.
    auto when = std::make_shared<std::string>("now");
    CLI::App* set = clock->add_subcommand(
        "set", "Set the logger's clock to this computer's time (now) or to a given local time.");
    // Called ahead of the registration here, which adds --port before the command's other options;
    // the runner then takes over the pointer.
    auto setPort = withPort(set);
    set->add_option("time", *when, "now, or YYYY-MM-DDTHH:MM:SS in local time")
        ->capture_default_str();
    registry.add(set, [p = setPort, when] { return runClockSet(*p, *when); });

    CLI::App* settings =
        app.add_subcommand("settings", "Read or write the logger's 608-byte settings table.");
    settings->require_subcommand(1);
    // An empty name makes runSettingsGet print a hex dump.
    auto outFile = std::make_shared<std::string>();
    CLI::App* sget =
        settings->add_subcommand("get", "Read the table; to a file, or as a hex dump.");
    auto sgetPort = withPort(sget);
    sget->add_option("-o,--out", *outFile, "write the raw table to this file");
    registry.add(sget, [p = sgetPort, outFile] { return runSettingsGet(*p, *outFile); });
    auto inFile = std::make_shared<std::string>();
    // No range is set on this option, because whether an offset fits depends on the file's length;
    // runSettingsSet tests the two together.
    auto offset = std::make_shared<int>(0);
    CLI::App* sset = settings->add_subcommand("set", "Write a file's bytes into the table.");
    auto ssetPort = withPort(sset);
    sset->add_option("file", *inFile, "raw table bytes (at most 608)")->required();
    sset->add_option("--offset", *offset, "byte offset in the table")->capture_default_str();
    registry.add(sset,
                 [p = ssetPort, inFile, offset] { return runSettingsSet(*p, *inFile, *offset); });

    CLI::App* recCmd = app.add_subcommand(
        "rec", "Start or stop recording, alone or synchronised with slave units.");
    recCmd->require_subcommand(1);
    // Each round makes its own record and its own copy of the word, so the four commands share no
    // options.
    for (const char* which : {"start", "stop", "sync-start", "sync-stop"}) {
        const std::string w = which;
        CLI::App* c = recCmd->add_subcommand(
            w, w == "start"        ? "Start recording."
               : w == "stop"       ? "Stop recording."
               : w == "sync-start" ? "Start recording together with the slave units."
                                   : "Stop the synchronised recording.");
        auto rec = std::make_shared<RecArgs>();
        addPortOption(c, rec->port);
        // True for "start" and "sync-start", the two whose library calls take settings.
        if (w.find("start") != std::string::npos)
            c->add_option("-s,--settings", rec->settings,
                          "settings bytes to start with (a file of at most 608 bytes)");
        // The plain start is the only one whose library call has no time limit.
        if (w != "start")
            c->add_option("--limit", rec->limit, "answer time limit in ms")->capture_default_str();
        // Both captures are by value: the record and the word belong to this round of the loop and
        // must last until the runner is called.
        registry.add(c, [rec, w] { return runRec(w, *rec); });
    }

    CLI::App* reset = app.add_subcommand(
        "reset", "Restart the logger (cpu) or reset it to its factory state (factory).");
    reset->require_subcommand(1);
    CLI::App* cpu = reset->add_subcommand("cpu", "Restart the logger's microcontroller.");
    // Passes true for `yes`, since a restart is not confirmed, and a mode that runReset does not
    // use for it.
    registry.add(cpu, [p = withPort(cpu)] { return runReset("cpu", *p, 0, true); });
    auto mode = std::make_shared<int>(0);
    auto yes = std::make_shared<bool>(false);
    CLI::App* factory = reset->add_subcommand(
        "factory", "Reset the logger to its factory state (asks unless --yes).");
    auto factoryPort = withPort(factory);
    // The range keeps the later cast to a byte from changing the value.
    factory->add_option("--mode", *mode, "reset mode byte, 0 or 1")
        ->check(CLI::Range(0, 1))
        ->capture_default_str();
    factory->add_flag("-y,--yes", *yes, "do not ask");
    registry.add(factory,
                 [p = factoryPort, mode, yes] { return runReset("factory", *p, *mode, *yes); });

    CLI::App* modeCmd = app.add_subcommand(
        "mode", "Switch the logger into (in) or out of (out) its firmware-rewrite mode.");
    modeCmd->require_subcommand(1);
    // The word itself is the subcommand's name and also what runMode compares, so the two must
    // stay the same.
    for (const char* which : {"in", "out"}) {
        // Wrapped in std::string to compare the characters; comparing the bare pointers would not
        // do that.
        CLI::App* c = modeCmd->add_subcommand(which, std::string(which) == "in"
                                                         ? "Switch into firmware-rewrite mode."
                                                         : "Leave firmware-rewrite mode.");
        registry.add(c, [p = withPort(c), w = std::string(which)] { return runMode(w, *p); });
    }

    // A plain `latch` therefore pulses pin 1, starting with level 0.
    auto pin = std::make_shared<unsigned>(1);
    auto level = std::make_shared<unsigned>(0);
    CLI::App* latch = app.add_subcommand(
        "latch",
        "Pulse one latch pin of the logger's bridge (level, 50 ms, then the opposite level).");
    auto latchPort = withPort(latch);
    // Each mask has a single bit set, so one run pulses one pin; a combination such as 3 is
    // refused by the parser.
    latch->add_option("--pin", *pin, "pin mask: 1, 2, 4 or 8")
        ->check(CLI::IsMember({1u, 2u, 4u, 8u}))
        ->capture_default_str();
    latch->add_option("--level", *level, "level written first, 0 or 1")
        ->check(CLI::Range(0u, 1u))
        ->capture_default_str();
    // The three pointers are shared with the options above, so the runner sees the values as
    // parsed, or the defaults where nothing was typed.
    registry.add(latch, [p = latchPort, pin, level] { return runLatch(*p, *pin, *level); });
}

}  // namespace kelvra::cli
