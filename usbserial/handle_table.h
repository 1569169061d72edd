// Opaque 32-bit port handles of the link library. A handle packs a slot index (low 8 bits) and
// the slot's generation (high 24 bits), so it is never 0 and a closed handle stays invalid until
// its slot has gone round 2^24 opens. Slots are taken round-robin, which keeps a just-closed
// value from coming back on the next open either.
//
// Each open port is held by a shared_ptr: an operation that looked a handle up keeps the port
// alive, so a close from another thread never pulls the descriptor from under a running read.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/serial.h"

namespace kelvra::usbserial {

class OpenPort {
public:
    explicit OpenPort(platform::SerialHandle serial) : serial_(serial) {}
    ~OpenPort();
    OpenPort(const OpenPort&) = delete;
    OpenPort& operator=(const OpenPort&) = delete;
    platform::SerialHandle serial() const { return serial_; }

private:
    platform::SerialHandle serial_;
};

class HandleTable {
public:
    static constexpr std::size_t kSlots = 256;

    // 0 when the table is full, else the new handle.
    std::uint32_t insert(std::shared_ptr<OpenPort> port);
    // nullptr for 0, an unknown or a closed handle.
    std::shared_ptr<OpenPort> find(std::uint32_t handle) const;
    // The port taken out of the table (closed when the last user drops it), or nullptr.
    std::shared_ptr<OpenPort> remove(std::uint32_t handle);

private:
    struct Slot {
        std::uint32_t generation = 0;
        std::shared_ptr<OpenPort> port;
    };
    bool locate(std::uint32_t handle, std::size_t& index) const;

    mutable std::mutex mutex_;
    std::array<Slot, kSlots> slots_{};
    std::size_t next_ = 0;
};

}  // namespace kelvra::usbserial
