// The bundle's structure check on bundles built by hand: a sound one of each format version,
// and every way its offsets and counts can lead outside the file or round in a circle.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "app/bundle_check.h"

namespace kelvra::app {
namespace {

void put32(std::string& s, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        s[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (24 - 8 * i));
}
void put16(std::string& s, std::size_t at, std::uint16_t v) {
    s[at] = static_cast<char>(v >> 8);
    s[at + 1] = static_cast<char>(v);
}

// A bundle of format `version`: the root folder with one file "a" holding "hi".
struct Built {
    std::string bytes;
    std::size_t tree, data, names, nodeSize;
};

Built build(std::uint32_t version) {
    Built b;
    const std::size_t header = version >= 3 ? 24 : 20;
    b.nodeSize = version >= 2 ? 22 : 14;
    b.data = header;       // 4-byte length + "hi"
    b.names = b.data + 6;  // 2 + 4 + 2 bytes ("a")
    b.tree = b.names + 8;
    b.bytes.assign(b.tree + 2 * b.nodeSize, '\0');
    b.bytes.replace(0, 4, "qres");
    put32(b.bytes, 4, version);
    put32(b.bytes, 8, static_cast<std::uint32_t>(b.tree));
    put32(b.bytes, 12, static_cast<std::uint32_t>(b.data));
    put32(b.bytes, 16, static_cast<std::uint32_t>(b.names));
    put32(b.bytes, b.data, 2);
    b.bytes.replace(b.data + 4, 2, "hi");
    put16(b.bytes, b.names, 1);
    put16(b.bytes, b.names + 6, u'a');
    // Node 0: the root folder with one child, node 1.
    put16(b.bytes, b.tree + 4, 0x02);
    put32(b.bytes, b.tree + 6, 1);
    put32(b.bytes, b.tree + 10, 1);
    // Node 1: the file, name at 0, data at 0.
    return b;
}

TEST(BundleCheck, SoundBundlesOfEveryFormatPass) {
    for (std::uint32_t version : {1u, 2u, 3u})
        EXPECT_TRUE(BundleStructureSound(build(version).bytes)) << version;
}

TEST(BundleCheck, EveryWayOutsideTheFileOrRoundInACircleIsRefused) {
    const Built b = build(2);
    const std::size_t file = b.tree + b.nodeSize;
    struct Damage {
        const char* name;
        std::size_t at;
        std::uint32_t value;
        bool wide;  // 4 bytes, else 2
    };
    const Damage cases[] = {
        {"version_0", 4, 0, true},
        {"version_4", 4, 4, true},
        {"tree_beyond_the_end", 8, 100000, true},
        {"data_beyond_the_end", 12, 100000, true},
        {"names_beyond_the_end", 16, 100000, true},
        {"root_is_a_file", b.tree + 4, 0, false},
        {"too_many_children", b.tree + 6, 5, true},
        {"child_beyond_the_tree", b.tree + 10, 2, true},
        {"child_count_overflows", b.tree + 6, 0xFFFFFFFF, true},
        {"root_is_its_own_child", b.tree + 10, 0, true},
        {"name_beyond_the_end", file, 1000, true},
        {"name_longer_than_the_file", b.names, 0xFFFF, false},
        {"file_data_beyond_the_end", file + 10, 1000, true},
        {"data_longer_than_the_file", b.data, 0x7FFFFFFF, true},
    };
    for (const Damage& d : cases) {
        std::string bytes = b.bytes;
        if (d.wide) {
            put32(bytes, d.at, d.value);
        } else {
            put16(bytes, d.at, static_cast<std::uint16_t>(d.value));
        }
        EXPECT_FALSE(BundleStructureSound(bytes)) << d.name;
    }
    // A folder that holds itself further down: node 1 a folder whose child is node 1.
    std::string loop = b.bytes;
    put16(loop, file + 4, 0x02);
    put32(loop, file + 6, 1);
    put32(loop, file + 10, 1);
    EXPECT_FALSE(BundleStructureSound(loop));
    // A compressed file needs its 4-byte uncompressed length.
    std::string compressed = b.bytes;
    put16(compressed, file + 4, 0x01);
    EXPECT_FALSE(BundleStructureSound(compressed));
    EXPECT_FALSE(BundleStructureSound(""));
    EXPECT_FALSE(BundleStructureSound(b.bytes.substr(0, 19)));
    EXPECT_FALSE(BundleStructureSound("qrex" + b.bytes.substr(4)));
}

}  // namespace
}  // namespace kelvra::app
