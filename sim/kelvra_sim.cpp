// kelvra-sim: simulated Tessiv loggers on a virtual bus, until SIGINT or SIGTERM.
#include <signal.h>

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

#include "sim/sim.h"

namespace {

constexpr const char* kUsage =
    "usage: kelvra-sim [--bus DIR] [--flash-out FILE] --logger COM [logger options] ...\n"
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
    "  --help             this text\n"
    "\n"
    "Prints \"export KELVRA_VBUS=<dir>\" and runs until interrupted.\n";

struct Options {
    std::string bus;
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
    if (!options.help && options.loggers.empty()) throw BadOption{"no --logger given"};
    return options;
}

}  // namespace

int main(int argc, char** argv) {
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
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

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
