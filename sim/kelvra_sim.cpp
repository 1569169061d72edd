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
#include <string>
#include <string_view>
#include <vector>

#include "sim/replay.h"
#include "sim/session_file.h"
#include "sim/sim.h"

namespace {

constexpr const char* kUsage =
    "usage: kelvra-sim [--bus DIR] [--flash-out FILE] --logger COM [logger options] ...\n"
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
    "    --flash-size BYTES         flash size (default 524288)\n"
    "    --torn                     starts with a torn firmware (an update that was cut off):\n"
    "                               only its bootloader answers until an update completes\n"
    "    --no-torn-model            its application answers after any bootloader session,\n"
    "                               even one cut off after the erase\n"
    "  --replay FILE      play the logger's side of a session recorded with kelvra --record FILE:\n"
    "                     the recorded ports appear on the bus; the host's bytes and latch\n"
    "                     requests must be the recorded ones, the logger's recorded answers go\n"
    "                     out in their turn. Ends when the host closed the ports after the\n"
    "                     last event (exit 0), or at the first difference (exit 1)\n"
    "  --timeout SECONDS  with --replay: longest wait for the host's next step or a recorded\n"
    "                     gap (default 60)\n"
    "  --help             this text\n"
    "\n"
    "Prints \"export KELVRA_VBUS=<dir>\" and runs until interrupted (a replay: until it ends).\n";

struct Options {
    std::string bus;
    std::string replay;
    std::optional<double> timeoutSeconds;
    std::string flashOut;
    std::vector<kelvra::sim::LoggerConfig> loggers;
    bool help = false;
};

struct BadOption {
    std::string message;
};

template <typename T>
T parseNumber(std::string_view option, std::string_view text, int base, T max) {
    if (base == 16 && (text.starts_with("0x") || text.starts_with("0X"))) text.remove_prefix(2);
    unsigned long long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size() ||
        value > static_cast<unsigned long long>(max)) {
        throw BadOption{std::string(option) + ": not a valid value: '" + std::string(text) + "'"};
    }
    return static_cast<T>(value);
}

Options parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        const auto value = [&]() -> std::string_view {
            if (i + 1 >= argc) throw BadOption{std::string(option) + " needs a value"};
            return argv[++i];
        };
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
            if (options.replay.empty()) throw BadOption{"--replay needs a file"};
        } else if (option == "--timeout") {
            const std::string text(value());
            char* end = nullptr;
            const double seconds = std::strtod(text.c_str(), &end);
            if (text.empty() || end != text.c_str() + text.size() || !(seconds > 0) ||
                seconds > 86400) {
                throw BadOption{"--timeout: not a number of seconds (above 0, at most 86400): '" +
                                text + "'"};
            }
            options.timeoutSeconds = seconds;
        } else if (option == "--flash-out") {
            options.flashOut = value();
        } else if (option == "--logger") {
            kelvra::sim::LoggerConfig config;
            config.com = parseNumber<int>(option, value(), 10, kelvra::kHighestCom);
            if (config.com < 1)
                throw BadOption{"--logger: COM number must be 1.." +
                                std::to_string(kelvra::kHighestCom)};
            for (const auto& other : options.loggers) {
                if (other.com == config.com)
                    throw BadOption{"--logger: COM" + std::to_string(config.com) + " given twice"};
            }
            options.loggers.push_back(config);
        } else if (option == "--vid") {
            const auto v = value();
            current().usb.vid = parseNumber<std::uint16_t>(option, v, 16, 0xFFFF);
        } else if (option == "--pid") {
            const auto v = value();
            current().usb.pid = parseNumber<std::uint16_t>(option, v, 16, 0xFFFF);
        } else if (option == "--product") {
            const auto v = value();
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
        } else if (option == "--torn") {
            current().startTorn = true;
        } else if (option == "--no-torn-model") {
            current().tornFirmware = false;
        } else if (option == "--flash-size") {
            const auto v = value();
            current().flashSize = parseNumber<std::size_t>(option, v, 10, std::size_t{1} << 24);
            if (current().flashSize == 0) throw BadOption{"--flash-size must be above 0"};
        } else {
            throw BadOption{"unknown option: " + std::string(option)};
        }
    }
    if (!options.replay.empty()) {
        if (!options.loggers.empty() || !options.flashOut.empty())
            throw BadOption{"--replay plays a recording: it takes no --logger or --flash-out"};
    } else if (options.timeoutSeconds) {
        throw BadOption{"--timeout goes with --replay"};
    }
    if (!options.help && options.loggers.empty() && options.replay.empty())
        throw BadOption{"no --logger given"};
    return options;
}

