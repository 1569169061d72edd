// kelvra-sim: simulated Tessiv loggers on a virtual bus, until SIGINT, SIGTERM or SIGHUP; or the
// logger's side of a recorded session played back (--replay).
#include <fcntl.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "sim/replay.h"
#include "sim/session_file.h"
#include "sim/sim.h"
#include "sim/usbip.h"

namespace {

// Goes to stdout with exit code 0 for --help, and to stderr after the error message with exit code
// 2 for a BadOption. The limits and defaults in it are typed by hand, so a change in parseOptions
// needs one here too: 67108864, for example, is the std::size_t{64} << 20 of --recorded.
constexpr const char* kUsage =
    "usage: kelvra-sim [--bus DIR] [--flash-out FILE] --logger COM [logger options] ...\n"
    "       kelvra-sim --usbip [--usbip-listen ADDR:PORT] [--part PART] [--usb-log FILE]\n"
    "                  [--flash-out FILE] --logger COM [logger options] ...\n"
    "       kelvra-sim --replay FILE [--bus DIR] [--timeout SECONDS]\n"
    "\n"
    "  --bus DIR          bus folder (default: a new temporary folder, removed on exit)\n"
    "  --flash-out FILE   on exit, write the first logger's flash to FILE\n"
    "  --logger COM       add a logger on port COM (1..255); the options after it, up to the\n"
    "                     next --logger, set up this logger:\n"
    "    --vid HEX, --pid HEX       USB identity of its bridge (default 0ccf, de10)\n"
    "    --product TEXT, --no-product\n"
    "    --serial TEXT, --no-serial\n"
    "    --device-id HEX            device id of its application firmware\n"
    "    --paced                    bytes take their wire time, flash work its device time\n"
    "    --bridge-fifo              its bytes reach the host through a model of the USB bridge's\n"
    "                               576-byte receive FIFO, paced at the line speed: a host that\n"
    "                               leaves 4095 bytes unread in the tty loses what follows, as\n"
    "                               through a real bridge (default: the line holds them back)\n"
    "    --flash-size BYTES         flash size (default 524288)\n"
    "    --recorded BYTES           recorded data it holds for a download (default 4096,\n"
    "                               at most 67108864)\n"
    "    --torn                     starts with a torn firmware (an update that was cut off):\n"
    "                               only its bootloader answers until an update completes\n"
    "    --no-torn-model            its application answers after any bootloader session,\n"
    "                               even one cut off after the erase\n"
    "  --usbip            serve the loggers as USB devices over USB/IP instead of a bus folder:\n"
    "                     each behind an emulated CP210x USB-UART bridge, busid 1-1, 1-2, ...\n"
    "                     in logger order; a Linux host attaches one with\n"
    "                     usbip attach -r HOST -b 1-1 (vhci-hcd) and its cp210x driver binds\n"
    "  --usbip-listen ADDR:PORT  with --usbip: the IPv4 address and TCP port to serve on\n"
    "                     (default 127.0.0.1:3240)\n"
    "  --part PART        with --usbip: the bridge chip, cp2103, cp2104 or cp2102n\n"
    "                     (default cp2104)\n"
    "  --usb-log FILE     with --usbip: append every USB request and transfer with its time\n"
    "                     to FILE\n"
    "  --replay FILE      play the logger's side of a session recorded with kelvra --record FILE:\n"
    "                     the recorded ports appear on the bus; the host's bytes and latch\n"
    "                     requests must be the recorded ones, the logger's recorded answers go\n"
    "                     out in their turn. Ends when the host closed the ports after the\n"
    "                     last event (exit 0), or at the first difference (exit 1)\n"
    "  --timeout SECONDS  with --replay: longest wait for the host's next step or a recorded\n"
    "                     gap (default 60)\n"
    "  --help             this text\n"
    "\n"
    "Prints \"export KELVRA_VBUS=<dir>\" and runs until interrupted (a replay: until it ends);\n"
    "with --usbip it prints one \"USB/IP <busid>: ...\" line per logger instead.\n";

// parseOptions fills it; main then picks the mode: a replay file first, then usbip, else the bus
// folder. An empty string stands for "not given". usbipListen and part record that their option
// was given, because a value in usb equal to the default would not show it.
struct Options {
    std::string bus;
    std::string replay;
    std::optional<double> timeoutSeconds;
    std::string flashOut;
    std::vector<kelvra::sim::LoggerConfig> loggers;
    bool help = false;
    bool usbip = false;
    bool usbipListen = false;
    bool part = false;
    kelvra::sim::UsbipOptions usb;
};

// Thrown while parsing and caught in main, which adds the usage text and exits with 2. It does not
// derive from std::exception, so a handler for that type would let it through.
struct BadOption {
    std::string message;
};

// Reads an unsigned number that must fill the whole text: from_chars skips no blanks and takes no
// sign here, so "-1", " 5" and "12x" are refused. Only the upper bound is checked; a caller that
// cannot use 0 tests for it.
template <typename T>
T parseNumber(std::string_view option, std::string_view text, int base, T max) {
    // from_chars knows no prefix: in "0x0ccf" it would read the 0 and stop at the x. A bare "0x"
    // becomes empty and is refused below.
    if (base == 16 && (text.starts_with("0x") || text.starts_with("0X"))) text.remove_prefix(2);
    unsigned long long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // Compared at full width, before the cast: 70000 as a port is refused, where a cast to 16 bits
    // would have made it 4464. A number too large for unsigned long long is reported in ec.
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size() ||
        value > static_cast<unsigned long long>(max)) {
        throw BadOption{std::string(option) + ": not a valid value: '" + std::string(text) + "'"};
    }
    return static_cast<T>(value);
}

