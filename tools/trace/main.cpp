// kelvra-trace: prints the communication trace of the device libraries as it arrives.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/hostos/trace_receiver.h"
#include "platform/system.h"
#include "tools/trace/record.h"

namespace {

constexpr std::chrono::milliseconds kStopCheck{200};  // how often Ctrl-C is looked at
// The exit codes differ so that a calling script can tell a bad command line (2) from a socket
// already taken by another monitor (3) and from other failures to open it (1); a stop by signal
// returns 0.
constexpr int kExitUsage = 2;
constexpr int kExitOtherMonitor = 3;
constexpr int kExitFailed = 1;

// Written by the signal handler and read by the main loop: volatile sig_atomic_t is a type the
// language lets a handler set safely.
volatile std::sig_atomic_t g_stop = 0;

// Only sets the flag, since printing or freeing memory is not allowed in a signal handler; the
// main loop does the rest.
void onSignal(int) { g_stop = 1; }

void printHelp(const std::string& defaultPath) {
    std::printf(
        "Usage: kelvra-trace [--socket PATH]\n"
        "\n"
        "Receives the communication trace of the Kelvra device libraries (VxKelvraCom,\n"
        "KelvraUpdate) and prints each line as \"<local time> <source> <line>\" until Ctrl-C.\n"
        "\n"
        "Tracing is switched on when a program loads the libraries and an (empty) file named\n"
        "Tracelight lies beside that program, e.g.  touch \"$(dirname \"$(command -v "
        "kelvra)\")/Tracelight\".\n"
        "It is decided once, when the libraries are loaded.\n"
        "\n"
        "Options:\n"
        "  --socket PATH  datagram socket to bind (default: %s)\n"
        "  --help         this text\n",
        defaultPath.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    std::string path = kelvra::platform::traceAddress();
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            printHelp(path);
            return 0;
        }
        // The value must follow as its own argument: a trailing --socket without one falls to the
        // branch below and ends with the usage code. If the option is repeated, the last path
        // wins.
        if (arg == "--socket" && i + 1 < argc) {
            path = argv[++i];
        } else {
            std::fprintf(stderr, "kelvra-trace: unknown option '%s' (see --help)\n", argv[i]);
            return kExitUsage;
        }
    }

    kelvra::hostos::TraceReceiver receiver;
    switch (receiver.open(path)) {
        case kelvra::hostos::TraceReceiver::Opened::Ok:
            break;
        case kelvra::hostos::TraceReceiver::Opened::OtherMonitorLive:
            std::fprintf(stderr,
                         "kelvra-trace: another trace monitor is already listening on %s; stop it "
                         "first\n",
                         path.c_str());
            return kExitOtherMonitor;
        case kelvra::hostos::TraceReceiver::Opened::Failed:
            std::fprintf(stderr, "kelvra-trace: %s\n", receiver.error().c_str());
            return kExitFailed;
    }

    // Until here a signal ends the process by its default action; from here on it ends the loop,
    // so main returns normally and the receiver is destroyed.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    // Notices go to stderr, so that stdout carries trace lines alone and can be piped or saved.
    std::fprintf(stderr, "kelvra-trace: listening on %s (Ctrl-C to stop)\n", path.c_str());

    while (g_stop == 0) {
        // The timeout brings an idle loop back to the test of g_stop.
        auto datagram = receiver.receive(kStopCheck);
        // Empty the socket's short queue before writing anything out: senders wait while it is
        // full.
        while (datagram) {
            if (const auto record = kelvra::trace::DecodeRecord(*datagram)) {
                std::printf("%s\n", kelvra::trace::FormatRecord(*record).c_str());
            } else {
                std::fprintf(stderr, "kelvra-trace: ignored a datagram of %zu bytes\n",
                             datagram->size());
            }
            // A zero wait takes only what is already queued; an empty result ends the burst.
            datagram = receiver.receive(std::chrono::milliseconds{0});
        }
        // Once per burst, not per line: three queued datagrams give three printf calls and one
        // flush here. Without it, lines sent to a pipe or file would sit in the stdio buffer.
        std::fflush(stdout);
    }
    return 0;
}
