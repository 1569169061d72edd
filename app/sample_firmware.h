// The sample firmware of the examples folder and of `flashmere --simulate`: made-up code for the
// simulated logger and for trying the tools, never a real logger's firmware.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kelvra::app {

// What examples/ holds: 96 KiB of code and the version file that names version 1.07.
inline constexpr std::size_t kExampleFirmwareKib = 96;
inline constexpr char kExampleVersionFile[] = "Tessiv firmware update\r\n#F# 1.07\r\n";

// `size` bytes from a fixed seed, the same on every run: a table of plausible reset and interrupt
// addresses in the first 256 bytes, then varied bytes, none 0xFF, so the simulated flash shows a
// real write and no block of it looks erased.
std::vector<std::uint8_t> SampleFirmwareImage(std::size_t size);

// The image as the HEX file a firmware tool chain would hand out: 16-byte records, a linear base
// record past every 64 KiB, CRLF line ends.
std::string SampleFirmwareHex(std::size_t size);

}  // namespace kelvra::app
