// The emulated bridge's UART on the logger's line: the bridge is the client of the logger's
// pseudo-terminal, and the line settings it gives the terminal are what the logger hears with.
#pragma once

#include <cstdint>
#include <string>

#include "sim/line.h"

namespace kelvra::sim::detail {

// Opens the client side of the logger's line (non-blocking, raw); throws std::system_error.
int openLineClient(const std::string& slavePath);
// Gives the terminal `framing` (any speed, through BOTHER); false when the terminal refused it.
bool setLineFraming(int fd, const LineFraming& framing);

// The speed the logger's receiver decodes a byte sent at `actual` with: the nearest standard rate
// when it lies within a UART's tolerance of 2 %, else `actual` itself (a wrong speed).
std::uint32_t receivedBaud(std::uint32_t actual);

}  // namespace kelvra::sim::detail
