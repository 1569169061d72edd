// Subcommands on the recorded data and the slave units: headers, download (with progress and
// Ctrl-C through the library's cancel), delete, slave ..., and hex2bin.
#include <CLI/CLI.hpp>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>

#include "VxKelvraCom.h"
#include "app/firmware_hex.h"
#include "app/working_copy.h"
#include "common/ports.h"
#include "tools/cli/cli.h"
#include "tools/cli/codes.h"
#include "tools/cli/files.h"
#include "tools/cli/logger_choice.h"
#include "tools/cli/output.h"
#include "tools/cli/signals.h"

namespace kelvra::cli {
namespace {

// The header calls take a buffer but no length, so every buffer given to them must have this size.
constexpr std::size_t kHeaderSize = VXKELVRACOM_DATA_HEADER_SIZE;
// Also bounds the delay before a Ctrl-C is passed to the library, and the time runDownload may
// wait for its watcher once the transfer has ended.
constexpr std::chrono::milliseconds kStatusPoll{100};
// In milliseconds, as the --limit option of the slave commands.
constexpr unsigned kDefaultSlaveLimitMs = 1000;
// The size of the roll-call buffer in bytes, not in units: at 6 bytes an entry it has room for 10.
constexpr int kRollCallCapacity = 60;

// One record per command, shared between the options that fill it during parsing and the runner
// that reads it afterwards. Fields that a command has no option for keep their defaults.
struct DataArgs {
    // 0 means that no port was given; the option's range starts at 1, so nobody can type it.
    int port = 0;
    unsigned index = 0;
    std::string out;
    // 0 is refused by runDownload.
    unsigned bytes = 0;
    // Blocks per request. runDownload narrows it to 16 bits and checks the range before it does.
    unsigned batch = 16;
    // Passed on by the slave commands only; the logger's own header and download calls take no
    // limit.
    unsigned limit = kDefaultSlaveLimitMs;
    bool yes = false;
    unsigned value = 0;
    unsigned flag = 0;
};

// The parser keeps a reference to a.port and writes to it while parsing, so the record must
// outlive this call; the runner's shared pointer sees to that.
void addPort(CLI::App* c, DataArgs& a) {
    c->add_option("-p,--port", a.port,
                  "COM number of the logger (default: the one attached logger)")
        ->check(CLI::Range(1, kHighestCom));
}

// Serves both `headers` and `slave header`: the two differ in the library call, the answer limit
// and the command name used in messages.
int runHeader(const std::string& command, const DataArgs& a, bool slave) {
    Target t;
    // A nonzero return is the exit code to end with; on 0 the Target holds the device id and the
    // port that the rest needs.
    if (const int e = connectLogger(command, a.port, t)) return e;
    std::array<std::uint8_t, kHeaderSize> header{};
    const int r = slave ? VxKelvraCom_GetSlvDataHeader(t.deviceId, a.index, header.data(), a.limit)
                        : VxKelvraCom_GetDataHeader(t.deviceId, a.index, header.data());
    if (r != 0) return reportFailure(command, Library::DeviceCom, r, t.port);
    // The file is written before anything is printed, so a failed write ends in an error and no
    // success event goes out ahead of it.
    if (!a.out.empty()) {
        std::string error;
        if (!writeFileAtomically(a.out, header.data(), header.size(), error))
            return reportProblem(command, fileFailureExit(), error);
    }
    Json j = commandResult(command, t.port);
    j.add("index", a.index);
    // The event carries either the bytes or the name of the file that holds them, never both.
    if (a.out.empty())
        j.add("header", hexBytes(header.data(), header.size()));
    else
        j.add("file", a.out);
    out().event(j);
    out().result(a.out.empty() ? hexDump(header.data(), header.size())
                               : "Header " + std::to_string(a.index) + " written to " + a.out);
    return kExitOk;
}

// Rounds to the nearest second and does not carry minutes into hours: 89.6 gives "1:30" and 3725
// gives "62:05".
std::string duration(double seconds) {
    char b[32];
    const int s = static_cast<int>(seconds + 0.5);
    std::snprintf(b, sizeof b, "%d:%02d", s / 60, s % 60);
    return b;
}

// Shows the download's progress from a second thread and passes Ctrl-C on as the library's
// cancel (it takes effect between batches).
void watchDownload(unsigned deviceId, const std::atomic<bool>& done, int port) {
    const auto start = std::chrono::steady_clock::now();
    // The cancel is sent once, however many rounds pass before it takes effect.
    bool cancelled = false;
    // No tenth equals -1, so the first reading is printed even at 0%.
    int printedTenth = -1;
    while (!done.load()) {
        // Sleeping first gives the transfer time to begin; one that ends within the first poll
        // shows no progress at all.
        std::this_thread::sleep_for(kStatusPoll);
        if (interrupted() && !cancelled) {
            cancelled = true;
            VxKelvraCom_CancelDownload(deviceId);
        }
        unsigned total = 0, received = 0;
        // Without a total there is no percentage, and the division below would be by zero. `done`
        // is read again because the transfer may have ended during the sleep or the status call,
        // and its progress is then of no more use.
        if (VxKelvraCom_GetDlRcvStatus(deviceId, &total, &received) != 0 || total == 0 ||
            done.load())
            continue;
        const double secs =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The average since the watcher started, not the momentary speed. While nothing has
        // arrived the rate is 0, and the time left is then given as 0 instead of dividing by it.
        const double rate = secs > 0 ? received / secs : 0;
        // Keeps the bar within 100% and the unsigned subtraction below from wrapping. With a total
        // of 1000 and 1024 received, shown is 1000 and nothing is left; the event still reports
        // 1024.
        const unsigned shown = std::min(received, total);
        // The product is taken in floating point: as a 32-bit integer, 100 * shown would overflow
        // from about 43 MB on.
        const int pct = static_cast<int>(100.0 * shown / total);
        const double left = rate > 0 ? (total - shown) / rate : 0;
        out().event(Json()
                        .add("event", "progress")
                        .add("command", "download")
                        .add("port", port)
                        .add("received", received)
                        .add("total", total)
                        .add("percent", pct)
                        .add("bytes_per_second", static_cast<long long>(rate)));
        // Programs that read the events have had theirs by now; what follows is only for a person.
        if (out().json() || out().quiet()) continue;
        char line[160];
        if (out().terminal()) {
            // The bar has 24 cells: 50% fills 12 and 33% fills 7. The leading \r puts each drawing
            // over the last one.
            const int filled = pct * 24 / 100;
            std::snprintf(line, sizeof line, "\r[%s%s] %3d%% %u/%u bytes  %.1f KiB/s  %s left ",
                          std::string(static_cast<std::size_t>(filled), '#').c_str(),
                          std::string(static_cast<std::size_t>(24 - filled), '-').c_str(), pct,
                          shown, total, rate / 1024, duration(left).c_str());
            // rawLocked is called with the output's mutex held, here and at the end of this
            // function.
            const std::lock_guard<std::mutex> lock(out().mutex());
            out().rawLocked(line);
        } else if (pct / 10 != printedTenth) {
            // Where the output is no terminal, a line appears only when the tenth changes:
            // readings of 34, 37 and 41% print the first and the last.
            printedTenth = pct / 10;
            std::snprintf(line, sizeof line, "%3d%% %u/%u bytes", pct, shown, total);
            out().info(line);
        }
    }
    // The bar is drawn without a line end, so this newline keeps the next message from starting in
    // the middle of it.
    if (out().terminal() && !out().quiet()) {
        const std::lock_guard<std::mutex> lock(out().mutex());
        out().rawLocked("\n");
    }
}

// Checks the arguments and the output file first, then connects, and runs the blocking library
// call on this thread while watchDownload polls from a second one. The data stay in memory until
// the transfer has succeeded.
int runDownload(const std::string& command, const DataArgs& a, bool slave) {
    if (a.bytes == 0)
        return reportProblem(command, kExitUsage, "--bytes must be given and above 0");
    // The library takes the batch as a 16-bit number, so 65536 would arrive as 0.
    if (a.batch == 0 || a.batch > 65535)
        return reportProblem(command, kExitUsage, "--batch must be 1 to 65535");
    const std::string file =
        a.out.empty() ? (slave ? "slave-download.bin" : "download.bin") : a.out;
    // Asked before the logger is contacted, so that a long transfer does not end at a file that
    // could never be written. The write at the end can still fail and is checked again there.
    if (std::string error; !canWriteFile(file, error))
        return reportProblem(command, kExitFile, error, "give a file you may write with --out");
    Target t;
    if (const int e = connectLogger(command, a.port, t)) return e;
    std::vector<std::uint8_t> data;
    // The size is whatever the user typed, up to the range of unsigned, so running out of memory
    // is an expected answer here and gets a message instead of ending the program.
    try {
        data.resize(a.bytes);
    } catch (const std::bad_alloc&) {
        return reportProblem(command, kExitFailed,
                             "not enough memory for " + std::to_string(a.bytes) + " bytes");
    }
    // The watcher holds a reference to this flag, so it must live until the join below.
    std::atomic<bool> done{false};
    // From here to the join nothing may return or throw: destroying a std::thread that is still
    // joinable ends the process.
    std::thread watcher(watchDownload, t.deviceId, std::cref(done), t.port);
    const auto batch = static_cast<unsigned short>(a.batch);
    const int r =
        slave ? VxKelvraCom_SlvDownloadRecData(t.deviceId, a.bytes, batch, data.data(), a.limit)
              : VxKelvraCom_DownloadRecData(t.deviceId, a.bytes, batch, data.data());
    // The flag must be set before the join, or the watcher would loop on and the join never
    // return. Joining before any message also keeps progress lines out of the result.
    done.store(true);
    watcher.join();
    if (r < 0) {
        // A cancel is reported like other failures, but the user is also told that no file was
        // made, and the exit code is 130.
        if (r == VXKELVRACOM_CANCELLED) {
            reportFailure(command, Library::DeviceCom, r, t.port);
            out().info("Nothing was written.");
            return kExitInterrupted;
        }
        return reportFailure(command, Library::DeviceCom, r, t.port);
    }
    // Only complete data reach the file, under its name only once fully written.
    std::string error;
    if (!writeFileAtomically(file, data.data(), data.size(), error))
        return reportProblem(command, fileFailureExit(), error);
    out().event(
        commandResult(command, t.port).add("bytes", a.bytes).add("received", r).add("file", file));
    out().result("Downloaded " + std::to_string(a.bytes) + " bytes to " + file);
    return kExitOk;
}

int runDelete(const DataArgs& a) {
    // The option itself has no range check, so this is where a larger index is stopped, before the
    // question is asked. Index 0 stands for all recordings.
    if (a.index > 30) return reportProblem("delete", kExitUsage, "--index must be 0 to 30");
    if (!a.yes) {
        // With nobody to answer, the command refuses instead of taking silence for a yes.
        if (!out().interactive())
            return reportProblem("delete", kExitUsage,
                                 "deleting recorded data cannot be undone; add --yes to confirm");
        // The prompt has no line end, so it needs the flush to appear before the program waits for
        // the answer.
        std::fprintf(stdout, "Delete the recorded data (index %u)? [y/N] ", a.index);
        std::fflush(stdout);
        char line[16] = {};
        // Only an answer that begins with y or Y counts as yes. The end of input, a bare Enter or
        // " y" with a leading space all mean no, and declining is a success (exit 0).
        if (std::fgets(line, sizeof line, stdin) == nullptr || (line[0] != 'y' && line[0] != 'Y')) {
            out().result("Nothing done.");
            return kExitOk;
        }
    }
    // The connection is made after the question, so a "no" leaves the logger untouched.
    Target t;
    if (const int e = connectLogger("delete", a.port, t)) return e;
    const int r = VxKelvraCom_DeleteRecData(t.deviceId, a.index);
    if (r != 0) return reportFailure("delete", Library::DeviceCom, r, t.port);
    out().event(commandResult("delete", t.port).add("index", a.index));
    out().result("COM" + std::to_string(t.port) + ": recorded data deleted (index " +
                 std::to_string(a.index) + ")");
    return kExitOk;
}

// Shows the fields as raw numbers under neutral names, without interpreting them.
int runSlaveInfo(const DataArgs& a) {
    Target t;
    if (const int e = connectLogger("slave info", a.port, t)) return e;
    unsigned short word = 0;
    unsigned char b1 = 0, b2 = 0, b3 = 0;
    unsigned value = 0;
    const int r = VxKelvraCom_GetSlvDevInfo(t.deviceId, &word, &b1, &b2, &b3, &value, a.limit);
    if (r != 0) return reportFailure("slave info", Library::DeviceCom, r, t.port);
    out().event(commandResult("slave info", t.port)
                    .add("value16", word)
                    .add("byte1", b1)
                    .add("byte2", b2)
                    .add("byte3", b3)
                    .add("value32", value));
    // The text comes to 56 characters at its longest, well within the buffer.
    char text[128];
    std::snprintf(text, sizeof text, "value16 0x%04x\nbytes   0x%02x 0x%02x 0x%02x\nvalue32 0x%08x",
                  word, b1, b2, b3, value);
    out().result(text);
    return kExitOk;
}

int runCallOver(const DataArgs& a) {
    Target t;
    if (const int e = connectLogger("slave callover", a.port, t)) return e;
    std::array<std::uint8_t, kRollCallCapacity> entries{};
    // A negative result is an error and anything else the number of entries. 0 is therefore a
    // success, shown as "0 slave unit(s) answered" with an empty array.
    const int n = VxKelvraCom_CallOver(t.deviceId, entries.data(), kRollCallCapacity, a.limit);
    if (n < 0) return reportFailure("slave callover", Library::DeviceCom, n, t.port);
    std::string rows = "[", text = std::to_string(n) + " slave unit(s) answered";
    for (int i = 0; i < n; ++i) {
        // Entries lie back to back: the third one (i = 2) takes bytes 12 to 17.
        const std::string e = hexBytes(entries.data() + 6 * i, 6);
        // The JSON array is put together by hand, with a comma before every entry but the first;
        // its closing bracket is added when the event is built.
        rows += (i ? ",\"" : "\"") + e + "\"";
        text += "\n  " + e;
    }
    out().event(
        commandResult("slave callover", t.port).add("count", n).addRaw("entries", rows + "]"));
    out().result(text);
    return kExitOk;
}

int runAssign(const DataArgs& a) {
    Target t;
    if (const int e = connectLogger("slave assign", a.port, t)) return e;
    // The casts lose nothing because the options admit only 0 to 255 for the value and 0 or 1 for
    // the flag; any other caller must keep to those ranges.
    const int r = VxKelvraCom_AssignSlave(t.deviceId, static_cast<unsigned char>(a.value),
                                          static_cast<unsigned char>(a.flag), a.limit);
    if (r != 0) return reportFailure("slave assign", Library::DeviceCom, r, t.port);
    out().event(commandResult("slave assign", t.port).add("value", a.value).add("flag", a.flag));
    out().result("Slave unit assigned (value " + std::to_string(a.value) + ", flag " +
                 std::to_string(a.flag) + ")");
    return kExitOk;
}

// Works on files alone and needs no logger.
int runHex2Bin(const std::string& input, const std::string& output) {
    // As far as the updater reads a firmware file: /dev/zero or a huge file is no HEX file.
    constexpr std::size_t kMaxHexFile = app::WorkingCopy::kMaxFirmwareBytes;
    std::vector<std::uint8_t> bytes;
    std::string error;
    if (!readWholeFile(input, kMaxHexFile, bytes, error))
        return reportProblem("hex2bin", fileFailureExit(), error);
    // Gives an oversized file its own message instead of handing it to the converter. The shift by
    // 20 turns bytes into MiB.
    if (bytes.size() > kMaxHexFile)
        return reportProblem("hex2bin", kExitFile,
                             input + " is larger than " + std::to_string(kMaxHexFile >> 20) +
                                 " MiB: no firmware HEX file");
    // The view reads the bytes in place, so `bytes` must not change or go away during the
    // conversion.
    const app::HexConversion image = app::ConvertHexText(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!image.Converted())
        return reportProblem(
            "hex2bin", kExitFile,
            "not a usable Intel HEX file (conversion result " + std::to_string(image.result) + ")",
            image.noData ? "the file holds no data records" : "check the file's records");
    // Without --out the name is derived from the input's.
    const std::string target = output.empty() ? app::ImagePathFor(input) : output;
    // Only the first paddedEnd bytes belong to the image, so the size written is not
    // image.bytes.size(). `end`, where the data themselves stop, is reported beside it.
    if (!writeFileAtomically(target, image.bytes.data(), image.paddedEnd, error))
        return reportProblem("hex2bin", fileFailureExit(), error);
    out().event(commandResult("hex2bin")
                    .add("end", static_cast<long long>(image.end))
                    .add("bytes", static_cast<long long>(image.paddedEnd))
                    .add("file", target));
    out().result("Wrote " + std::to_string(image.paddedEnd) + " bytes (data end " +
                 std::to_string(image.end) + ") to " + target);
    return kExitOk;
}

}  // namespace

// Nothing runs here: each block declares a command, binds its options to a record and registers a
// runner to be called after parsing.
void addDataCommands(CLI::App& app, Registry& registry) {
    // Each command has its own options: in a chain (`download -o f headers -i 1`) one command's
    // options never reach another.
    auto a = std::make_shared<DataArgs>();
    CLI::App* headers = app.add_subcommand(
        "headers", "Read one of the logger's 768-byte data headers (index 0 to 31).");
    addPort(headers, *a);
    // The parser refuses an index outside 0 to 31, so runHeader does not check it again.
    headers->add_option("-i,--index", a->index, "header index")
        ->check(CLI::Range(0u, 31u))
        ->capture_default_str();
    headers->add_option("-o,--out", a->out,
                        "write the raw header to this file (default: hex dump)");
    // The pointer is captured by value. By reference, the runners would all look at the one
    // variable `a`, which is assigned anew for the next command and is gone when this function
    // returns.
    registry.add(headers, [a] { return runHeader("headers", *a, false); });

    // The record for `headers` lives on in the runner registered above.
    a = std::make_shared<DataArgs>();
    CLI::App* download = app.add_subcommand(
        "download",
        "Download recorded data, with a progress bar (rate, time left). Ctrl-C cancels; the "
        "output file appears only when the download is complete.");
    addPort(download, *a);
    download->add_option("-n,--bytes", a->bytes, "number of bytes to download")->required();
    download->add_option("-o,--out", a->out, "output file (default: download.bin)");
    download
        ->add_option("--batch", a->batch,
                     "blocks per request (a cancel takes effect between requests)")
        ->capture_default_str();
    registry.add(download, [a] { return runDownload("download", *a, false); });

    a = std::make_shared<DataArgs>();
    CLI::App* del =
        app.add_subcommand("delete", "Delete recorded data (index 0: all). Asks unless --yes.");
    addPort(del, *a);
    del->add_option("-i,--index", a->index, "recording index, 0 to 30")->capture_default_str();
    del->add_flag("-y,--yes", a->yes, "do not ask");
    registry.add(del, [a] { return runDelete(*a); });

    CLI::App* slave =
        app.add_subcommand("slave", "Commands for the slave units that answer through the logger.");
    // `slave` does nothing by itself: exactly one of its subcommands must follow, and only those
    // are registered with runners.
    slave->require_subcommand(1);
    CLI::App* info = slave->add_subcommand("info", "Show a slave unit's identity fields.");
    CLI::App* callover = slave->add_subcommand(
        "callover", "Roll call: list the slave units that answer (6-byte entries).");
    CLI::App* assign = slave->add_subcommand("assign", "Assign a slave unit.");
    CLI::App* sheader = slave->add_subcommand("header", "Read a slave unit's data header.");
    CLI::App* sdownload =
        slave->add_subcommand("download", "Download a slave unit's recorded data (as download).");
    // Needed only while registering; each runner below takes its own copy of the pointer, so the
    // records outlive the map.
    std::map<CLI::App*, std::shared_ptr<DataArgs>> own;
    // This loop must come before the options below: own[assign] and its like would otherwise
    // create a null pointer and dereference it.
    for (CLI::App* c : {info, callover, assign, sheader, sdownload}) {
        // A reference to the map's slot, which stays valid as later commands are inserted.
        auto& args = own[c] = std::make_shared<DataArgs>();
        addPort(c, *args);
        c->add_option("--limit", args->limit, "answer time limit in ms")->capture_default_str();
    }
    assign->add_option("value", own[assign]->value, "value byte")
        ->required()
        ->check(CLI::Range(0u, 255u));
    assign->add_option("--flag", own[assign]->flag, "flag, 0 or 1")
        ->check(CLI::Range(0u, 1u))
        ->capture_default_str();
    sheader->add_option("-i,--index", own[sheader]->index, "header index")
        ->check(CLI::Range(0u, 31u))
        ->capture_default_str();
    sheader->add_option("-o,--out", own[sheader]->out, "write the raw header to this file");
    sdownload->add_option("-n,--bytes", own[sdownload]->bytes, "number of bytes to download")
        ->required();
    sdownload->add_option("-o,--out", own[sdownload]->out,
                          "output file (default: slave-download.bin)");
    sdownload->add_option("--batch", own[sdownload]->batch, "blocks per request")
        ->capture_default_str();
    // The capture copies the pointer out of the map under the name `a`, separate from the variable
    // used above.
    registry.add(info, [a = own[info]] { return runSlaveInfo(*a); });
    registry.add(callover, [a = own[callover]] { return runCallOver(*a); });
    registry.add(assign, [a = own[assign]] { return runAssign(*a); });
    registry.add(sheader, [a = own[sheader]] { return runHeader("slave header", *a, true); });
    registry.add(sdownload,
                 [a = own[sdownload]] { return runDownload("slave download", *a, true); });
}

void addToolCommands(CLI::App& app, Registry& registry) {
    // Shared for the same reason as the records above: the parser fills these strings after this
    // function has returned, and the runner reads them later still.
    auto input = std::make_shared<std::string>();
    auto output = std::make_shared<std::string>();
    CLI::App* hex = app.add_subcommand("hex2bin",
                                       "Convert an Intel HEX file into the flat image the engine "
                                       "programs (the engine's own conversion).");
    hex->add_option("input", *input, "Intel HEX file")->required();
    // Left empty, it makes runHex2Bin derive the name.
    hex->add_option("-o,--out", *output, "image file (default: the input's name ending in bin)");
    registry.add(hex, [input, output] { return runHex2Bin(*input, *output); });
}

}  // namespace kelvra::cli
