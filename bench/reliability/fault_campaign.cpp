// Random fault campaign: updates (mode switch, then the engine) and downloads against simulated
// loggers while the simulator drops, corrupts, duplicates and delays bytes, refuses commands,
// falls silent or is unplugged at random points. It counts false successes (an update that
// returns 0 while the flash differs from the image; a download that returns data other than the
// recorded bytes), hangs (a call that outlasts its worst case by the protocol's limits) and
// unrecovered loggers (after a failed update, the next clean run of the updater's sequence does
// not put the image in and the application back: the simulated firmware is torn by an erase).
// Every run draws from its own generator seeded with seed + run, so one run can be replayed.
// Last line: false_success=<n> hangs=<n> unrecovered=<n> runs=<n>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "KelvraUpdate.h"
#include "VxBrenloUpdate.h"
#include "VxKelvraCom.h"
#include "app/rewrite_mode.h"
#include "engine/hex_write.h"
#include "sim/sim.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;
using kelvra::sim::AnswerFault;
using kelvra::sim::BootFaults;
using kelvra::sim::DownloadFaults;
using kelvra::sim::LineFaults;

const char* const kProduct = "Vantrel USB-UART Controller";
constexpr int kFastCom = 71;   // unpaced: the faults, not the wire, set the pace
constexpr int kPacedCom = 72;  // bytes at wire speed, erase and block writes at device time
constexpr std::uint32_t kDeviceId = 0x00CA4A16;
// 24 full blocks of the 1022 bytes that DownloadWorstCase counts with. The block numbers drawn
// with pick(24) in Faults, 0 to 23, rest on this size.
constexpr std::size_t kRecorded = 24 * 1022;

// The runs done are first to first + runs - 1. To replay run 57 alone, give --first 57 --runs 1
// with the same seed and the same --paced-every, since the latter decides which logger the run
// meets. A pacedEvery of 0 or less leaves the paced logger out.
struct Options {
    int runs = 100;
    std::uint32_t seed = 1;
    int pacedEvery = 4;  // every n-th run against the paced logger
    int first = 0;       // replays from this run on
    bool verbose = false;
};

// The worst case of an update by the protocol's limits: every wait runs out once.
std::chrono::milliseconds UpdateWorstCase(std::size_t blocks, bool paced) {
    const auto echo = 3000ms, status = 3000ms;
    // 30 + 16 * 6101 = 97646 ms. This is counted twice in the total, as the sequence synchronises
    // twice.
    const auto sync = 30ms + 16 * (1ms + echo + status + 100ms);
    const auto enter = 140ms + 4000ms;
    const auto modeSwitch = 100ms + 300ms + 100ms + 50ms + 3 * 1000ms;
    const auto program = echo + status + 8 * (echo + 10000ms) + 1000ms;
    const auto verify = echo + status + 8 * (echo + 3000ms);
    // The part that does not depend on the image is 225142 ms; each block adds 111000 ms to
    // program and 54000 ms to verify. One block may thus take 390142 ms and three 720142 ms,
    // before the paced logger's extra 1500 ms per block.
    auto total = modeSwitch + 1000ms + enter + sync + echo + 60ms + sync + 3 * echo + 2 * echo +
                 status + static_cast<long>(blocks) * (program + verify) + 100ms;
    if (paced) total += static_cast<long>(blocks) * 1500ms;
    return std::chrono::duration_cast<std::chrono::milliseconds>(total);
}

// Both divisions round up: 1022 bytes are one block, 1023 are two. The last batch is counted as
// full even when it is shorter, which errs on the long side. 24528 bytes in batches of 5 are 24
// blocks in 5 batches, so 2000 + 5 * (500 + 10000) = 54500 ms. The batch must not be 0.
std::chrono::milliseconds DownloadWorstCase(std::uint32_t total, std::uint16_t batch) {
    const std::uint32_t blocks = (total + 1021) / 1022;
    const std::uint32_t batches = (blocks + batch - 1) / batch;
    // Identification, then per batch up to four sends 100 ms apart and per block two reads.
    return 2000ms + static_cast<long>(batches) * (500ms + static_cast<long>(batch) * 2000ms);
}

