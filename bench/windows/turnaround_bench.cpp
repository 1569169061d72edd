// Where one exchange's turnaround goes on the Windows serial path under Wine, piece by piece: the
// calls the serial layer makes around each frame (the message pump, ClearCommError before a
// write, SetCommTimeouts when a read's step changes), how long a read that waits for its first
// byte really waits, and whole one-byte exchanges with a peer that answers each byte after a
// fixed delay (bench/windows/echo-peer), through the serial layer and through the bare calls.
//
// Usage: windows_turnaround_bench <COM number> <peer delay ms> [rounds]
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "platform/serial.h"
#include "platform/system.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double average(int rounds, const std::function<void()>& step) {
    const auto t0 = Clock::now();
    for (int i = 0; i < rounds; ++i) step();
    return msSince(t0) / rounds;
}

COMMTIMEOUTS waking(DWORD stepMs) {
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = MAXDWORD;
    t.ReadTotalTimeoutMultiplier = MAXDWORD;
    t.ReadTotalTimeoutConstant = stepMs;
    t.WriteTotalTimeoutConstant = 1000;
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: windows_turnaround_bench <COM number> <peer delay ms> [rounds]\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const double peerMs = std::atof(argv[2]);
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 200;

    kelvra::platform::LineSettings settings;
    settings.baud = 115200;
    kelvra::platform::SerialHandle handle = kelvra::platform::kInvalidHandle;
    if (kelvra::platform::serialOpen(port, settings, handle) != 0) {
        std::fprintf(stderr, "cannot open COM%d\n", port);
        return 1;
    }
    const HANDLE h = reinterpret_cast<HANDLE>(handle);
    std::uint8_t byte = 0x55;
    DWORD n = 0;

    // Whether the layer counts this console thread as one with a window (it then pumps inside
    // every wait), and what one pump costs.
    const bool pumps = kelvra::platform::hasMessagePump();
    const double pump = average(rounds, [] { kelvra::platform::pumpMessages(); });
    const double clear = average(rounds, [&] {
        DWORD errors = 0;
        COMSTAT stat{};
        ::ClearCommError(h, &errors, &stat);
    });
    COMMTIMEOUTS t = waking(10);
    const double setTimeouts = average(rounds, [&] { ::SetCommTimeouts(h, &t); });
    ::SetCommTimeouts(h, &t);
    const double idleRead10 = average(20, [&] { ::ReadFile(h, &byte, 1, &n, nullptr); });
    COMMTIMEOUTS t1 = waking(1);
    ::SetCommTimeouts(h, &t1);
    const double idleRead1 = average(50, [&] { ::ReadFile(h, &byte, 1, &n, nullptr); });

    ::SetCommTimeouts(h, &t);
    const double bare = average(rounds, [&] {
        ::WriteFile(h, &byte, 1, &n, nullptr);
        for (DWORD got = 0; got == 0;) ::ReadFile(h, &byte, 1, &got, nullptr);
    });
    const double layer = average(rounds, [&] {
        kelvra::platform::serialWrite(handle, &byte, 1, true);
        kelvra::platform::serialRead(handle, 1000, &byte, 1, 10);
    });
    kelvra::platform::serialClose(handle);

    std::printf("has_message_pump=%d\n", pumps ? 1 : 0);
    std::printf("pump_ms=%.3f\n", pump);
    std::printf("clear_comm_error_ms=%.3f\n", clear);
    std::printf("set_comm_timeouts_ms=%.3f\n", setTimeouts);
    std::printf("idle_read_step10_ms=%.3f\n", idleRead10);
    std::printf("idle_read_step1_ms=%.3f\n", idleRead1);
    std::printf("exchange_bare_over_peer_ms=%.3f\n", bare - peerMs);
    std::printf("exchange_layer_over_peer_ms=%.3f\n", layer - peerMs);
    return 0;
}