// "ADDR:PORT" of --usbip-listen.
void parseListen(const std::string& text, kelvra::sim::UsbipOptions& options) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0)
        throw BadOption{"--usbip-listen: not ADDR:PORT: '" + text + "'"};
    options.host = text.substr(0, colon);
    options.port = parseNumber<std::uint16_t>("--usbip-listen",
                                              std::string_view(text).substr(colon + 1), 10, 0xFFFF);
}

// One pass from left to right, then the checks between options. A repeated option overwrites its
// earlier value, except that --logger adds another logger. --help does not end the pass, so a
// wrong option beside it still throws.
Options parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        // Moves i on, so the loop does not take the value for an option. The next argument is
        // taken whatever it looks like, even with leading dashes.
        const auto value = [&]() -> std::string_view {
            if (i + 1 >= argc) throw BadOption{std::string(option) + " needs a value"};
            return argv[++i];
        };
        // The logger that the options now apply to, the last one added. Fetched anew for each use,
        // since a later push_back can move the elements and leave an old reference dangling.
        // Options with a value call value() first, so a missing value is reported before a missing
        // --logger.
        const auto current = [&]() -> kelvra::sim::LoggerConfig& {
            if (options.loggers.empty()) {
                throw BadOption{std::string(option) + " must follow a --logger"};
            }
            return options.loggers.back();
        };
        if (option == "--help" || option == "-h") {
            options.help = true;
        } else if (option == "--bus") {
            options.bus = value();
        } else if (option == "--replay") {
            options.replay = value();
            // An empty name means "no replay" to the checks below and to main, so it must not get
            // past here.
            if (options.replay.empty()) throw BadOption{"--replay needs a file"};
        } else if (option == "--timeout") {
            const std::string text(value());
            char* end = nullptr;
            const double seconds = std::strtod(text.c_str(), &end);
            // Written as !(seconds > 0) to refuse NaN as well, which strtod reads from "nan" and
            // which fails every ordered comparison. "inf" is stopped by the upper limit.
            if (text.empty() || end != text.c_str() + text.size() || !(seconds > 0) ||
                seconds > 86400) {
                throw BadOption{"--timeout: not a number of seconds (above 0, at most 86400): '" +
                                text + "'"};
            }
            options.timeoutSeconds = seconds;
        } else if (option == "--usbip") {
            options.usbip = true;
        } else if (option == "--usbip-listen") {
            parseListen(std::string(value()), options.usb);
            options.usbipListen = true;
        } else if (option == "--part") {
            const auto v = value();
            const auto part = kelvra::sim::parseBridgePart(v);
            if (!part)
                throw BadOption{"--part: not cp2103, cp2104 or cp2102n: '" + std::string(v) + "'"};
            options.usb.part = *part;
            options.part = true;
        } else if (option == "--usb-log") {
            options.usb.logFile = value();
            // The check after the loop takes an empty name for "no --usb-log", so an empty
            // argument is refused at once.
            if (options.usb.logFile.empty()) throw BadOption{"--usb-log needs a file"};
        } else if (option == "--flash-out") {
            options.flashOut = value();
        } else if (option == "--logger") {
            kelvra::sim::LoggerConfig config;
            config.com = parseNumber<int>(option, value(), 10, kelvra::kHighestCom);
            // parseNumber has already refused negative and too large numbers, so only 0 is left to
            // catch.
            if (config.com < 1)
                throw BadOption{"--logger: COM number must be 1.." +
                                std::to_string(kelvra::kHighestCom)};
            for (const auto& other : options.loggers) {
                if (other.com == config.com)
                    throw BadOption{"--logger: COM" + std::to_string(config.com) + " given twice"};
            }
            // Added with its defaults; the options that follow change this copy in the vector
            // through current().
            options.loggers.push_back(config);
        } else if (option == "--vid") {
            const auto v = value();
            current().usb.vid = parseNumber<std::uint16_t>(option, v, 16, 0xFFFF);
        } else if (option == "--pid") {
            const auto v = value();
            current().usb.pid = parseNumber<std::uint16_t>(option, v, 16, 0xFFFF);
        } else if (option == "--product") {
            const auto v = value();
            // --product "" stores an empty text, while --no-product leaves no value at all. Of the
            // two, the one given last counts.
            current().usb.product = std::string(v);
        } else if (option == "--no-product") {
            current().usb.product.reset();
        } else if (option == "--serial") {
            const auto v = value();
            current().usb.serial = std::string(v);
        } else if (option == "--no-serial") {
            current().usb.serial.reset();
        } else if (option == "--device-id") {
            const auto v = value();
            current().deviceId = parseNumber<std::uint32_t>(option, v, 16, 0xFFFFFFFF);
        } else if (option == "--paced") {
            current().paced = true;
        } else if (option == "--bridge-fifo") {
            current().bridgeFifo = true;
        } else if (option == "--torn") {
            current().startTorn = true;
        } else if (option == "--no-torn-model") {
            current().tornFirmware = false;
        } else if (option == "--recorded") {
            // Held in memory, as kelvra --sim-recorded holds it: more than a real one never fits.
            const auto v = value();
            current().recordedBytes =
                parseNumber<std::size_t>(option, v, 10, std::size_t{64} << 20);
        } else if (option == "--flash-size") {
            const auto v = value();
            // The limit is 16777216 bytes (1 << 24). 0 passes parseNumber and is refused on the
            // next line.
            current().flashSize = parseNumber<std::size_t>(option, v, 10, std::size_t{1} << 24);
            if (current().flashSize == 0) throw BadOption{"--flash-size must be above 0"};
        } else {
            throw BadOption{"unknown option: " + std::string(option)};
        }
    }
    // Checked after the loop because the order is free: "--part cp2103 --usbip" is as good as the
    // reverse.
    if (!options.usbip && (options.usbipListen || options.part || !options.usb.logFile.empty()))
        throw BadOption{"--usbip-listen, --part and --usb-log go with --usbip"};
    // main looks at replay before usbip, so without this check a replay file would win and --usbip
    // would be dropped without a word.
    if (options.usbip && (!options.replay.empty() || !options.bus.empty()))
        throw BadOption{"--usbip serves USB devices: it takes no --replay or --bus"};
    // --bus stays allowed with a replay, which passes it on as its own folder.
    if (!options.replay.empty()) {
        if (!options.loggers.empty() || !options.flashOut.empty())
            throw BadOption{"--replay plays a recording: it takes no --logger or --flash-out"};
    } else if (options.timeoutSeconds) {
        throw BadOption{"--timeout goes with --replay"};
    }
    // --help is exempt, so that it works alone.
    if (!options.help && options.loggers.empty() && options.replay.empty())
        throw BadOption{"no --logger given"};
    return options;
}