struct Campaign {
    Options options;
    kelvra::sim::VirtualBus bus;
    std::string dir;
    // updateOk and downloadOk go by the return code alone, so a success found to be false is
    // counted there as well as in falseSuccess. A failed download that wrote to its destination
    // counts in falseSuccess only.
    int falseSuccess = 0, hangs = 0, runs = 0, updates = 0, updateOk = 0, downloads = 0,
        downloadOk = 0, unrecovered = 0;
    int current = 0;                             // the run under way, as numbered for --first
    std::atomic<long long> watchdogDeadline{0};  // steady ms; 0: no call under way

    explicit Campaign(const Options& o) : options(o) {
        bus.exportEnv();
        for (int com : {kFastCom, kPacedCom}) bus.addLogger(Config(com));
        dir = bus.dir() + "/firmware";
        std::filesystem::create_directories(dir);
    }

    static kelvra::sim::LoggerConfig Config(int com) {
        kelvra::sim::LoggerConfig c;
        c.com = com;
        c.paced = com == kPacedCom;
        // Gives the two loggers different identifiers, ending in 5D and 5E, since a download
        // addresses its logger by identifier and not by port.
        c.deviceId = kDeviceId + static_cast<std::uint32_t>(com);
        c.recordedBytes = kRecorded;
        return c;
    }

