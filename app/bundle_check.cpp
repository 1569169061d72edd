// The structure check of a resource bundle. Layout (all numbers big-endian):
//   header: "qres", format version (4), tree offset (4), data offset (4), names offset (4),
//           and from version 3 the overall flags (4)
//   tree:   nodes of 14 bytes (22 from version 2: 8 bytes of modification time follow), node 0
//           the root: name offset (4), flags (2), then for a folder the child count (4) and the
//           first child's node number (4); for a file territory (2), language (2), data offset (4)
//   names:  length in UTF-16 units (2), hash (4), the UTF-16 text
//   data:   length (4), the bytes (compressed: the uncompressed length (4) first)
#include "app/bundle_check.h"

#include <cstdint>
#include <vector>

namespace kelvra::app {
namespace {

constexpr std::uint16_t kCompressed = 0x01;
constexpr std::uint16_t kDirectory = 0x02;
constexpr std::uint16_t kCompressedZstd = 0x04;

class Reader {
public:
    explicit Reader(std::string_view bytes) : m_bytes(bytes) {}
    std::uint64_t size() const { return m_bytes.size(); }
    bool fits(std::uint64_t at, std::uint64_t length) const {
        return at <= size() && length <= size() - at;
    }
    std::uint32_t u32(std::uint64_t at) const {
        return std::uint32_t{byte(at)} << 24 | std::uint32_t{byte(at + 1)} << 16 |
               std::uint32_t{byte(at + 2)} << 8 | byte(at + 3);
    }
    std::uint16_t u16(std::uint64_t at) const {
        return static_cast<std::uint16_t>(byte(at) << 8 | byte(at + 1));
    }

private:
    std::uint8_t byte(std::uint64_t at) const {
        return static_cast<std::uint8_t>(m_bytes[static_cast<std::size_t>(at)]);
    }
    std::string_view m_bytes;
};

}  // namespace

bool BundleStructureSound(std::string_view bytes) {
    if (bytes.size() > kMaxBundleBytes) return false;
    const Reader r(bytes);
    if (!r.fits(0, 20) || bytes.substr(0, 4) != "qres") return false;
    const std::uint32_t version = r.u32(4);
    if (version < 1 || version > 3) return false;
    if (version >= 3 && !r.fits(0, 24)) return false;
    const std::uint64_t tree = r.u32(8), data = r.u32(12), names = r.u32(16);
    if (tree >= r.size() || data >= r.size() || names >= r.size()) return false;
    const std::uint64_t nodeSize = version >= 2 ? 22 : 14;
    const std::uint64_t nodeCount = (r.size() - tree) / nodeSize;
    if (nodeCount == 0) return false;

    const auto node = [&](std::uint64_t n) { return tree + n * nodeSize; };
    std::vector<bool> seen(static_cast<std::size_t>(nodeCount), false);
    std::vector<std::uint64_t> pending{0};
    seen[0] = true;
    while (!pending.empty()) {
        const std::uint64_t n = pending.back();
        pending.pop_back();
        const std::uint64_t at = node(n);
        const std::uint16_t flags = r.u16(at + 4);
        if (n == 0 && !(flags & kDirectory)) return false;
        if (n != 0) {
            const std::uint64_t name = names + r.u32(at);
            if (!r.fits(name, 6) || !r.fits(name + 6, std::uint64_t{r.u16(name)} * 2)) return false;
        }
        if (flags & kDirectory) {
            const std::uint64_t count = r.u32(at + 6), first = r.u32(at + 10);
            if (count > nodeCount || first > nodeCount - count) return false;
            for (std::uint64_t child = first; child < first + count; ++child) {
                if (seen[static_cast<std::size_t>(child)]) return false;
                seen[static_cast<std::size_t>(child)] = true;
                pending.push_back(child);
            }
        } else {
            const std::uint64_t at_data = data + r.u32(at + 10);
            if (!r.fits(at_data, 4)) return false;
            const std::uint64_t length = r.u32(at_data);
            if (!r.fits(at_data + 4, length)) return false;
            if (flags & (kCompressed | kCompressedZstd)) {
                if (length < 4) return false;
                if ((flags & kCompressed) && r.u32(at_data + 4) > kMaxBundleBytes) return false;
            }
        }
    }
    return true;
}

}  // namespace kelvra::app