// The length of the UTF-8 sequence of a printable character at `at`, or 0 when the bytes there
// are none (or a control character).
std::size_t utf8Length(const std::string& text, std::size_t at) {
    // Through unsigned char, because plain char may be signed: 0xC3 would then be negative and
    // fail the range tests.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    const std::size_t length = lead >= 0xF0 && lead <= 0xF4   ? 4
                               : lead >= 0xE0                 ? 3
                               : lead >= 0xC2 && lead <= 0xDF ? 2
                                                              : 0;
    // Must come before the loop, which reads up to at + length - 1: a text that ends in a lone
    // 0xC3 yields 0 here. ASCII bytes yield 0 as well, so callers handle everything below 0x80
    // themselves.
    if (length == 0 || at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i)
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
    if (lead == 0xC2 && byte(at + 1) < 0xA0) return 0;  // U+0080 to U+009F: controls (CSI, ...)
    return length;
}

// An argument as a shell reads it back, and safe to print: plain words as they are, other text
// in single quotes, and text with control characters (a newline would end the printed line and
// start a command of its own; an escape sequence would reach the terminal) or bytes that are not
// UTF-8 in the $'...' form, with those bytes escaped.
std::string shellWord(const std::string& arg) {
    // Only characters without a meaning to the shell are listed; a blank, quote, dollar sign or
    // asterisk leads to quoting. An empty argument must be quoted too, as '', or it would vanish
    // from the command.
    const bool plain =
        !arg.empty() && arg.find_first_not_of(
                            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ"
                            "KLMNOPQRSTUVWXYZ0123456789-_=./:,+@%") == std::string::npos;
    if (plain) return arg;
    bool printable = true;
    for (std::size_t i = 0; i < arg.size() && printable;) {
        const unsigned char c = static_cast<unsigned char>(arg[i]);
        const std::size_t n = c < 0x80 ? 1 : utf8Length(arg, i);
        // When utf8Length gives 0, i stands still, but printable is then false and ends the loop.
        printable = n > 0 && c >= 0x20 && c != 0x7F;
        i += n;
    }
    if (printable) {
        std::string quoted = "'";
        // Inside single quotes only the quote itself is special: close, add an escaped quote, open
        // again. it's becomes 'it'\''s'.
        for (const char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return quoted + "'";
    }
    // In this form the shell reads backslash escapes, so a, newline, b becomes $'a\nb' and stays
    // on one line.
    std::string quoted = "$'";
    for (std::size_t i = 0; i < arg.size();) {
        const unsigned char c = static_cast<unsigned char>(arg[i]);
        const std::size_t n = c < 0x80 ? 1 : utf8Length(arg, i);
        // Must come before the test for c >= 0x7F, which would escape the bytes of a valid
        // character one by one.
        if (n > 1) {
            quoted += arg.substr(i, n);
        } else if (c == '\'' || c == '\\') {
            // Unlike in plain single quotes, a backslash has a meaning here and needs one of its
            // own.
            quoted += std::string("\\") + static_cast<char>(c);
        } else if (c == '\n') {
            quoted += "\\n";
        } else if (c == '\t') {
            quoted += "\\t";
        } else if (c < 0x20 || c >= 0x7F) {
            char escaped[8];
            // Always two digits: byte 0x01 before a "2" gives \x012, where a single digit would
            // give \x12, a different byte. With the terminator that is 5 bytes of the 8.
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            quoted += escaped;
        } else {
            quoted += static_cast<char>(c);
        }
        // A byte that starts no valid sequence has n == 0 and was escaped alone; without the step
        // of one the loop would never end.
        i += n == 0 ? 1 : n;
    }
    return quoted + "'";
}

// --replay: exit 0 when the session replayed green, 1 when the host differed or stopped, 2 for a
// file that is no session, 130 when interrupted.
int replay(const Options& options, const sigset_t& signals) {
    kelvra::sim::SessionError error;
    const auto session = kelvra::sim::readSessionFile(options.replay, error);
    if (!session) {
        std::cerr << "kelvra-sim: " << options.replay;
        // The line is named only when the error carries one, that is, a number above 0.
        if (error.line > 0) std::cerr << " line " << error.line;
        std::cerr << ": " << error.message << "\n";
        return 2;
    }
    kelvra::sim::ReplayOptions replayOptions;
    replayOptions.bus = options.bus;
    // Fractions of a millisecond are cut off: 1.5 s gives 1500 ms. The limit of 86400 s in
    // parseOptions keeps the cast in range. Without --timeout the default in ReplayOptions stands.
    if (options.timeoutSeconds)
        replayOptions.timeout =
            std::chrono::milliseconds(static_cast<long long>(*options.timeoutSeconds * 1000));
    // Turns the stop signals into a readable descriptor for run(). This relies on main having
    // blocked them: an unblocked SIGINT would take its default action and end the process.
    const int stop = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
    try {
        kelvra::sim::Replay play(*session, options.replay, replayOptions);
        // Printed before run(), because the host needs the folder to take part, and flushed by
        // endl, because output to a pipe would otherwise sit in the buffer.
        std::cout << "export KELVRA_VBUS=" << play.busDir() << std::endl;
        std::string command = "kelvra";
        for (const auto& arg : kelvra::sim::hostArguments(session->args))
            command += " " + shellWord(arg);
        // The # makes this line a comment to a shell that evaluates the output. That holds only
        // while it stays one line, which is why the file name goes through shellWord like the
        // arguments.
        std::cout << "# replaying " << shellWord(options.replay) << "; the host runs: " << command
                  << std::endl;
        const auto outcome = play.run(stop);
        using End = kelvra::sim::ReplayOutcome::End;
        if (outcome.end == End::Green) {
            std::cout << "kelvra-sim: " << outcome.message << std::endl;
            return 0;
        }
        std::cerr << "kelvra-sim: " << outcome.message << "\n";
        // 130 is 128 + 2, the code shells report for a program ended by SIGINT.
        return outcome.end == End::Interrupted ? 130 : 1;
    } catch (const std::exception& e) {
        std::cerr << "kelvra-sim: " << e.what() << "\n";
        return 1;
    }
}

// Replaces the file at path with the raw flash bytes.
void writeFlash(const std::string& path, const std::vector<std::uint8_t>& flash) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(flash.data()),
              static_cast<std::streamsize>(flash.size()));
    // Streams do not throw by default, but a failed open leaves the stream in its failed state, so
    // this test catches that as well as a failed write. The exception reaches the handlers in
    // main, which exit with 1.
    if (!out) throw std::runtime_error("cannot write " + path);
}