    // Line, operation and answer faults are drawn independently, so a run may meet several at once
    // or none. Each draw moves the one generator on: adding, removing or reordering a pick changes
    // what every seed produces from there on, and earlier failures can no longer be replayed by
    // number.
    void Faults(kelvra::sim::Logger& logger, std::mt19937& rng, bool update) {
        // Gives 0 to n - 1; n must be above 0.
        auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
        LineFaults line;
        line.seed = static_cast<std::uint32_t>(rng());
        // Half of the runs have a clean line. In the others each rate is 0 at least a third of the
        // time, because pick(3) may give 0, and otherwise goes up to 2 * 399 = 798 per million
        // bytes, or 2 * 299 = 598 for delays.
        if (pick(2) == 0) {
            line.dropPpm = static_cast<std::uint32_t>(pick(3) * pick(400));
            line.corruptPpm = static_cast<std::uint32_t>(pick(3) * pick(400));
            line.duplicatePpm = static_cast<std::uint32_t>(pick(3) * pick(400));
            line.delayPpm = static_cast<std::uint32_t>(pick(3) * pick(300));
            line.delay = std::chrono::milliseconds(1 + pick(120));
        }
        logger.setLineFaults(line);
        if (options.verbose && line.dropPpm + line.corruptPpm + line.duplicatePpm + line.delayPpm)
            std::printf("run %d: line drop %u corrupt %u duplicate %u delay %u ppm (%lld ms)\n",
                        current, line.dropPpm, line.corruptPpm, line.duplicatePpm, line.delayPpm,
                        static_cast<long long>(line.delay.count()));
        if (update) {
            BootFaults f;
            // Kinds 0 to 10 name a fault and 11 is none. Kinds 9 and 10 draw again and mostly set
            // nothing, so the kind printed does not prove that a fault was set.
            const int kind = pick(12);
            if (options.verbose) std::printf("run %d: bootloader fault kind %d\n", current, kind);
            switch (kind) {
                case 0:
                    // 0 to 19, which lies on both sides of the 16 rounds that the sync term of
                    // UpdateWorstCase allows.
                    f.refuseSyncs = pick(20);
                    break;
                case 1:
                    f.ignoreSyncs = pick(3);
                    break;
                case 2: {
                    // The 5 in pick(5) is the length of this list and must change with it; the
                    // same holds for the list in the next case.
                    const std::uint8_t commands[] = {0x00, 0xC0, 0x20, 0x40, 0x13};
                    f.nakCommand = commands[pick(5)];
                    break;
                }
                case 3: {
                    const std::uint8_t commands[] = {0x00, 0xC0, 0x20, 0x40, 0x13};
                    f.corruptStatusOf = commands[pick(5)];
                    break;
                }
                case 4:
                    f.nakDataFrame = pick(40);
                    break;
                case 5:
                    f.corruptDataStatus = pick(40);
                    break;
                case 6:
                    f.nakBlockEnd = pick(3);
                    break;
                case 7:
                    f.verifyMismatch = true;
                    break;
                case 8:
                    f.failLatchWrite = pick(6);
                    break;
                case 9:
                    // 1 to 255: 0 is not drawn.
                    if (pick(4) == 0) f.readyByte = static_cast<std::uint8_t>(1 + pick(255));
                    break;
                case 10:
                    // Between 30 and 9029 bytes.
                    if (pick(3) == 0) f.silentAfterBytes = 30 + pick(9000);
                    break;
                default:
                    break;
            }
            logger.setBootFaults(f);
        } else {
            DownloadFaults d;
            // Two of the six outcomes set no fault. The block is drawn from the whole recording,
            // while the download may ask for less, so the fault can lie beyond the last block
            // requested.
            switch (pick(6)) {
                case 0:
                    d.outOfSequenceBlock = pick(24);
                    break;
                case 1:
                    d.oversizedHeadBlock = pick(24);
                    break;
                case 2:
                    d.silentAtBlock = pick(24);
                    break;
                case 3:
                    d.shortPayloadBlock = pick(24);
                    break;
                default:
                    break;
            }
            logger.setDownloadFaults(d);
        }
        std::vector<AnswerFault> answers;
        if (pick(3) == 0) {
            const std::uint8_t commands[] = {0x70, 0x35, 0x21};
            AnswerFault a;
            a.command = commands[pick(3)];
            // The cast takes the numbers 0 to 6 as they are, so the range must stay in step with
            // the kinds AnswerFault declares.
            a.kind = static_cast<AnswerFault::Kind>(pick(7));
            a.value = a.kind == AnswerFault::Kind::Status ? 0x15 : 1 + pick(3);
            a.times = 1 + pick(2);
            answers.push_back(a);
            if (options.verbose)
                std::printf("run %d: answer fault on 0x%02X kind %d value %d times %d\n", current,
                            a.command, static_cast<int>(a.kind), a.value, a.times);
        }
        // Called with an empty list too, which replaces whatever was set before.
        logger.setAnswerFaults(answers);
    }

    // Must undo every setter Faults uses. A fault left behind would spoil the clean run that tests
    // recovery, or show up in a later run whose seed does not explain it.
    void Clear(kelvra::sim::Logger& logger) {
        logger.setLineFaults({});
        logger.setBootFaults({});
        logger.setDownloadFaults({});
        logger.setAnswerFaults({});
    }

