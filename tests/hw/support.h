// What the emulated-hardware tests share: the fixture with its test bed, images, the flight log
// and the latch words the logger saw.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/system.h"
#include "tests/common/scoped.h"
#include "tests/hw/emulated_logger.h"

namespace kelvra::hw::test {

using Bytes = std::vector<std::uint8_t>;

inline const char* const kProduct = "Vantrel USB-UART Controller";

struct Latch {
    std::uint16_t mask, word;
    bool operator==(const Latch&) const = default;
};

inline std::vector<Latch> latches(const sim::Logger& logger) {
    std::vector<Latch> out;
    for (const auto& e : logger.transcript()) {
        if (e.kind == sim::TranscriptEntry::Kind::Latch) out.push_back({e.mask, e.word});
    }
    return out;
}

// An image of `blocks` 2048-byte blocks, none of them blank.
inline Bytes makeImage(std::size_t blocks) {
    Bytes image(blocks * 2048);
    for (std::size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<std::uint8_t>(i * 7 + (i >> 11) + 3);
        if (image[i] == 0xFF) image[i] = 0x5A;
    }
    return image;
}

inline bool flashHolds(const sim::Logger& logger, const Bytes& image) {
    const Bytes flash = logger.flash();
    return flash.size() >= image.size() && std::equal(image.begin(), image.end(), flash.begin());
}

class Emulated : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(std::getenv("KELVRA_VBUS"), nullptr) << "the real path runs without a virtual bus";
    }
    void TearDown() override {
        for (int port : logPorts_) std::filesystem::remove(flightLogPath(port));
    }

    std::string writeImage(const Bytes& image) {
        const std::string path = dir_.str() + "/fw.bin";
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()),
                   static_cast<std::streamsize>(image.size()));
        return path;
    }
    // The flight log of a port; removed now and after the test.
    std::string flightLogPath(int port) {
        return platform::hostProgramDir() + "/FlightMsg_" + std::to_string(port) + ".txt";
    }
    void forgetFlightLog(int port) {
        std::filesystem::remove(flightLogPath(port));
        logPorts_.push_back(port);
    }
    std::string flightLog(int port) {
        std::ifstream in(flightLogPath(port), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    EmulatedBus bus_;
    kelvra::test::TempDir dir_{"kelvra-hw"};
    std::vector<int> logPorts_;
};

}  // namespace kelvra::hw::test
