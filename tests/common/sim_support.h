// Link tests against the simulated logger: a bus with one logger, the bytes it received, and a
// link library stand-in that counts calls and can fail flushes while passing everything else on.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "devicelink/link_ops.h"
#include "sim/sim.h"
#include "tests/common/support.h"

namespace kelvra::test {

inline constexpr int kLoggerPort = 4;

// Everything the host sent to the logger, in order.
inline Bytes hostBytes(const sim::Logger& logger) {
    Bytes all;
    for (const auto& entry : logger.transcript()) {
        if (entry.kind == sim::TranscriptEntry::Kind::HostToDevice) {
            all.insert(all.end(), entry.bytes.begin(), entry.bytes.end());
        }
    }
    return all;
}

// Host bytes once the line has been quiet for a moment (nothing more is on its way).
inline Bytes settledHostBytes(const sim::Logger& logger) {
    Bytes previous = hostBytes(logger);
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        Bytes now = hostBytes(logger);
        if (now == previous) return now;
        previous = std::move(now);
    }
}

struct LinkCounters {
    std::atomic<int> opens{0};
    std::atomic<int> closes{0};
    std::atomic<int> flushes{0};
    std::atomic<bool> failFlush{false};
    std::vector<int> flushSelectors;  // written from the test's thread only
    // Link calls in order, from the test's thread only: "flush <selector>" or "write <count>",
    // with the time each was made.
    std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> calls;
};

inline LinkCounters& counters() {
    static LinkCounters instance;
    return instance;
}

inline const link::LinkOps& countingLinkOps() {
    static const link::LinkOps ops{
        [](int port, unsigned int rx, unsigned int tx, unsigned int baud, unsigned int* handle) {
            counters().opens++;
            return link::RealLinkOps().open(port, rx, tx, baud, handle);
        },
        [](unsigned int handle, int selector) {
            counters().flushes++;
            counters().flushSelectors.push_back(selector);
            counters().calls.emplace_back("flush " + std::to_string(selector),
                                          std::chrono::steady_clock::now());
            if (counters().failFlush) return 0;
            return link::RealLinkOps().flush(handle, selector);
        },
        [](unsigned int handle, const unsigned char* data, unsigned int count) {
            counters().calls.emplace_back("write " + std::to_string(count),
                                          std::chrono::steady_clock::now());
            return link::RealLinkOps().write(handle, data, count);
        },
        link::RealLinkOps().read,
        [](unsigned int handle) {
            counters().closes++;
            return link::RealLinkOps().close(handle);
        },
    };
    return ops;
}

class SimLogger : public ::testing::Test {
protected:
    void SetUp() override {
        counters().opens = 0;
        counters().closes = 0;
        counters().flushes = 0;
        counters().failFlush = false;
        counters().flushSelectors.clear();
        counters().calls.clear();
        link::SetLinkOpsForTest(&countingLinkOps());
    }
    void TearDown() override { link::SetLinkOpsForTest(nullptr); }

    static sim::LoggerConfig config() {
        sim::LoggerConfig c;
        c.com = kLoggerPort;
        return c;
    }

    sim::VirtualBus bus_;
    EnvVar vbus_{"KELVRA_VBUS", bus_.dir()};
    EnvVar guard_{"KELVRA_GUARD_WORD", std::nullopt};
    sim::Logger& logger_ = bus_.addLogger(config());
};

}  // namespace kelvra::test