// --usbip: the loggers as USB devices until a stop signal.
int serveUsbip(const Options& options, const sigset_t& signals) {
    const kelvra::sim::UsbipOptions& usb = options.usb;
    kelvra::sim::UsbipServer server(options.loggers, usb);
    for (std::size_t i = 0; i < options.loggers.size(); ++i) {
        const auto& config = options.loggers[i];
        char ids[16];
        std::snprintf(ids, sizeof ids, "%04x:%04x", config.usb.vid, config.usb.pid);
        // The port comes from the server, not from the options: --usbip-listen also accepts 0,
        // with which TCP leaves the choice to the system.
        std::cout << "USB/IP " << kelvra::sim::UsbipServer::busid(i) << ": logger COM" << config.com
                  << " (" << ids << ", " << kelvra::sim::bridgePartName(usb.part)
                  << ") listening on " << usb.host << ":" << server.port() << "\n";
    }
    // The lines above end in a plain newline; without this flush a reader on a pipe would see none
    // of them during the wait.
    std::cout << std::flush;
    int received = 0;
    // Needs the signals blocked, as main has done. Which of them arrived makes no difference to
    // the exit code.
    sigwait(&signals, &received);
    // Logger 0 is the first --logger; parseOptions has made sure there is one. The flash is read
    // while the server still exists.
    if (!options.flashOut.empty()) writeFlash(options.flashOut, server.logger(0).flash());
    return 0;
}

