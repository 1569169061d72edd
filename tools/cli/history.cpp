// kelvra history: which firmware went onto which logger, from the local SQLite history or the
// --history database; and the recorder every update and station run of this process writes to.
#include <CLI/CLI.hpp>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "app/run_record.h"
#include "history/format.h"
#include "history/recorder.h"
#include "history/store.h"
#include "tools/cli/cli.h"
#include "tools/cli/codes.h"
#include "tools/cli/output.h"

namespace kelvra::cli {
namespace {

// Shared by the whole program run: addHistoryCommand binds it to an option of the main app, and
// chosenLocation reads it for runHistory and for recordHistory. Parsing must therefore come before
// recordHistory, which hands the location to the recorder only once.
std::string g_location;  // --history
// Null until recordHistory makes it. The app layer then holds the raw pointer, so resetting or
// replacing this while runs can still be recorded would leave that pointer dangling.
std::unique_ptr<history::Recorder> g_recorder;

// Filled by the option parser for both `history` and `history show`. `show` stays 0 for the list;
// its option takes only positive numbers, so a value above 0 tells runHistory that one record is
// wanted.
struct HistoryArgs {
    std::string logger, sha256, version, since, until, host, face;
    bool okOnly = false, failedOnly = false, csv = false;
    int limit = 0;
    std::int64_t show = 0;
};

// --history, else $KELVRA_HISTORY, else the local file.
std::string chosenLocation() {
    // An empty --history counts as not given and falls back to the configured location.
    return g_location.empty() ? history::configuredLocation() : g_location;
}

// Given to the recorder as its callback, so a history problem is reported as text and as a JSON
// event and does not become an exit code here.
void reportHistoryProblem(const std::string& text) {
    out().error("kelvra: history: " + text);
    out().event(Json().add("event", "history_error").add("message", text));
}

// Base 0 lets the prefix choose: 0x1234ABCD is read as hex (305441741), 010 as octal (8), 10 as
// decimal. `id` is written only on success.
bool parseDeviceId(const std::string& text, std::uint32_t& id) {
    try {
        std::size_t used = 0;
        const unsigned long long v = std::stoull(text, &used, 0);
        // stoull stops quietly at the first character it can't use: "12ab" gives 12 with 2 of 4
        // characters used, and is refused here. "-1" wraps to a huge value and fails the 32-bit
        // test.
        if (used != text.size() || v > 0xFFFFFFFFull) return false;
        id = static_cast<std::uint32_t>(v);
        return true;
    } catch (...) {
        // stoull throws on empty text, on text without a number and on a value too large for its
        // type; each is simply not a device id.
        return false;
    }
}

std::string tableLine(const history::Record& r) {
    char line[512];
    // The widths match the heading printed by runHistory, so change both together. %.19s keeps the
    // date and time to the second (2027-01-04T09:30:05 is 19 characters) and %-12.12s the first 12
    // digits of the hash. A longer step or version is not cut but pushes the later columns right.
    // The temporary strings behind c_str() live until the call ends, and snprintf cuts the line at
    // 511 characters.
    std::snprintf(line, sizeof line, "%5lld  %.19s  %-10s  %-5s  %-10s  %-8s  %-12.12s  %s",
                  static_cast<long long>(r.id), r.started.c_str(),
                  r.deviceId ? history::deviceIdText(*r.deviceId).c_str() : "unknown",
                  r.port > 0 ? ("COM" + std::to_string(r.port)).c_str() : "-",
                  r.ok ? "updated" : (r.step + " " + std::to_string(r.code)).c_str(),
                  r.version.empty() ? "-" : r.version.c_str(), r.firmwareSha256.c_str(),
                  (r.host + " " + r.face).c_str());
    return line;
}

// Turns the options into a filter, reads the matching records, then prints them in one form: a
// single record goes first, then JSON, then CSV, then the table. So --json wins when --csv is
// given too.
int runHistory(const HistoryArgs& a) {
    history::Filter f;
    if (!a.logger.empty()) {
        std::uint32_t id = 0;
        if (!parseDeviceId(a.logger, id))
            return reportProblem("history", kExitUsage,
                                 "--logger takes a device id such as 0x1234ABCD: " + a.logger);
        f.deviceId = id;
    }
    f.firmwareSha256 = a.sha256;
    // A hash pasted in capitals is put in small letters before the search. The cast to unsigned
    // char is needed because tolower is undefined for negative char values.
    for (char& c : f.firmwareSha256)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    f.version = a.version;
    f.since = a.since;
    f.until = a.until;
    f.host = a.host;
    f.face = a.face;
    // With neither flag the outcome is left unset and both kinds match. The parser refuses the two
    // flags together, so the order of these lines doesn't matter.
    if (a.okOnly) f.ok = true;
    if (a.failedOnly) f.ok = false;
    f.limit = a.limit;
    if (a.show > 0) f.id = a.show;
    const std::string location = chosenLocation();
    if (location == history::kNoHistory)
        return reportProblem("history", kExitUsage, "--history none: no history is kept");
    std::string error;
    std::vector<history::Record> records;
    std::string where;
    // Reading makes no file: a local history that is not there (nothing recorded yet, or a
    // mistyped --history) reads as empty, and the words say that the file does not exist.
    std::error_code ec;
    // Only a file path can be tested for existence, so a PostgreSQL or empty location goes
    // straight to openStore. So does a path whose test itself fails (`ec` set, such as a folder
    // that may not be searched): openStore then gives the reason instead of a wrong "no such
    // file".
    if (!history::isPostgresLocation(location) && !location.empty() &&
        !std::filesystem::exists(location, ec) && !ec) {
        where = location + " (no such file: nothing has been recorded there)";
    } else {
        const auto store = history::openStore(location, error);
        if (!store) return reportProblem("history", kExitFile, "cannot open the history: " + error);
        if (!store->find(f, records, error))
            return reportProblem("history", kExitFile, "cannot read the history: " + error);
        where = store->where();
    }
    if (a.show > 0) {
        // `where` may carry the "no such file" words from above, so a mistyped --history shows up
        // in this message too.
        if (records.empty())
            return reportProblem("history", kExitUsage,
                                 "no record " + std::to_string(a.show) + " in " + where);
        const history::Record& r = records.front();
        if (out().json()) {
            out().rawLocked(history::toJson(r, true) + "\n");
            return kExitOk;
        }
        // Pads the name to 20 columns: "firmware SHA-256" has 16 characters and gets 4 spaces. A
        // name longer than 20 would wrap the unsigned subtraction and make the string constructor
        // throw.
        const auto field = [&](const char* name, const std::string& value) {
            out().result(std::string(name) + std::string(20 - std::string(name).size(), ' ') +
                         value);
        };
        field("record", std::to_string(r.id) + " (" + r.uuid + ")");
        field("started", r.started);
        field("ended", r.ended);
        field("station", r.host + ", " + r.face + ", user " + r.user);
        field("port", r.port > 0 ? "COM" + std::to_string(r.port) : "none");
        field("bridge USB path", r.usbPath.empty() ? "unknown" : r.usbPath);
        field("logger", r.deviceId ? history::deviceIdText(*r.deviceId) : "unknown (no answer)");
        field("firmware", r.firmwarePath + " (" + std::to_string(r.firmwareSize) + " bytes)");
        field("firmware SHA-256", r.firmwareSha256);
        field("version", r.version.empty() ? "none" : r.version);
        field("verify", r.verify ? "on" : "off");
        // Reads like "NOT updated: STEP code 5, cancelled". The std::string around ": " is needed,
        // as two plain character pointers can't be added.
        field("outcome", (r.ok ? "updated" : "NOT updated") + std::string(": ") + r.step +
                             " code " + std::to_string(r.code) +
                             (r.cancelled ? ", cancelled" : "") +
                             (r.firmwareMayBeIncomplete ? ", firmware may be incomplete" : ""));
        field("engine stage", std::to_string(r.engineStage));
        // The log starts on a line of its own, so it bypasses `field`; the "none" text is spaced
        // by hand to the same 20 columns.
        out().result(r.flightLog.empty() ? "flight log          none"
                                         : "flight log:\n" + r.flightLog);
        return kExitOk;
    }
    // Without records JSON prints nothing and CSV only its header, both with success, so a script
    // never meets the "No records" sentence.
    if (out().json()) {
        for (const history::Record& r : records) out().rawLocked(history::toJson(r, false) + "\n");
        return kExitOk;
    }
    if (a.csv) {
        out().rawLocked(history::csvHeader() + "\n");
        for (const history::Record& r : records) out().rawLocked(history::toCsv(r) + "\n");
        return kExitOk;
    }
    if (records.empty()) {
        out().result("No records in " + where + ".");
        return kExitOk;
    }
    out().result(
        "   id  started (UTC)        logger      port   outcome     version   firmware      "
        "station");
    for (const history::Record& r : records) out().result(tableLine(r));
    return kExitOk;
}

}  // namespace

// The first call wins: a later one with another `face` changes nothing.
void recordHistory(const std::string& face) {
    if (g_recorder) return;
    g_recorder = std::make_unique<history::Recorder>(face, chosenLocation(), reportHistoryProblem);
    app::SetRunRecorder(g_recorder.get());
}

void keepSendingHistory() {
    // A station may stand idle for long: what waits for its database goes as soon as it answers.
    constexpr std::chrono::seconds kRetryPeriod{10};
    // Does nothing unless recordHistory ran before.
    if (g_recorder) g_recorder->keepSending(kRetryPeriod);
}

HistoryCounts historyCounts() {
    HistoryCounts c;
    if (!g_recorder || g_recorder->where() == history::kNoHistory) return c;
    // Flushed before the counts are read, so the totals are those after the flush.
    g_recorder->flush();
    const history::Recorder::Counts n = g_recorder->counts();
    c.on = true;
    // Records written directly and those sent later count together: 3 written and 2 sent give 5.
    c.written = n.written + n.sent;
    c.spooled = n.spooled;
    c.lost = n.lost;
    c.where = g_recorder->where();
    return c;
}

void addHistoryCommand(CLI::App& app, Registry& registry) {
    // Set on the main app and not on the subcommand, because the commands that record runs use the
    // same location.
    app.add_option(
           "--history", g_location,
           "where the update history is kept: an SQLite file, or a PostgreSQL database "
           "(postgresql://host/db, service=NAME; never with its password, which libpq "
           "takes from ~/.pgpass, a service file or PGPASSWORD). Default: "
           "$KELVRA_HISTORY, else $XDG_STATE_HOME/kelvra/history.sqlite3; none keeps no history")
        ->type_name("WHERE");
    // The parser writes into this object after the function has returned. The two handlers below
    // hold copies of the pointer, which keep it alive until they run.
    auto args = std::make_shared<HistoryArgs>();
    CLI::App* cmd = app.add_subcommand(
        "history",
        "The update history: every update by flashmere, kelvra update and kelvra station leaves "
        "one record (times in UTC, station, port and the bridge's USB path, the logger's device "
        "id, the firmware's name, size, SHA-256 and version, verify, the outcome and the flight "
        "log). Newest first; --json one object a line, --csv for a spreadsheet.");
    cmd->add_option("--logger", args->logger, "only this logger (device id, e.g. 0x1234ABCD)");
    cmd->add_option("--firmware-sha256", args->sha256, "only this firmware file (its SHA-256)");
    cmd->add_option("--version", args->version, "only firmware of this version (UpDateMng.txt)");
    auto* ok = cmd->add_flag("--ok", args->okOnly, "only updates that succeeded");
    cmd->add_flag("--failed", args->failedOnly, "only updates that did not succeed")->excludes(ok);
    cmd->add_option("--since", args->since,
                    "only updates started at or after this UTC time (2027-01-04 or "
                    "2027-01-04T09:30)");
    cmd->add_option("--until", args->until, "only updates started up to this UTC time or day");
    cmd->add_option("--host,--station", args->host, "only updates of this station (host name)");
    cmd->add_option("--face", args->face,
                    "only updates by this program (flashmere, kelvra update, kelvra update --all, "
                    "station)");
    cmd->add_option("-n,--limit", args->limit, "at most this many records")
        ->check(CLI::NonNegativeNumber);
    cmd->add_flag("--csv", args->csv, "comma-separated values with a header line");
    cmd->footer(
        "With --json each record is one object: id, uuid, started, ended, host, face, user, "
        "port, usb_path, device_id (null: the logger did not answer after the run), model_code, "
        "firmware, firmware_path, firmware_size, firmware_sha256, version, verify, step, code, "
        "ok, cancelled, firmware_may_be_incomplete, engine_stage (and flight_log with show). "
        "With --history postgresql://... a record that cannot reach the database waits in the "
        "local file and is sent, once, when the database answers again; the station's service "
        "keeps its local file in its state folder ($STATE_DIRECTORY/history.sqlite3).");
    CLI::App* show = cmd->add_subcommand("show", "One record in full, with its flight log.");
    show->add_option("N", args->show, "the record's id (the first column)")
        ->required()
        ->check(CLI::PositiveNumber);
    // Both commands share one handler and one set of arguments; only `show` tells them apart.
    registry.add(cmd, [args] { return runHistory(*args); });
    registry.add(show, [args] { return runHistory(*args); });
}

}  // namespace kelvra::cli
