// libFuzzer target: the resource bundle's structure check never reads outside the bytes, and
// a bundle it passes can be walked the way Qt walks it (every node, name and file's data)
// without a read outside them: the walk below reads through a copy of exactly the bundle's size,
// so AddressSanitizer stops at the first byte too far.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "app/bundle_check.h"

namespace {

std::uint32_t u32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
std::uint16_t u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

// Touches every byte Qt would read of a bundle; returns a sum so nothing is optimised away.
unsigned walk(const std::uint8_t* b) {
    const std::uint32_t version = u32(b + 4);
    const std::uint8_t* tree = b + u32(b + 8);
    const std::uint8_t* data = b + u32(b + 12);
    const std::uint8_t* names = b + u32(b + 16);
    const std::size_t nodeSize = version >= 2 ? 22 : 14;
    unsigned sum = 0;
    std::vector<std::uint32_t> pending{0};
    while (!pending.empty()) {
        const std::uint8_t* node = tree + pending.back() * nodeSize;
        const bool root = pending.back() == 0;
        pending.pop_back();
        sum += node[nodeSize - 1];
        const std::uint16_t flags = u16(node + 4);
        if (!root) {
            const std::uint8_t* name = names + u32(node);
            const std::uint16_t length = u16(name);
            for (std::size_t i = 0; i < std::size_t{length} * 2 + 6; ++i) sum += name[i];
        }
        if (flags & 0x02) {
            const std::uint32_t count = u32(node + 6), first = u32(node + 10);
            for (std::uint32_t c = 0; c < count; ++c) pending.push_back(first + c);
        } else {
            const std::uint8_t* file = data + u32(node + 10);
            const std::uint32_t length = u32(file);
            for (std::uint32_t i = 0; i < length; ++i) sum += file[4 + i];
            if ((flags & 0x05) && length < 4) std::abort();
        }
    }
    return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (!kelvra::app::BundleStructureSound(bytes)) return 0;
    const auto copy = std::make_unique<std::uint8_t[]>(size);
    std::memcpy(copy.get(), data, size);
    volatile unsigned sink = walk(copy.get());
    (void)sink;
    return 0;
}