// The length of the UTF-8 sequence of a printable character at `at`, or 0 when the bytes there
// are none (or a control character).
std::size_t utf8Length(const std::string& text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    const std::size_t length = lead >= 0xF0 && lead <= 0xF4   ? 4
                               : lead >= 0xE0                 ? 3
                               : lead >= 0xC2 && lead <= 0xDF ? 2
                                                              : 0;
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
    const bool plain =
        !arg.empty() && arg.find_first_not_of(
                            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ"
                            "KLMNOPQRSTUVWXYZ0123456789-_=./:,+@%") == std::string::npos;
    if (plain) return arg;
    bool printable = true;
    for (std::size_t i = 0; i < arg.size() && printable;) {
        const unsigned char c = static_cast<unsigned char>(arg[i]);
        const std::size_t n = c < 0x80 ? 1 : utf8Length(arg, i);
        printable = n > 0 && c >= 0x20 && c != 0x7F;
        i += n;
    }
    if (printable) {
        std::string quoted = "'";
        for (const char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return quoted + "'";
    }
    std::string quoted = "$'";
    for (std::size_t i = 0; i < arg.size();) {
        const unsigned char c = static_cast<unsigned char>(arg[i]);
        const std::size_t n = c < 0x80 ? 1 : utf8Length(arg, i);
        if (n > 1) {
            quoted += arg.substr(i, n);
        } else if (c == '\'' || c == '\\') {
            quoted += std::string("\\") + static_cast<char>(c);
        } else if (c == '\n') {
            quoted += "\\n";
        } else if (c == '\t') {
            quoted += "\\t";
        } else if (c < 0x20 || c >= 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            quoted += escaped;
        } else {
            quoted += static_cast<char>(c);
        }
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
        if (error.line > 0) std::cerr << " line " << error.line;
        std::cerr << ": " << error.message << "\n";
        return 2;
    }
    kelvra::sim::ReplayOptions replayOptions;
    replayOptions.bus = options.bus;
    if (options.timeoutSeconds)
        replayOptions.timeout =
            std::chrono::milliseconds(static_cast<long long>(*options.timeoutSeconds * 1000));
    const int stop = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
    try {
        kelvra::sim::Replay play(*session, options.replay, replayOptions);
        std::cout << "export KELVRA_VBUS=" << play.busDir() << std::endl;
        std::string command = "kelvra";
        for (const auto& arg : kelvra::sim::hostArguments(session->args))
            command += " " + shellWord(arg);
        std::cout << "# replaying " << shellWord(options.replay) << "; the host runs: " << command
                  << std::endl;
        const auto outcome = play.run(stop);
        using End = kelvra::sim::ReplayOutcome::End;
        if (outcome.end == End::Green) {
            std::cout << "kelvra-sim: " << outcome.message << std::endl;
            return 0;
        }
        std::cerr << "kelvra-sim: " << outcome.message << "\n";
        return outcome.end == End::Interrupted ? 130 : 1;
    } catch (const std::exception& e) {
        std::cerr << "kelvra-sim: " << e.what() << "\n";
        return 1;
    }
}

// A standard descriptor the simulator was started without (`>&-`) gets /dev/null: else the first
// pseudo-terminal it opens takes the number, and the printed lines reach the logger's line as if
// the logger had sent them.
void keepStandardStreamsOpen() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int null = open("/dev/null", O_RDWR);
        if (null != fd && null >= 0) close(null);
    }
}

}  // namespace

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
    if (sigaction(SIGHUP, nullptr, &hangup) == 0 && hangup.sa_handler != SIG_IGN)
        sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    if (!options.replay.empty()) {
        // A reader of our output that went away must not end the bus under the host.
        signal(SIGPIPE, SIG_IGN);
        return replay(options, signals);
    }

    try {
        kelvra::sim::VirtualBus bus(options.bus);
        std::vector<kelvra::sim::Logger*> loggers;
        for (const auto& config : options.loggers) loggers.push_back(&bus.addLogger(config));
        std::cout << "export KELVRA_VBUS=" << bus.dir() << std::endl;

        int received = 0;
        sigwait(&signals, &received);

        if (!options.flashOut.empty()) {
            const auto flash = loggers.front()->flash();
            std::ofstream out(options.flashOut, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(flash.data()),
                      static_cast<std::streamsize>(flash.size()));
            if (!out) {
                std::cerr << "kelvra-sim: cannot write " << options.flashOut << "\n";
                return 1;
            }
        }
    } catch (const std::exception& e) {
        std::cerr << "kelvra-sim: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