    // Runs `call` on this thread; a second thread pulls the plug after `unplugAfter`, if given.
    template <typename Call>
    int Timed(int com, std::chrono::milliseconds worst, std::chrono::milliseconds unplugAfter,
              bool unplug, Call call) {
        // Shared with the puller, which captures it by reference; that is sound because the thread
        // is joined before this function returns.
        std::atomic<bool> done{false};
        std::thread puller;
        if (unplug) {
            puller = std::thread([&, com] {
                const auto at = Clock::now() + unplugAfter;
                while (!done && Clock::now() < at) std::this_thread::sleep_for(1ms);
                // Looks again, since the wait may have ended because the call did. The call can
                // still finish between this test and the unplug, so the logger may be gone even
                // after a good result; callers fetch it again through Present.
                if (!done) bus.unplug(com);
            });
        }
        const auto began = Clock::now();
        // Two limits apply. A call that returns later than `worst` is counted below as a hang and
        // the campaign goes on; one still running after twice that plus a minute makes the
        // watchdog end the program. For an unpaced update of one block these are 390142 ms and
        // 840284 ms.
        watchdogDeadline = std::chrono::duration_cast<std::chrono::milliseconds>(
                               (began + 2 * worst + 60s).time_since_epoch())
                               .count();
        const int r = call();
        const auto took = Clock::now() - began;
        // Back to 0 as soon as the call is over, so the watchdog does not act on a stale deadline
        // between calls.
        watchdogDeadline = 0;
        // Must be set before the join, or the puller would sit out the rest of its delay, up to
        // 2.5 seconds, and then unplug a logger no longer in use.
        done = true;
        if (puller.joinable()) puller.join();
        if (took > worst) {
            ++hangs;
            std::printf("run %d: took %lld ms, worst case %lld ms\n", current,
                        static_cast<long long>(
                            std::chrono::duration_cast<std::chrono::milliseconds>(took).count()),
                        static_cast<long long>(worst.count()));
        }
        return r;
    }

    // Plugs the logger back in when an unplug took it off the bus. A reference taken before a call
    // may be out of date after it, so both Update and Download ask for a new one before judging
    // the result.
    kelvra::sim::Logger& Present(int com) {
        if (auto* l = bus.logger(com)) return *l;
        return bus.replug(com);
    }

    // One update from file to verdict. The order matters: faults are set on the plugged-in logger,
    // the timed call runs, the flash is judged, and then the faults are cleared, so that a retry
    // after a failure meets a healthy logger.
    void Update(int com, std::mt19937& rng, bool unplug, std::chrono::milliseconds unplugAfter) {
        ++updates;
        const std::size_t blocks = 1 + rng() % 3;
        // Takes 0 to 2047 bytes off, so the image still reaches into its last block: one block
        // gives 1 to 2048 bytes, three give 4097 to 6144. Partly filled last blocks are thereby
        // covered.
        Bytes image(blocks * 2048 - rng() % 2048);
        for (auto& b : image) b = static_cast<std::uint8_t>(rng());
        // Makes the first block look erased. This is limited to images of several blocks, so that
        // data follow the blank part.
        if (blocks > 1 && rng() % 3 == 0) std::fill(image.begin(), image.begin() + 2048, 0xFF);
        const bool hex = rng() % 2 == 0;
        const std::string path = dir + (hex ? "/Tessiv.hex" : "/Tessiv.bin");
        WriteFirmware(path, image, hex);

        auto& logger = Present(com);
        Faults(logger, rng, true);
        const int r =
            Timed(com, UpdateWorstCase(blocks, com == kPacedCom), unplugAfter, unplug, [&] {
                const int m = kelvra::app::SwitchToRewriteMode(com);
                // Both 0 and -14 let the engine start. Any other code ends the sequence and is
                // moved by 1000 to tell it from the engine's own: -3 is reported as 997.
                if (m != 0 && m != -14) return 1000 + m;  // the updater stops
                return VxBrenloUpdate(path.c_str(), com, kProduct, "0001", 512, 1);
            });
        auto& now = Present(com);  // the flash survives an unplug
        if (r == 0) {
            ++updateOk;
            // Success needs both: the image in the flash with nothing after it, and a firmware the
            // simulator holds to be whole.
            if (!FlashHolds(now.flash(), image) || !now.firmwareIntact()) {
                ++falseSuccess;
                std::printf("run %d: update returned 0 but the flash differs\n", current);
            }
        }
        Clear(now);
        if (r != 0) {
            // The logger is recoverable: the next clean run puts the image in. It starts a moment
            // later, as a person's retry would: a line that held bytes back (a stalled bridge)
            // delivers them up to a few hundred milliseconds late, and a run that opened the port
            // before they arrived would read them as the logger's ready byte.
            // The next run is the updater's whole sequence: the mode switch (no answer from a
            // torn logger, or a logger held in its bootloader freed first), then the engine.
            std::this_thread::sleep_for(500ms);
            int again = kelvra::app::SwitchToRewriteMode(com);
            // The same rule as in the timed call, so the retry goes on or stops in the same cases.
            if (again == 0 || again == -14) {
                again = VxBrenloUpdate(path.c_str(), com, kProduct, "0001", 512, 1);
            } else {
                again += 1000;
            }
            // `now` is still good here, as nothing unplugs the logger during the retry.
            if (again != 0 || !FlashHolds(now.flash(), image) || !now.firmwareIntact()) {
                ++unrecovered;
                std::printf("run %d: clean run after %d gave %d%s\n", current, r, again,
                            now.firmwareIntact() ? "" : " (firmware torn)");
            }
        }
        if (options.verbose) std::printf("run %d: update COM%d -> %d\n", current, com, r);
    }

