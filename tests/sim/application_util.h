// Helpers of the application firmware tests: a DeviceLink that records what the logger sends,
// and a request builder with its own checksum code (not the firmware's).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/firmware.h"

namespace kelvra::sim::testing {

using Bytes = std::vector<std::uint8_t>;

class RecordingLink : public detail::DeviceLink {
public:
    void send(std::span<const std::uint8_t> bytes) override {
        frames.emplace_back(bytes.begin(), bytes.end());
    }
    void busy(std::chrono::microseconds) override {}

    Bytes all() const {
        Bytes out;
        for (const Bytes& f : frames) out.insert(out.end(), f.begin(), f.end());
        return out;
    }
    std::vector<Bytes> frames;
};

inline Bytes withSum(Bytes bytes) {
    unsigned sum = 0;
    for (std::uint8_t b : bytes) sum += b;
    bytes.push_back(static_cast<std::uint8_t>(sum));
    bytes.push_back(static_cast<std::uint8_t>(sum >> 8));
    return bytes;
}

inline Bytes frame(std::uint8_t command, std::uint8_t code, const Bytes& payload = {}) {
    Bytes out{0x01, command, code, static_cast<std::uint8_t>(payload.size()),
              static_cast<std::uint8_t>(payload.size() >> 8)};
    out.insert(out.end(), payload.begin(), payload.end());
    return withSum(out);
}

inline const Bytes kGuard{0xA5, 0x5A, 0x0F, 0xF0};

inline Bytes guarded(const Bytes& rest = {}) {
    Bytes out = kGuard;
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

inline Bytes le16(std::size_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
}

inline Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Names parameterised cases after their `name` field.
struct CaseName {
    template <class Param>
    std::string operator()(const ::testing::TestParamInfo<Param>& param) const {
        return param.param.name;
    }
};

// Sends one request and returns everything the logger answered.
inline Bytes ask(detail::ApplicationFirmware& fw, const Bytes& request) {
    RecordingLink link;
    fw.receive(request, link);
    return link.all();
}

}  // namespace kelvra::sim::testing
