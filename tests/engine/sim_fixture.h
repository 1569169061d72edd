// A virtual bus with simulated loggers for the engine tests, and what the tests read back from
// it: the host's bytes, the latch words, the flight log.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KelvraPlatform.h"
#include "platform/system.h"
#include "sim/sim.h"
#include "test_util.h"

namespace kelvra::engine::test {

using Bytes = std::vector<std::uint8_t>;

// The calling thread's message pump, as a std::function for the duration of a scope.
class PumpHook {
public:
    explicit PumpHook(std::function<void()> fn) : fn_(std::move(fn)) {
        KelvraPlatform_SetMessagePump(&PumpHook::thunk, this);
    }
    ~PumpHook() { KelvraPlatform_SetMessagePump(nullptr, nullptr); }
    PumpHook(const PumpHook&) = delete;
    PumpHook& operator=(const PumpHook&) = delete;

private:
    static void thunk(void* self) { static_cast<PumpHook*>(self)->fn_(); }
    std::function<void()> fn_;
};

class SimBus : public ::testing::Test {
protected:
    void SetUp() override {
        bus_ = std::make_unique<sim::VirtualBus>();
        bus_->exportEnv();
        dir_ = makeTempDir("run");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override {
        for (int port : flightLogPorts_) std::filesystem::remove(flightLogPath(port));
        bus_.reset();
        ::unsetenv("KELVRA_VBUS");
        std::filesystem::remove_all(dir_);
    }

    sim::Logger& addLogger(int com, sim::LoggerConfig config = {}) {
        config.com = com;
        return bus_->addLogger(config);
    }

    std::string writeImage(const Bytes& image, const std::string& name = "fw.bin") {
        const std::string path = dir_ + "/" + name;
        writeFile(path, image);
        return path;
    }

    // The flight log's path for a port; the file is removed now and after the test.
    std::string flightLogPath(int port) {
        return platform::hostProgramDir() + "/FlightMsg_" + std::to_string(port & 0xFFFF) + ".txt";
    }
    void forgetFlightLog(int port) {
        std::filesystem::remove(flightLogPath(port));
        flightLogPorts_.push_back(port);
    }
    std::string flightLog(int port) {
        const auto bytes = readFile(flightLogPath(port));
        return {bytes.begin(), bytes.end()};
    }
    bool flightLogExists(int port) { return std::filesystem::exists(flightLogPath(port)); }

    static Bytes hostBytes(const sim::Logger& logger) {
        Bytes out;
        for (const auto& e : logger.transcript()) {
            if (e.kind == sim::TranscriptEntry::Kind::HostToDevice) {
                out.insert(out.end(), e.bytes.begin(), e.bytes.end());
            }
        }
        return out;
    }
    struct Latch {
        std::uint16_t mask, word;
        bool operator==(const Latch&) const = default;
    };
    static std::vector<Latch> latches(const sim::Logger& logger) {
        std::vector<Latch> out;
        for (const auto& e : logger.transcript()) {
            if (e.kind == sim::TranscriptEntry::Kind::Latch) out.push_back({e.mask, e.word});
        }
        return out;
    }

    std::unique_ptr<sim::VirtualBus> bus_;
    std::string dir_;
    std::vector<int> flightLogPorts_;
};

// An image of `blocks` blocks; block j is blank when blank[j], else a pattern of its own.
inline Bytes makeImage(std::size_t blocks, std::vector<std::size_t> blankBlocks = {},
                       std::size_t size = 0) {
    Bytes image(size ? size : blocks * 2048);
    for (std::size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<std::uint8_t>(i * 13 + (i >> 11) + 1);
        if (image[i] == 0xFF) image[i] = 0x7E;
    }
    for (std::size_t b : blankBlocks) {
        for (std::size_t i = b * 2048; i < (b + 1) * 2048 && i < image.size(); ++i) image[i] = 0xFF;
    }
    return image;
}

// The frames the engine sends for one block (command, then 8 data frames).
Bytes blockFrames(std::uint8_t command, const Bytes& image, std::size_t block);

}  // namespace kelvra::engine::test
