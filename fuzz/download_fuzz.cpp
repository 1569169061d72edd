// libFuzzer target: the recorded-data download fed by the fuzzer. The logger is identified with a
// well-formed answer, then every block read takes the fuzzer's bytes. A download returns the
// requested count or more with the destination filled, or a negative code with the destination
// untouched; nothing is written past the destination (canary bytes behind it, and the sanitizer).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "devicecom/operations.h"
#include "devicelink/frame.h"
#include "devicelink/link_ops.h"
#include "fuzz/fuzz_link.h"

using namespace kelvra;

namespace {

constexpr std::uint32_t kDeviceId = 0x00C0FFEE;

// The identity answer (0x35, 23 bytes) of a logger of model 0x0482.
std::vector<std::uint8_t> IdentityAnswer() {
    std::vector<std::uint8_t> f(23, 0);
    f[0] = 0x01;
    f[1] = 0x35;
    f[2] = 0x06;
    f[3] = 16;
    f[5] = 0x82;
    f[6] = 0x04;
    f[7] = kDeviceId & 0xFF;
    f[8] = (kDeviceId >> 8) & 0xFF;
    f[9] = (kDeviceId >> 16) & 0xFF;
    f[10] = (kDeviceId >> 24) & 0xFF;
    const std::uint16_t sum = link::CalcCheckSum(std::span(f).first(21));
    f[21] = sum & 0xFF;
    f[22] = sum >> 8;
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const std::uint32_t total = 1 + (data[0] | (data[1] & 0x1F) << 8);  // 1 .. 8192
    const auto batch = static_cast<std::uint16_t>(1 + data[2] % 8);
    std::vector<std::uint8_t> feed = IdentityAnswer();
    feed.insert(feed.end(), data + 3, data + size);
    fuzz::FedLink::Install(feed.data(), feed.size());

    std::uint32_t id = 0;
    std::uint16_t model = 0;
    if (com::GetConctDevice(1, &id, &model) != 0 || id != kDeviceId) std::abort();

    constexpr std::size_t kCanary = 64;
    std::vector<std::uint8_t> destination(total + kCanary, 0xA7);
    const int r = com::DownloadRecData(id, total, batch, destination.data());
    if (r >= 0 && static_cast<std::uint32_t>(r) < total) std::abort();
    const std::size_t untouchedFrom = r >= 0 ? total : 0;
    for (std::size_t i = untouchedFrom; i < destination.size(); ++i) {
        if (destination[i] != 0xA7) std::abort();
    }
    link::SetLinkOpsForTest(nullptr);
    return 0;
}