// A standard descriptor the simulator was started without (`>&-`) gets /dev/null: else the first
// pseudo-terminal it opens takes the number, and the printed lines reach the logger's line as if
// the logger had sent them.
void keepStandardStreamsOpen() {
    // Ascending order matters: open returns the lowest free number, and those below fd are already
    // filled, so a closed 1 gets exactly 1.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int null = open("/dev/null", O_RDWR);
        // Should /dev/null land on another number, the spare descriptor is closed again.
        if (null != fd && null >= 0) close(null);
    }
}

}  // namespace

// The order of steps counts: standard streams before anything opens a descriptor, the signal mask
// before a mode starts threads, then one of the three modes. Exit codes are 0 for success, 1 for a
// failure while running, 2 for bad options or an unreadable session, 130 for an interrupted
// replay.
int main(int argc, char** argv) {
    keepStandardStreamsOpen();
    Options options;
    try {
        options = parseOptions(argc, argv);
    } catch (const BadOption& bad) {
        std::cerr << "kelvra-sim: " << bad.message << "\n" << kUsage;
        return 2;
    }
    if (options.help) {
        std::cout << kUsage;
        return 0;
    }

    // The signals are taken by sigwait below, on this thread; the logger threads inherit the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // A closed terminal ends the bus as cleanly as Ctrl-C (its folder goes with it), unless the
    // simulator was started to outlive it (nohup): a blocked signal would be taken even then.
    struct sigaction hangup {};
    // With a null new action sigaction only reads the present one and changes nothing.
    if (sigaction(SIGHUP, nullptr, &hangup) == 0 && hangup.sa_handler != SIG_IGN)
        sigaddset(&signals, SIGHUP);
    // Must stay ahead of creating Replay, UsbipServer or VirtualBus. A thread started earlier
    // would lack the mask and could take SIGINT with its default action, ending the process before
    // the flash is written and the destructors run.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    if (!options.replay.empty()) {
        // A reader of our output that went away must not end the bus under the host.
        signal(SIGPIPE, SIG_IGN);
        return replay(options, signals);
    }

    if (options.usbip) {
        // A write to a connection or pipe whose other end has closed then fails with EPIPE instead
        // of killing the process.
        signal(SIGPIPE, SIG_IGN);
        try {
            return serveUsbip(options, signals);
        } catch (const std::exception& e) {
            std::cerr << "kelvra-sim: " << e.what() << "\n";
            return 1;
        }
    }

    try {
        // Lives inside the try block, so its destructor runs both after a stop signal and after an
        // exception caught below.
        kelvra::sim::VirtualBus bus(options.bus);
        std::vector<kelvra::sim::Logger*> loggers;
        for (const auto& config : options.loggers) loggers.push_back(&bus.addLogger(config));
        // Printed once all loggers are added, so a script that waits for this line can use every
        // port at once.
        std::cout << "export KELVRA_VBUS=" << bus.dir() << std::endl;

        int received = 0;
        sigwait(&signals, &received);

        // front() is the first --logger, which parseOptions guarantees outside a replay. The bus
        // still exists here; a failed write turns the exit code into 1.
        if (!options.flashOut.empty()) writeFlash(options.flashOut, loggers.front()->flash());
    } catch (const std::exception& e) {
        std::cerr << "kelvra-sim: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