    // One download from identification to verdict. Unlike an update, a failure is judged too: it
    // must have left the destination alone. No retry follows, as a download is not expected to
    // change the logger.
    void Download(int com, std::mt19937& rng, bool unplug, std::chrono::milliseconds unplugAfter) {
        ++downloads;
        // 1 to 24528 bytes, so the last block requested is often a partial one.
        const auto total = static_cast<std::uint32_t>(1 + rng() % kRecorded);
        const auto batch = static_cast<std::uint16_t>(1 + rng() % 8);
        auto& logger = Present(com);
        Faults(logger, rng, false);
        // The fill is the marker by which a failed download that wrote something is found out
        // below.
        Bytes data(total, 0xEE);
        const int r = Timed(com, DownloadWorstCase(total, batch), unplugAfter, unplug, [&] {
            unsigned id = 0;
            unsigned short model = 0;
            const int c = VxKelvraCom_GetConctDevice(com, &id, &model);
            if (c != 0) return c;
            return VxKelvraCom_DownloadRecData(id, total, batch, data.data());
        });
        auto& now = Present(com);
        if (r >= 0) {
            ++downloadOk;
            const Bytes recorded = now.recordedData();
            // The count returned must cover the whole request, and the sizes are tested before the
            // comparison, which would otherwise read past the end of a shorter recording.
            if (r < static_cast<int>(total) || recorded.size() < total ||
                !std::equal(data.begin(), data.end(), recorded.begin())) {
                ++falseSuccess;
                std::printf("run %d: download returned %d with wrong data\n", current, r);
            }
        } else if (data != Bytes(total, 0xEE)) {
            // An error must not come with altered data: the caller's buffer should still hold the
            // fill from end to end.
            ++falseSuccess;
            std::printf("run %d: failed download (%d) wrote its destination\n", current, r);
        }
        Clear(now);
        if (options.verbose) std::printf("run %d: download COM%d -> %d\n", current, com, r);
    }

    // Also demands that everything after the image is erased. After an image of 3000 bytes, byte
    // 3000 and those that follow must be 0xFF, so remains of an earlier, longer image are noticed.
    // The size test comes first because std::equal trusts the flash to be at least as long as the
    // image.
    static bool FlashHolds(const Bytes& flash, const Bytes& image) {
        if (flash.size() < image.size()) return false;
        if (!std::equal(image.begin(), image.end(), flash.begin())) return false;
        return std::all_of(flash.begin() + static_cast<std::ptrdiff_t>(image.size()), flash.end(),
                           [](std::uint8_t b) { return b == 0xFF; });
    }

