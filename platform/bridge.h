// The CP210x bridge behind an open port: its USB strings and its latch (GPIO) pins.
// Real bridges: sysfs and a libusb vendor request on Linux, the CP210x runtime on Windows.
// Virtual bridges: the `usb` file and the TCP control channel of the virtual bus.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/serial.h"

namespace kelvra::platform {

// 0 and `out` set, or -1 when the string cannot be read.
int bridgeProductString(SerialHandle handle, std::string& out);
int bridgeSerialNumber(SerialHandle handle, std::string& out);

class LatchControl {
public:
    virtual ~LatchControl() = default;
    // Sets the pins under mask to the bits of word. 0 on success, -1 on failure.
    virtual int write(std::uint16_t mask, std::uint16_t word) = 0;
};

// A connection to the latch of the bridge behind `handle`; nullptr when the bridge cannot be
// reached (no USB access, no control channel).
std::unique_ptr<LatchControl> openLatchControl(SerialHandle handle);

}  // namespace kelvra::platform
