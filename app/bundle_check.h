// The structure check of a resource bundle (Qt's binary .rcc format) before Qt is given it: Qt
// trusts a bundle's tree, names and data offsets, so a damaged file would make it read outside
// the file. No Qt and no file access here, so it is easy to test and to fuzz.
#pragma once

#include <cstddef>
#include <string_view>

namespace kelvra::app {

// A bundle larger than this is not read at all.
inline constexpr std::size_t kMaxBundleBytes = 64u << 20;

// True when `bytes` is a resource bundle whose every offset, count and length stays inside it:
// the header ("qres", format 1 to 3, the three section offsets), every node reachable from the
// root (each reached once: a tree, no cycle, no shared node), every name and every file's data
// (a compressed one with its 4-byte length in front, and that length sane).
bool BundleStructureSound(std::string_view bytes);

}  // namespace kelvra::app
