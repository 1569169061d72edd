// Connected-device list: every logger that VxKelvraCom_GetConctDevice has identified, keyed by
// its 32-bit device id, with the COM number it was last seen on and its download fields.
//
// Entries are only ever added (newest first) and live until the library unloads. Readers walk
// the list without a lock: an entry is complete before it is published at the head, and its
// link never changes afterwards. The download fields are touched by a running download and by
// status/cancel calls on other threads, so each one is a lock-free 32-bit atomic.
#pragma once

#include <atomic>
#include <cstdint>

namespace kelvra::com {

struct DeviceEntry {
    explicit DeviceEntry(std::uint32_t id) : deviceId(id) {}

    const std::uint32_t deviceId;
    std::atomic<std::uint32_t> port{0};  // low 16 bits of the COM number
    std::atomic<std::int32_t> dlActive{0};
    std::atomic<std::uint32_t> dlTotal{0};
    std::atomic<std::uint32_t> dlReceived{0};
    std::atomic<std::int32_t> dlCancel{0};
    DeviceEntry* next = nullptr;
};

static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
static_assert(std::atomic<std::int32_t>::is_always_lock_free);

// The entry of deviceId, or nullptr.
DeviceEntry* FindDevice(std::uint32_t deviceId);

// A new zeroed entry for deviceId at the head; nullptr when memory runs out.
DeviceEntry* AddDevice(std::uint32_t deviceId);

// The entry of deviceId, added when missing (one step, so two identifications of the same
// logger on two threads never make two entries); nullptr when memory runs out.
DeviceEntry* FindOrAddDevice(std::uint32_t deviceId);

// Frees every entry (library unload).
void FreeDevices();

}  // namespace kelvra::com