    static void WriteFirmware(const std::string& path, const Bytes& image, bool hex) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (!hex) {
            out.write(reinterpret_cast<const char*>(image.data()),
                      static_cast<std::streamsize>(image.size()));
            return;
        }
        out << kelvra::engine::HexText(
            image, {.perRecord = 32, .lineEnd = kelvra::engine::HexLineEnd::Lf});
    }

    // Seed and index are just added, so seed 1 with run 1 draws the same numbers as seed 2 with
    // run 0. For fresh draws, move the seed by at least the number of runs.
    void Run(int index) {
        current = index;
        std::mt19937 rng(options.seed + static_cast<std::uint32_t>(index));
        // Taken from the index and not drawn, so --paced-every changes which logger is used
        // without shifting the random sequence. With the default of 4, runs 0, 4, 8 and so on are
        // paced.
        const int com =
            options.pacedEvery > 0 && index % options.pacedEvery == 0 ? kPacedCom : kFastCom;
        const bool unplug = rng() % 8 == 0;
        // Drawn whether or not the plug is pulled, which keeps the later draws in the same place.
        // The delay is 0 to 2499 ms.
        const auto unplugAfter = std::chrono::milliseconds(rng() % 2500);
        if (rng() % 3 == 0) {
            Download(com, rng, unplug, unplugAfter);
        } else {
            Update(com, rng, unplug, unplugAfter);
        }
        ++runs;
    }
};

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Moves i on to the option's value, so the loop does not read it as an option. A missing
        // value counts as "0": a trailing --runs asks for no runs.
        const auto next = [&] { return i + 1 < argc ? argv[++i] : "0"; };
        if (a == "--runs") {
            options.runs = std::atoi(next());
        } else if (a == "--seed") {
            options.seed = static_cast<std::uint32_t>(std::strtoul(next(), nullptr, 10));
        } else if (a == "--paced-every") {
            options.pacedEvery = std::atoi(next());
        } else if (a == "--first") {
            options.first = std::atoi(next());
        } else if (a == "--verbose") {
            options.verbose = true;
        } else {
            std::fprintf(
                stderr,
                "usage: %s [--runs N] [--seed S] [--first N] [--paced-every K] [--verbose]\n",
                argv[0]);
            return 2;
        }
    }
    // Must exist before the watchdog starts, which refers to it.
    Campaign campaign(options);
    // A call that never returns is a hang too: report the figures and stop.
    std::thread watchdog([&] {
        for (;;) {
            std::this_thread::sleep_for(1s);
            // Read once, so both tests below see the same value even if the call ends in between.
            const long long deadline = campaign.watchdogDeadline;
            const long long now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      Clock::now().time_since_epoch())
                                      .count();
            if (deadline != 0 && now > deadline) {
                // The stuck run has not reached its counters yet, so it is added by hand to the
                // hangs and the runs.
                std::printf(
                    "run %d never returned\nfalse_success=%d hangs=%d unrecovered=%d runs=%d\n",
                    campaign.current, campaign.falseSuccess, campaign.hangs + 1,
                    campaign.unrecovered, campaign.runs + 1);
                // _Exit does not flush the standard streams, so the figures would be lost without
                // this.
                std::fflush(stdout);
                std::_Exit(1);
            }
        }
    });
    // The watchdog loops until the process ends, so joining it would wait for ever.
    watchdog.detach();
    const auto began = Clock::now();
    for (int i = options.first; i < options.first + options.runs; ++i) campaign.Run(i);
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    std::printf("seed=%u updates=%d (ok %d) downloads=%d (ok %d) seconds=%.0f\n", options.seed,
                campaign.updates, campaign.updateOk, campaign.downloads, campaign.downloadOk,
                seconds);
    std::printf("false_success=%d hangs=%d unrecovered=%d runs=%d\n", campaign.falseSuccess,
                campaign.hangs, campaign.unrecovered, campaign.runs);
    std::fflush(stdout);
    // Leaving by _Exit runs no destructors, so the campaign is not destroyed while the detached
    // watchdog still reads it. The status is 0 only when all three failure counts are 0.
    std::_Exit(campaign.falseSuccess == 0 && campaign.hangs == 0 && campaign.unrecovered == 0 ? 0
                                                                                              : 1);
}
