// A virtual bus with simulated loggers for the engine tests, and what the tests read back from
// it: the host's bytes, and (from the shared base) the latch words and the flight log.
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
#include "tests/common/flight_log.h"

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

class SimBus : public ::testing::Test, protected kelvra::test::FlightLogs {
protected:
    void SetUp() override {
        bus_ = std::make_unique<sim::VirtualBus>();
        bus_->exportEnv();
        dir_ = makeTempDir("run");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override {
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

    static Bytes hostBytes(const sim::Logger& logger) {
        Bytes out;
        for (const auto& e : logger.transcript()) {
            if (e.kind == sim::TranscriptEntry::Kind::HostToDevice) {
                out.insert(out.end(), e.bytes.begin(), e.bytes.end());
            }
        }
        return out;
    }
    std::unique_ptr<sim::VirtualBus> bus_;
    std::string dir_;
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
