// Shared by the device command tests: caller buffers with canary bytes behind them, a virtual bus
// of simulated loggers for the whole test binary, and the request frames a logger received.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "VxKelvraCom.h"
#include "sim/sim.h"

namespace kelvra::com::test {

// A caller buffer followed by 16 canary bytes that no call may touch.
class CanaryBuffer {
public:
    static constexpr std::size_t kCanary = 16;
    static constexpr std::uint8_t kCanaryByte = 0xCD;

    explicit CanaryBuffer(std::size_t size, std::uint8_t fill = 0xEE)
        : size_(size), bytes_(size + kCanary, kCanaryByte) {
        std::fill(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(size), fill);
    }
    std::uint8_t* data() { return bytes_.data(); }
    char* chars() { return reinterpret_cast<char*>(bytes_.data()); }
    std::size_t size() const { return size_; }
    std::vector<std::uint8_t> contents() const {
        return {bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(size_)};
    }
    bool canaryIntact() const {
        for (std::size_t i = size_; i < bytes_.size(); ++i) {
            if (bytes_[i] != kCanaryByte) return false;
        }
        return true;
    }

private:
    std::size_t size_;
    std::vector<std::uint8_t> bytes_;
};

// One request frame as the logger received it.
struct Request {
    std::uint8_t command;
    std::uint8_t subCode;
    std::vector<std::uint8_t> payload;
};

// Every byte the host sent, in order, exactly as it went on the wire.
inline std::vector<std::uint8_t> HostBytes(const sim::Logger& logger) {
    std::vector<std::uint8_t> stream;
    for (const auto& entry : logger.transcript()) {
        if (entry.kind == sim::TranscriptEntry::Kind::HostToDevice) {
            stream.insert(stream.end(), entry.bytes.begin(), entry.bytes.end());
        }
    }
    return stream;
}

// Request frames in the bytes the host sent (wake-up bytes between frames are skipped).
inline std::vector<Request> RequestsTo(const sim::Logger& logger) {
    const std::vector<std::uint8_t> stream = HostBytes(logger);
    std::vector<Request> requests;
    std::size_t i = 0;
    while (i + 5 <= stream.size()) {
        if (stream[i] != 0x01) {
            ++i;
            continue;
        }
        const std::size_t length = stream[i + 3] | (stream[i + 4] << 8);
        if (i + length + 7 > stream.size()) break;
        requests.push_back({stream[i + 1],
                            stream[i + 2],
                            {stream.begin() + static_cast<std::ptrdiff_t>(i + 5),
                             stream.begin() + static_cast<std::ptrdiff_t>(i + 5 + length)}});
        i += length + 7;
    }
    return requests;
}

inline bool NothingSent(const sim::Logger& logger) {
    for (const auto& entry : logger.transcript()) {
        if (entry.kind == sim::TranscriptEntry::Kind::HostToDevice) return false;
    }
    return true;
}

// The bus of one test binary, removed with its folder when the binary ends (under ctest each case
// is a binary's run of its own). Loggers are added by each test suite at its own COM numbers.
inline sim::VirtualBus& Bus() {
    static sim::VirtualBus bus;
    static const bool exported = (bus.exportEnv(), true);
    (void)exported;
    return bus;
}

// A logger for a test suite: added on first use, cleared of faults and transcript per test.
inline sim::Logger& LoggerAt(const sim::LoggerConfig& config) {
    sim::Logger* logger = Bus().logger(config.com);
    if (logger == nullptr) logger = &Bus().addLogger(config);
    return *logger;
}

inline void Fresh(sim::Logger& logger) {
    logger.setAnswerFaults({});
    logger.setDownloadFaults({});
    logger.setRecording(false);
    logger.clearTranscript();
}

// Identifies the logger on `com` through the library; its device id.
inline std::uint32_t Identify(int com) {
    unsigned int id = 0;
    unsigned short model = 0;
    EXPECT_EQ(VxKelvraCom_GetConctDevice(com, &id, &model), 0) << "COM" << com;
    return id;
}

inline std::vector<std::uint8_t> Guard() { return {0xA5, 0x5A, 0x0F, 0xF0}; }

}  // namespace kelvra::com::test
