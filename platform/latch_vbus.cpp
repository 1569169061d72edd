// Latch pins of a virtual bridge: one line over the port's TCP control channel per write.
//
//   request  "LATCH <mask> <word>\n"   hex, e.g. "LATCH 0003 0001\n"
//   answer   "OK\n"  or  "ERR <reason>\n"
#include <chrono>
#include <cstdio>
#include <sstream>

#include "platform/detail.h"

namespace kelvra::platform::detail {
namespace {

// Connect, send and answer together; a bridge that says nothing for this long has failed.
constexpr std::chrono::milliseconds kAnswerLimit{2000};

class VbusLatch final : public LatchControl {
public:
    VbusLatch(std::string host, std::uint16_t port) : host_(std::move(host)), port_(port) {}

    int write(std::uint16_t mask, std::uint16_t word) override {
        char request[32];
        std::snprintf(request, sizeof request, "LATCH %04x %04x\n", static_cast<unsigned>(mask),
                      static_cast<unsigned>(word));
        std::string answer;
        if (!tcpExchange(host_, port_, request, answer, kAnswerLimit)) {
            setLastError("latch: the bridge's control channel did not answer");
            return -1;
        }
        if (answer == "OK") return 0;
        setLastError("latch: the bridge answered \"" + answer + "\"");
        return -1;
    }

private:
    std::string host_;
    std::uint16_t port_;
};

// Only dotted IPv4 addresses: the control channel is on loopback, never a name to resolve.
bool isDottedQuad(const std::string& host) {
    int parts = 0;
    int value = -1;
    for (char c : host) {
        if (c == '.') {
            if (value < 0) return false;
            ++parts;
            value = -1;
        } else if (c >= '0' && c <= '9') {
            value = (value < 0 ? 0 : value * 10) + (c - '0');
            if (value > 255) return false;
        } else {
            return false;
        }
    }
    return parts == 3 && value >= 0;
}

}  // namespace

std::unique_ptr<LatchControl> openVbusLatch(const std::string& portDir) {
    const auto line = readFirstLine(portDir + "/bridge");
    if (!line) return nullptr;
    std::istringstream in(*line);
    std::string kind, host;
    long port = 0;
    std::string rest;
    if (!(in >> kind >> host >> port) || (in >> rest) || kind != "tcp" || port < 1 ||
        port > 65535 || !isDottedQuad(host)) {
        return nullptr;
    }
    return std::make_unique<VbusLatch>(host, static_cast<std::uint16_t>(port));
}

}  // namespace kelvra::platform::detail
