// The connected-device list: lock-free readers, one lock for the writers that add entries.
#include "devicecom/device_list.h"

#include <mutex>
#include <new>

namespace kelvra::com {
namespace {

std::atomic<DeviceEntry*> g_head{nullptr};
// Serialises writers only; readers rely on the acquire/release publication of the head.
std::mutex g_addLock;

DeviceEntry* FindFrom(DeviceEntry* entry, std::uint32_t deviceId) {
    for (; entry != nullptr; entry = entry->next) {
        if (entry->deviceId == deviceId) return entry;
    }
    return nullptr;
}

// The caller holds g_addLock, which is why a relaxed load of the head is enough here. `next` must
// be set before the release store: a reader that sees the new head then also sees the complete
// entry.
DeviceEntry* LinkNew(std::uint32_t deviceId) {
    auto* entry = new (std::nothrow) DeviceEntry(deviceId);
    if (entry == nullptr) return nullptr;
    entry->next = g_head.load(std::memory_order_relaxed);
    g_head.store(entry, std::memory_order_release);
    return entry;
}

}  // namespace

DeviceEntry* FindDevice(std::uint32_t deviceId) {
    return FindFrom(g_head.load(std::memory_order_acquire), deviceId);
}

// Does not look for an existing entry. If the id is already listed, the new entry hides the older
// one, since searches start at the head.
DeviceEntry* AddDevice(std::uint32_t deviceId) {
    std::lock_guard lock(g_addLock);
    return LinkNew(deviceId);
}

DeviceEntry* FindOrAddDevice(std::uint32_t deviceId) {
    std::lock_guard lock(g_addLock);
    // The search runs under the same lock as the insertion, so no other writer can add the id in
    // between.
    if (auto* entry = FindFrom(g_head.load(std::memory_order_acquire), deviceId)) return entry;
    return LinkNew(deviceId);
}

void FreeDevices() {
    std::lock_guard lock(g_addLock);
    // The head is detached before anything is deleted. The lock holds back writers only, so
    // lookups must have ended by now, and pointers from FindDevice are invalid afterwards.
    DeviceEntry* entry = g_head.exchange(nullptr, std::memory_order_acq_rel);
    while (entry != nullptr) {
        DeviceEntry* next = entry->next;
        delete entry;
        entry = next;
    }
}

}  // namespace kelvra::com
