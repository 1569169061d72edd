// The replay's loop: one thread serves every recorded port (its pseudo-terminal and its bridge's
// control channel) and walks each port's recording in order.
//
// What the replay sees of the host: the bytes it writes (the master reads them), the flushes of
// its line (packet mode), its latch requests (the control channel), and whether it holds the
// port (its flock on the pseudo-terminal, as /proc/locks lists it). A recorded open is played
// once the host holds the port, a close once it let go, a write once its bytes came; the
// logger's recorded bytes go out once the host's steps before them were played, the recorded gap
// from the host's last step has passed, and, when the host purged its receive side after the
// logger's last answer, that purge has happened (an answer sent before it would be lost).
#include "sim/replay.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <span>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "sim/control.h"
#include "platform/serial.h"
#include "sim/line.h"

namespace kelvra::sim {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Kind = SessionEvent::Kind;
using std::chrono::milliseconds;

namespace {

// While waiting for the host: how often to look at its hold on the ports.
constexpr milliseconds kHoldPoll{10};
constexpr std::size_t kReadChunk = 4096 + 1;  // packet mode: one status byte, then data
constexpr std::size_t kShownBytes = 16;       // of the expected and received bytes, in messages
// The host not reading its line: give up writing after this long without progress.
constexpr milliseconds kStuckWriteLimit{2000};

// Shows at most kShownBytes pairs: 18 bytes give 16 pairs and then " ...". An empty span gives
// "nothing", so a message never ends in a blank.
std::string hexList(std::span<const std::uint8_t> bytes) {
    std::string text;
    // Room for the separating space, two hex digits and the terminator.
    char b[4];
    for (std::size_t i = 0; i < bytes.size() && i < kShownBytes; ++i) {
        std::snprintf(b, sizeof b, "%s%02x", i ? " " : "", bytes[i]);
        text += b;
    }
    if (bytes.size() > kShownBytes) text += " ...";
    return text.empty() ? "nothing" : text;
}

std::string hex4(std::uint16_t v) {
    char b[8];
    std::snprintf(b, sizeof b, "%04x", v);
    return b;
}

// The node of a pseudo-terminal as /proc/locks names it: "<major>:<minor>:<inode>", the
// device numbers in hex.
std::string lockName(const std::string& path) {
    struct stat st {};
    // The empty name of a failed stat equals no node that flockHeld parses, so such a port reads
    // as not held.
    if (::stat(path.c_str(), &st) != 0) return {};
    char name[64];
    std::snprintf(name, sizeof name, "%02x:%02x:%lu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long>(st.st_ino));
    return name;
}

// True when some process holds a flock on the node (the serial layer's exclusive open);
// nullopt when the system does not say (no /proc/locks).
std::optional<bool> flockHeld(const std::string& name) {
    std::ifstream locks("/proc/locks");
    if (!locks) return std::nullopt;
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::string number, type, mode, access, pid, node;
        // A blocked request has "->" where a granted lock has its type. Counting one would report
        // a hold its process does not have yet.
        if (!(fields >> number >> type) || type == "->") continue;  // a waiter
        if (type != "FLOCK" || !(fields >> mode >> access >> pid >> node)) continue;
        if (node == name) return true;
    }
    return false;
}

// Thrown by the steps of the walk and by the handlers of host input, and turned into the outcome
// in Replay::run. It does not derive from std::exception, so run needs a catch of its own for it.
struct Failure {
    ReplayOutcome::End end;
    std::string message;
};

void writeText(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

// Gathers what the events say of each port into one entry per number. The map keeps the list in
// ascending order of port number, whatever the order in the recording.
std::vector<ReplayPort> sessionPorts(const Session& session) {
    std::map<int, ReplayPort> ports;
    std::map<int, bool> identified, productSeen, serialSeen, failedAbsent;
    // Makes the entry on first mention. References into a std::map stay valid while other ports
    // are added, so callers may hold on to the result.
    const auto port = [&](int com) -> ReplayPort& {
        auto& p = ports[com];
        p.com = com;
        return p;
    };
    for (const auto& e : session.events) {
        switch (e.kind) {
            case Kind::Discover:
                for (const int com : e.ports) {
                    ReplayPort& p = port(com);
                    // The first discovery of a port fixes its ids; later ones change nothing.
                    // Product and serial text follow the same rule through their own flags.
                    if (identified[com]) continue;
                    identified[com] = true;
                    p.vid = e.vid;
                    p.pid = e.pid;
                }
                break;
            case Kind::Product:
                if (!productSeen[e.port]) port(e.port).product = e.text;
                productSeen[e.port] = true;
                break;
            case Kind::Serial:
                if (!serialSeen[e.port]) port(e.port).serial = e.text;
                serialSeen[e.port] = true;
                break;
            case Kind::Open:
                // Only a "no such port" failure marks the number as absent; a success is
                // remembered apart from it, because both can happen in one session.
                if (e.result == 0) port(e.port).opened = true;
                if (e.result == platform::kSerialNoSuchPort) {
                    port(e.port);
                    failedAbsent[e.port] = true;
                }
                break;
            default:
                // Any other event needs no data taken from it, but its port must exist on the bus.
                port(e.port);
                break;
        }
    }
    std::vector<ReplayPort> list;
    for (auto& [com, p] : ports) {
        // One successful open outweighs failed ones: a port that was missing first and opened
        // later is present from the start. A port never opened is absent only if an open failed
        // for want of a device.
        p.present = p.opened || !failedAbsent[com];
        list.push_back(p);
    }
    return list;
}

struct Replay::Impl {
    // The state of one present port. Two sides move through the recording separately: `next` is
    // the walk's place in `events`, moved by advance(), while `received` and `latchesDone` count
    // what the host has really done and may run ahead of the walk.
    struct Port {
        int com = 0;
        detail::PtyPair pty;
        detail::ControlListener control;
        detail::ControlClients clients;
        std::string lockName;

        // These point into the Session given to the constructor, as `latches` and `open` do, so
        // that session must outlive the replay with its events unchanged.
        std::vector<const SessionEvent*> events;  // the walk: open write read purge close latch
        // Runs parallel to `events`. A write of 3 bytes, a read and a write of 2 give 0, 3, 3,
        // with 5 bytes in `stream`.
        std::vector<std::size_t> streamBefore;    // host bytes the recording has before events[i]
        std::vector<std::size_t> latchesBefore;   // latch requests before events[i]
        std::vector<std::uint8_t> stream;         // every byte the host wrote, in order
        std::vector<const SessionEvent*> latches;
        // `received` counts only bytes that matched `stream`, so it is also the offset of the next
        // byte expected.
        std::size_t next = 0, received = 0, latchesDone = 0;
        std::optional<detail::LatchRequest> failedLatch;  // a refused request may come again

        // This and anchorRecordedMs describe the same moment on two clocks and must be set
        // together; the time for an answer is worked out from the pair.
        Clock::time_point anchorAt{};  // when the host's last played step was seen
        double anchorRecordedMs = 0;   // when it ended in the recording
        // Set by a played open or a recorded receive purge, cleared once an answer goes out. While
        // it is set, an answer needs at least one flush counted below.
        bool inputPurgePending = false;
        // Counted as flushes arrive, which may be before the walk reaches the open or purge they
        // belong to. Hence a count since the last answer, not since the purge event.
        int inputFlushesSinceAnswer = 0;
        // The logger's next answer waits for its recorded gap until then.
        std::optional<Clock::time_point> answerDue;
        const SessionEvent* open = nullptr;
        // Starts true because there is nothing to compare before an open; each played open resets
        // it.
        bool framingChecked = true;

        // `everHeld` tells a port the host has not opened yet from one it has let go.
        bool held = false, everHeld = false;
        bool holdKnown = true;  // false: the system does not show the host's hold
        Clock::time_point heldLookedAt{}, letGoAt{};

        // A present port without events of its own is done at once.
        bool done() const { return next >= events.size(); }
    };

    std::string file;
    ReplayOptions options;
    std::string dir;
    // True only for the temporary folder, which tearDown removes whole. In a folder the caller
    // named, only the entries in `portDirs` are removed.
    bool ownsDir = false;
    std::vector<std::unique_ptr<Port>> ports;
    std::vector<fs::path> portDirs;  // the COM<n> folders this replay made
    // Shared by the ports: a step, a byte or a latch request on one of them restarts the timeout
    // for the whole replay.
    Clock::time_point lastProgress = Clock::now();

    std::string at(const SessionEvent& e) const {
        return "line " + std::to_string(e.line) + " of " + file;
    }

    void setUp(const Session& session);
    void tearDown();
    void lookAtHold(Port& p, bool now);
    bool hostLetGo(Port& p);
    std::optional<Clock::time_point> advance(Port& p);
    void readHost(Port& p);
    void hostBytes(Port& p, std::span<const std::uint8_t> bytes);
    void serveControl(Port& p, int fd);
    std::string latchAnswer(Port& p, const detail::LatchRequest& request);
    void answer(Port& p, const std::vector<std::uint8_t>& bytes);
    std::string awaited(const Port& p) const;
    void checkFraming(Port& p);
};

// Builds the bus folder and one COM folder per port, then lays out each present port's walk. A
// throw part way leaves the finished ports in `ports` and `portDirs` for tearDown.
void Replay::Impl::setUp(const Session& session) {
    if (options.bus.empty()) {
        // mkdtemp writes the real name over the X's, so the string must be writable, and `dir` is
        // taken from it only afterwards.
        std::string pattern = (fs::temp_directory_path() / "kelvra-replay-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::system_error(errno, std::generic_category(), "mkdtemp");
        dir = pattern;
        ownsDir = true;
    } else {
        fs::create_directories(options.bus);
        dir = fs::absolute(options.bus).string();
    }
    for (const ReplayPort& rp : sessionPorts(session)) {
        const fs::path final = fs::path(dir) / ("COM" + std::to_string(rp.com));
        // Each folder is filled under a hidden name and then renamed, so a host scanning the bus
        // does not find a COM folder with half its files.
        const fs::path staging = fs::path(dir) / (".COM" + std::to_string(rp.com) + ".new");
        // A run that was cut off may have left its staging folder behind.
        fs::remove_all(staging);
        fs::create_directories(staging);
        std::string usb = "vid=" + hex4(rp.vid) + "\npid=" + hex4(rp.pid) + "\n";
        if (rp.product) usb += "product=" + *rp.product + "\n";
        if (rp.serial) usb += "serial=" + *rp.serial + "\n";
        writeText(staging / "usb", usb);
        if (!rp.present) {
            // The host found nothing behind the number: a line that leads nowhere.
            fs::create_symlink(staging / "absent", staging / "tty");
            // rename cannot replace a directory that still has entries, so an older folder has to
            // go first.
            fs::remove_all(final);
            fs::rename(staging, final);
            portDirs.push_back(final);
            continue;
        }
        auto p = std::make_unique<Port>();
        p->com = rp.com;
        p->pty = detail::openPty();
        p->control = detail::listenOnLoopback();
        p->lockName = lockName(p->pty.slavePath);
        fs::create_symlink(p->pty.slavePath, staging / "tty");
        writeText(staging / "bridge", "tcp 127.0.0.1 " + std::to_string(p->control.port) + "\n");
        fs::remove_all(final);
        fs::rename(staging, final);
        portDirs.push_back(final);
        for (const auto& e : session.events) {
            // Discovery, product and serial events were used up by sessionPorts; they are no steps
            // the host takes on the line.
            if (e.port != rp.com || e.kind == Kind::Discover || e.kind == Kind::Product ||
                e.kind == Kind::Serial) {
                continue;
            }
            p->events.push_back(&e);
            // Taken before this event's own bytes and latch are added, so both counts mean "before
            // events[i]".
            p->streamBefore.push_back(p->stream.size());
            p->latchesBefore.push_back(p->latches.size());
            // advance() passes over a write with no positive result without waiting, so its bytes
            // must stay out of the expected stream as well.
            if (e.kind == Kind::Write && e.result > 0)
                p->stream.insert(p->stream.end(), e.bytes.begin(), e.bytes.end());
            if (e.kind == Kind::Latch) p->latches.push_back(&e);
        }
        // Only present ports get here. The recorded events of an absent one are neither played nor
        // counted in the final message.
        ports.push_back(std::move(p));
    }
}

// Serves both the destructor and a constructor that failed half way, so it works from what was
// really made. File removal reports through `ec`, which is left unread: a folder that cannot be
// removed does not stop the rest.
void Replay::Impl::tearDown() {
    std::error_code ec;
    for (auto& p : ports) {
        for (auto& [fd, partial] : p->clients) ::close(fd);
        if (p->control.fd >= 0) ::close(p->control.fd);
        detail::closePty(p->pty);
    }
    for (const auto& made : portDirs) fs::remove_all(made, ec);
    if (ownsDir) fs::remove_all(dir, ec);
}

// Refreshes `held` and the fields around it. With `now` false, a look less than kHoldPoll old
// still stands, which spares reading /proc/locks on every pass; steps that hang on the hold itself
// pass true.
void Replay::Impl::lookAtHold(Port& p, bool now) {
    const auto t = Clock::now();
    if (!now && t - p.heldLookedAt < kHoldPoll) return;
    p.heldLookedAt = t;
    const auto look = flockHeld(p.lockName);
    // Where the hold cannot be seen, opens and closes are taken as they come.
    p.holdKnown = look.has_value();
    // An unknown hold counts as held, so opens go through and hostLetGo never reports a host as
    // gone.
    const bool held = look.value_or(true);
    if (held) p.everHeld = true;
    // Only the change from held to free sets the time. Setting it on every free look would keep
    // restarting the grace period.
    if (p.held && !held) p.letGoAt = t;
    p.held = held;
}

// True when the host held the port and has let go of it for longer than a reopen takes.
bool Replay::Impl::hostLetGo(Port& p) {
    lookAtHold(p, false);
    // With the default grace of 500 ms, a port seen free for 200 ms and then held again is a
    // reopen; one still free after 501 ms counts as let go.
    return p.everHeld && !p.held && Clock::now() - p.letGoAt > options.closedGrace;
}

// Describes the event the walk stands at, for the timeout and interrupt messages. The port must
// not be done, or `next` would index past the end.
std::string Replay::Impl::awaited(const Port& p) const {
    const SessionEvent& e = *p.events[p.next];
    const std::string com = "COM" + std::to_string(p.com);
    switch (e.kind) {
        case Kind::Open:
            return "the host to open " + com + " (" + at(e) + ")";
        case Kind::Close:
            return "the host to close " + com + " (" + at(e) + ")";
        // The subtraction cannot wrap: the walk passes a write only once its bytes came, so
        // `received` is never below streamBefore[next]. For a write of 4 bytes from offset 10 with
        // 12 received, the message says 2 came.
        case Kind::Write:
            return "the host's " + std::to_string(e.bytes.size()) + " bytes on " + com +
                   " from offset " + std::to_string(p.streamBefore[p.next]) + " (" + at(e) + "; " +
                   std::to_string(p.received - p.streamBefore[p.next]) + " came)";
        case Kind::Latch:
            return "the host's latch request mask " + hex4(e.mask) + " word " + hex4(e.word) +
                   " on " + com + " (" + at(e) + ")";
        case Kind::Read:
            // A read waits for one of two things. `answerDue` is set only once the purge condition
            // is met, so without it the purge is what is missing.
            if (p.answerDue) {
                const auto left =
                    std::chrono::duration<double>(*p.answerDue - Clock::now()).count();
                char due[32];
                std::snprintf(due, sizeof due, "%.3g", std::max(0.0, left));
                return "the recorded gap before the logger's answer on " + com + " (" + at(e) +
                       "; due in " + due + " s)";
            }
            return "the host to purge its receive side on " + com +
                   " before the logger's answer (" + at(e) + ")";
        default:
            return "the host on " + com + " (" + at(e) + ")";
    }
}

// Compares the line's settings with the recorded open, once per open. It runs when the first write
// after the open is complete and not at the open itself, since the lock can show before the host
// has set its framing.
void Replay::Impl::checkFraming(Port& p) {
    if (p.framingChecked || p.open == nullptr) return;
    p.framingChecked = true;
    const detail::LineFraming got = detail::readClientFraming(p.pty.master);
    const SessionEvent& o = *p.open;
    // Recorded stop bits of 0 mean one; any other value is compared as two. Parity is compared
    // only as present or not, so two kinds of parity do not count as a difference.
    const int stop = o.stopBits == 0 ? 1 : 2;
    const bool parity = o.parity != 0;
    if (got.baud == o.baud && got.dataBits == o.byteSize && got.parity == parity &&
        got.stopBits == stop) {
        return;
    }
    const auto framing = [](std::uint32_t baud, int bits, bool par, int stops) {
        return std::to_string(baud) + " Bd " + std::to_string(bits) + (par ? "P" : "N") +
               std::to_string(stops);
    };
    throw Failure{ReplayOutcome::End::Differs,
                  "COM" + std::to_string(p.com) + " differs at " + at(o) +
                      ": the host opened it at " +
                      framing(got.baud, got.dataBits, got.parity, got.stopBits) +
                      ", the recording at " + framing(o.baud, o.byteSize, parity, stop)};
}

// Writes the whole answer to the master, across partial writes if need be. A full line is waited
// for in short polls, and each byte accepted restarts the limit. On another error, or when the
// limit passes, it returns without a Failure and the walk goes on.
void Replay::Impl::answer(Port& p, const std::vector<std::uint8_t>& bytes) {
    std::span<const std::uint8_t> rest(bytes);
    auto lastProgressAt = Clock::now();
    while (!rest.empty()) {
        const ssize_t n = ::write(p.pty.master, rest.data(), rest.size());
        if (n > 0) {
            rest = rest.subspan(static_cast<std::size_t>(n));
            lastProgressAt = Clock::now();
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) return;
        if (Clock::now() - lastProgressAt > kStuckWriteLimit) return;
        pollfd pfd{p.pty.master, POLLOUT, 0};
        ::poll(&pfd, 1, 50);
    }
}

// Plays what can be played now; the time of the next timed step, if the port waits for one.
std::optional<Clock::time_point> Replay::Impl::advance(Port& p) {
    // In the switch, `continue` means the event was played and the next one gets its turn,
    // `return` means wait for the hold or a due time, and `break` leads to the check below for a
    // host that has gone.
    while (!p.done()) {
        const SessionEvent& e = *p.events[p.next];
        // Bytes or latches beyond those recorded before this event prove the host is already past
        // it. With streamBefore 5 and 6 bytes received, an open here must have happened, even if
        // the hold was too short, or changed too fast, for a look to catch it.
        const bool hostWentOn =
            p.received > p.streamBefore[p.next] || p.latchesDone > p.latchesBefore[p.next];
        // `anchor` is true for steps the host was seen to take. They set the point later gaps are
        // measured from: a write recorded at 1000 ms that lasted 5 ms sets 1005.
        const auto played = [&](bool anchor) {
            if (anchor) {
                p.anchorAt = Clock::now();
                p.anchorRecordedMs = e.t + e.ms;
            }
            ++p.next;
            lastProgress = Clock::now();
        };
        switch (e.kind) {
            case Kind::Open:
                // A failed open leaves no hold to wait for, so it is passed over.
                if (e.result != 0) {
                    played(false);
                    continue;
                }
                lookAtHold(p, true);
                if (!p.held && !hostWentOn) return std::nullopt;
                p.open = &e;
                p.framingChecked = false;
                // An open is treated like a receive purge: the first answer after it waits until a
                // flush has been seen. One that came before this step was played still counts.
                p.inputPurgePending = true;
                played(true);
                continue;
            case Kind::Close:
                lookAtHold(p, true);
                // A close and quick reopen can fall between two looks, leaving the port held
                // throughout; hostWentOn gets the walk past that.
                if (p.held && p.holdKnown && !hostWentOn) return std::nullopt;
                played(false);
                continue;
            case Kind::Purge:
                // A purge only leaves a mark here and is never waited for itself; the next read
                // that has bytes does the waiting.
                if (e.which == 1) p.inputPurgePending = true;
                played(false);
                continue;
            case Kind::Write:
                if (e.result <= 0 || e.bytes.empty()) {
                    played(false);
                    continue;
                }
                // A write of 2 bytes from offset 3 is complete at 5 received. How the host split
                // its writes does not matter, only the count, as hostBytes has already compared
                // the values.
                if (p.received < p.streamBefore[p.next] + e.bytes.size()) break;
                checkFraming(p);  // the line as the host set it for the bytes that came
                played(true);
                continue;
            case Kind::Latch:
                // latchAnswer has already checked mask and word; the walk only waits for the count
                // to pass this event's place.
                if (p.latchesDone <= p.latchesBefore[p.next]) break;
                played(true);
                continue;
            case Kind::Read: {
                // A recorded read that got nothing gives the logger nothing to send.
                if (e.bytes.empty()) {
                    played(false);
                    continue;
                }
                if (p.inputPurgePending && p.inputFlushesSinceAnswer == 0) break;
                // The gap runs from the end of the host's last step to the first recorded byte.
                // With the anchor at 1005 ms, a read starting at 1010 and its first byte 20 ms
                // later, the answer is due 25 ms after anchorAt. A read recorded as earlier than
                // the anchor gives 0.
                const double gapMs = std::max(0.0, e.t + e.first.value_or(0) - p.anchorRecordedMs);
                const auto due = p.anchorAt + std::chrono::duration_cast<Clock::duration>(
                                                  std::chrono::duration<double, std::milli>(gapMs));
                if (Clock::now() < due) {
                    p.answerDue = due;
                    // A host that gave up waiting and let go gets no answer: say so now.
                    if (hostLetGo(p)) {
                        throw Failure{ReplayOutcome::End::HostStopped,
                                      "the host closed COM" + std::to_string(p.com) +
                                          " before the logger's answer of " + at(e)};
                    }
                    // run() shortens its poll to this time, so the answer need not wait for the
                    // next regular look.
                    return due;
                }
                p.answerDue.reset();
                // A fresh look, and no grace period: once the answer is due, the host must hold
                // the port at this moment.
                lookAtHold(p, true);
                if (!p.held) {
                    throw Failure{ReplayOutcome::End::HostStopped,
                                  "the host closed COM" + std::to_string(p.com) +
                                      " before the logger's answer of " + at(e)};
                }
                answer(p, e.bytes);
                // Both are reset together, so a flush from before this answer cannot stand in for
                // a purge recorded after it.
                p.inputPurgePending = false;
                p.inputFlushesSinceAnswer = 0;
                // No anchor: a second answer in a row is still timed from the host's last step,
                // not from this answer.
                played(false);
                continue;
            }
            default:
                played(false);
                continue;
        }
        // Waiting for the host to speak: a host that let go of the port has stopped early.
        if (hostLetGo(p)) {
            throw Failure{ReplayOutcome::End::HostStopped,
                          "the host closed COM" + std::to_string(p.com) +
                              " early: the recording goes on at " + at(e) + " (" +
                              sessionKindName(e.kind) + ")"};
        }
        return std::nullopt;
    }
    return std::nullopt;
}

// Checks each byte against the recorded stream as it arrives, without regard to where the walk
// stands. The first byte that differs ends the replay.
void Replay::Impl::hostBytes(Port& p, std::span<const std::uint8_t> bytes) {
    lastProgress = Clock::now();
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const std::size_t offset = p.received;
        if (offset < p.stream.size() && p.stream[offset] == bytes[i]) {
            ++p.received;
            continue;
        }
        const std::string com = "COM" + std::to_string(p.com);
        if (offset >= p.stream.size()) {
            throw Failure{ReplayOutcome::End::Differs,
                          com + " differs at host byte offset " + std::to_string(offset) +
                              ": the recording has no more bytes from the host, received " +
                              hexList(bytes.subspan(i))};
        }
        // The write that holds the offset: the last one starting at or before it.
        std::size_t k = p.events.size();
        for (std::size_t j = 0; j < p.events.size(); ++j) {
            const SessionEvent& w = *p.events[j];
            // The counted writes cover `stream` without holes and the offset lies inside it, so
            // one always matches and `k` is a valid index afterwards.
            if (w.kind == Kind::Write && w.result > 0 && p.streamBefore[j] <= offset &&
                offset < p.streamBefore[j] + w.bytes.size()) {
                k = j;
            }
        }
        const SessionEvent& w = *p.events[k];
        // For a write starting at offset 10 and a difference at 12 this is 2, and the expected
        // bytes are shown from the write's third byte on.
        const std::size_t within = offset - p.streamBefore[k];
        throw Failure{ReplayOutcome::End::Differs,
                      com + " differs at " + at(w) + ": host byte offset " +
                          std::to_string(offset) + " (byte " + std::to_string(within) +
                          " of that write): expected " +
                          hexList(std::span(w.bytes).subspan(within)) + ", received " +
                          hexList(bytes.subspan(i))};
    }
}

// Takes everything waiting on the master, and ends only when a read brings nothing. It therefore
// relies on a read that returns instead of blocking when the line is empty.
void Replay::Impl::readHost(Port& p) {
    std::vector<std::uint8_t> buffer(kReadChunk);
    for (;;) {
        const ssize_t n = ::read(p.pty.master, buffer.data(), buffer.size());
        if (n <= 0) return;
        const detail::HostRead got =
            detail::takeHostRead(buffer.data(), static_cast<std::size_t>(n));
        // Counted before the data of the same read is compared, as that comparison may throw.
        if (got.flushedInput) ++p.inputFlushesSinceAnswer;
        if (got.dataLength > 0) {
            hostBytes(
                p, std::span<const std::uint8_t>(buffer.data() + got.dataOffset, got.dataLength));
        }
    }
}

// Gives the reply for the control client, or throws when the request does not fit the recording.
// The next recorded latch is tried first, then a repeat of a refused one, so a retry that is
// itself in the recording uses up its own entry.
std::string Replay::Impl::latchAnswer(Port& p, const detail::LatchRequest& request) {
    readHost(p);  // the host's bytes written before this request count first
    lastProgress = Clock::now();
    const std::string com = "COM" + std::to_string(p.com);
    const std::string asked = "mask " + hex4(request.mask) + " word " + hex4(request.word);
    if (p.latchesDone < p.latches.size()) {
        const SessionEvent& e = *p.latches[p.latchesDone];
        if (e.mask == request.mask && e.word == request.word) {
            // Finds the event's place in the walk by address, because two latch events may have
            // equal contents. The search ends, since each entry of `latches` is also in `events`.
            std::size_t index = 0;
            while (p.events[index] != &e) ++index;
            // A request may not overtake the bytes recorded before it: if the recording has 8
            // bytes first and only 6 came, the order differs.
            if (p.received < p.streamBefore[index]) {
                throw Failure{ReplayOutcome::End::Differs,
                              com + " differs at " + at(e) + ": latch request " + asked +
                                  " came at host byte offset " + std::to_string(p.received) +
                                  ", the recording has it after offset " +
                                  std::to_string(p.streamBefore[index])};
            }
            // Only the count moves here; advance() plays the event on the next pass of the loop.
            ++p.latchesDone;
            if (e.result == 0) {
                p.failedLatch.reset();
                return "OK";
            }
            // Remembered so that the same request sent again gets the same refusal without using
            // up a recorded entry. A later success clears it.
            p.failedLatch = request;
            return "ERR the recorded latch write failed";
        }
    }
    if (p.failedLatch && p.failedLatch->mask == request.mask &&
        p.failedLatch->word == request.word) {
        return "ERR the recorded latch write failed";  // the layer's second chance
    }
    if (p.latchesDone >= p.latches.size()) {
        throw Failure{ReplayOutcome::End::Differs,
                      com + " differs: latch request " + asked +
                          ", the recording has no more latch requests"};
    }
    const SessionEvent& e = *p.latches[p.latchesDone];
    throw Failure{ReplayOutcome::End::Differs, com + " differs at " + at(e) + ": latch request " +
                                                   asked + ", expected mask " + hex4(e.mask) +
                                                   " word " + hex4(e.word)};
}

void Replay::Impl::serveControl(Port& p, int fd) {
    detail::serveControlClient(fd, p.clients, [this, &p](const detail::LatchRequest& request) {
        return latchAnswer(p, request);
    });
}

Replay::Replay(const Session& session, std::string file, const ReplayOptions& options)
    : impl_(new Impl) {
    impl_->file = std::move(file);
    impl_->options = options;
    try {
        impl_->setUp(session);
    } catch (...) {
        // The destructor does not run for an object whose constructor threw, so sockets, terminals
        // and folders are released here.
        impl_->tearDown();
        delete impl_;
        throw;
    }
}

Replay::~Replay() {
    impl_->tearDown();
    delete impl_;
}

const std::string& Replay::busDir() const { return impl_->dir; }

// Each pass first plays what it can on every port, then checks for the end and the timeout, and
// only then sleeps in poll and takes in what the host did. Input read in one pass is thus acted on
// at the start of the next.
ReplayOutcome Replay::run(int stopFd) {
    Impl& m = *impl_;
    std::vector<pollfd> fds;
    try {
        m.lastProgress = Clock::now();
        for (;;) {
            std::optional<Clock::time_point> wake;
            bool all = true;
            for (auto& p : m.ports) {
                const auto due = m.advance(*p);
                if (due && (!wake || *due < *wake)) wake = due;
                all = all && p->done();
            }
            // A session without a present port is green on the first pass.
            if (all) {
                std::size_t events = 0;
                for (const auto& p : m.ports) events += p->events.size();
                return {ReplayOutcome::End::Green,
                        "the session replayed green: " + std::to_string(events) + " events of " +
                            m.file + " on " + std::to_string(m.ports.size()) + " port" +
                            (m.ports.size() == 1 ? "" : "s")};
            }
            const auto now = Clock::now();
            // The timeout caps every wait, a recorded gap's too.
            if (now - m.lastProgress > m.options.timeout) {
                // At least one port is not done here, so the loop always finds one to name; the
                // first in port order is reported.
                for (const auto& p : m.ports) {
                    if (p->done()) continue;
                    char waited[32];
                    std::snprintf(waited, sizeof waited, "%g",
                                  static_cast<double>(m.options.timeout.count()) / 1000.0);
                    throw Failure{ReplayOutcome::End::TimedOut,
                                  std::string("waited ") + waited + " s for " + m.awaited(*p)};
                }
            }
            // Rebuilt on each pass because control clients come and go. The order is the stop
            // descriptor, then for each port its master, its listener and its clients. poll
            // ignores a negative descriptor, so a stopFd of -1 can stay in the list.
            fds.clear();
            fds.push_back({stopFd, POLLIN, 0});
            for (const auto& p : m.ports) {
                fds.push_back({p->pty.master, POLLIN, 0});
                fds.push_back({p->control.fd, POLLIN, 0});
                for (const auto& [fd, partial] : p->clients) fds.push_back({fd, POLLIN, 0});
            }
            // A change of the host's hold wakes no descriptor, so the sleep is never longer than
            // the interval between looks.
            milliseconds timeout = kHoldPoll;
            if (wake) {
                // Rounded up: 2.3 ms left becomes 3, where 2 would wake the loop too early. A due
                // time already past is raised to 0, as a negative timeout makes poll wait without
                // limit.
                timeout = std::min(timeout, std::chrono::ceil<milliseconds>(*wake - now));
                timeout = std::max(timeout, milliseconds{0});
            }
            if (::poll(fds.data(), fds.size(), static_cast<int>(timeout.count())) < 0 &&
                errno != EINTR) {
                throw Failure{ReplayOutcome::End::Failed,
                              std::string("poll: ") + std::strerror(errno)};
            }
            if (stopFd >= 0 && (fds[0].revents & POLLIN)) {
                for (const auto& p : m.ports) {
                    if (p->done()) continue;
                    throw Failure{ReplayOutcome::End::Interrupted,
                                  "interrupted while waiting for " + m.awaited(*p)};
                }
                throw Failure{ReplayOutcome::End::Interrupted, "interrupted"};
            }
            // Reads the results back in the order the list was built, so the two loops must stay
            // in step.
            std::size_t i = 1;
            for (auto& p : m.ports) {
                const short line = fds[i++].revents;
                const short control = fds[i++].revents;
                // The ready clients are noted before anything is accepted or served. Both calls
                // are handed `clients`, and a change in its size would shift `i` onto another
                // port's entries.
                std::vector<int> ready;
                for (std::size_t k = 0; k < p->clients.size(); ++k, ++i) {
                    if (fds[i].revents != 0) ready.push_back(fds[i].fd);
                }
                // The line comes before the control channel, so the host's bytes and flushes are
                // counted before its latch requests are judged.
                if (line & POLLIN) m.readHost(*p);
                if (control & POLLIN) detail::acceptControlClients(p->control.fd, p->clients);
                for (const int fd : ready) m.serveControl(*p, fd);
            }
        }
    } catch (const Failure& failure) {
        return {failure.end, failure.message};
    } catch (const std::exception& e) {
        return {ReplayOutcome::End::Failed, e.what()};
    }
}

}  // namespace kelvra::sim
