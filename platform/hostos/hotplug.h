// Waiting for devices to come and go: udev's events (libudev) where they can be had, else a
// plain wait, after which the caller scans again. Linux only; used by programs that watch for
// loggers (kelvra station), not by the libraries.
#pragma once

#include <chrono>
#include <memory>

namespace kelvra::hostos {

class HotplugWatch {
public:
    // Listens for udev's events on the usb and tty subsystems; without udev (no libudev, no
    // udev daemon, a container) it listens for nothing and every wait lasts its limit.
    HotplugWatch();
    ~HotplugWatch();
    HotplugWatch(const HotplugWatch&) = delete;
    HotplugWatch& operator=(const HotplugWatch&) = delete;

    // True when udev's events arrive here.
    bool listening() const;
    // Waits until a usb or tty device was added, removed or changed, or `limit` passed. True on
    // an event (all events that arrived are taken, so one scan covers them).
    bool wait(std::chrono::milliseconds limit);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kelvra::hostos
