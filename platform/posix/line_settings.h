// Turning the layer's line settings into termios fields.
#pragma once

#include <termios.h>

#include <optional>

#include "platform/serial.h"

namespace kelvra::platform::posix {

// The termios speed constant for a bit rate, or nullopt when termios has none for it.
std::optional<speed_t> termiosSpeed(std::uint32_t baud);

// Puts `t` (as read from the driver) in raw mode with the speed, parity, stop bits and byte size
// of `s`; codes out of range keep the driver's value. False when the speed or byte size cannot be
// set.
bool applyLineSettings(termios& t, const LineSettings& s);

}  // namespace kelvra::platform::posix
