// What the emulated-hardware tests share: the fixture with its test bed and images; the flight log
// and the latch words the logger saw come from the shared base.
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
#include "tests/common/flight_log.h"
#include "tests/common/scoped.h"
#include "tests/hw/emulated_logger.h"

namespace kelvra::hw::test {

using Bytes = std::vector<std::uint8_t>;

inline const char* const kProduct = "Vantrel USB-UART Controller";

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

class Emulated : public ::testing::Test, protected kelvra::test::FlightLogs {
protected:
    void SetUp() override {
        ASSERT_EQ(std::getenv("KELVRA_VBUS"), nullptr)
            << "the real path runs without a virtual bus";
    }

    std::string writeImage(const Bytes& image) {
        const std::string path = dir_.str() + "/fw.bin";
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()),
                   static_cast<std::streamsize>(image.size()));
        return path;
    }

    EmulatedBus bus_;
    kelvra::test::TempDir dir_{"kelvra-hw"};
};

}  // namespace kelvra::hw::test
