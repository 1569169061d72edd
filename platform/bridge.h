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

// One latch sequence's connection to a bridge's latch pins.
class LatchControl {
public:
    virtual ~LatchControl() = default;
    // Sets the pins under mask to the bits of word. 0 on success, -1 on failure.
    // The first write of a connection that fails gets one second chance inside the control,
    // and the writes after a second chance that worked go the same way: on Windows through
    // "CP210xRuntime6.dll" when "CP210xRuntime.dll" refused it (none when the control already
    // works through "CP210xRuntime6.dll", or that library is missing); elsewhere through a fresh
    // connection to the same bridge. A later write that fails has no second chance.
    virtual int write(std::uint16_t mask, std::uint16_t word) = 0;
};

// A connection to the latch of the bridge behind `handle`; nullptr when the bridge cannot be
// reached (no USB access, no control channel, no CP210x runtime).
std::unique_ptr<LatchControl> openLatchControl(SerialHandle handle);

}  // namespace kelvra::platform
