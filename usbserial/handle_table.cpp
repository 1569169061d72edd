// Handle bookkeeping of the link library, kept apart from the exports so the rules on handle
// values (never 0, not reused at once, stale ones refused) live in one place.
#include "usbserial/handle_table.h"

#include <utility>

namespace kelvra::usbserial {

namespace {
constexpr std::uint32_t kIndexBits = 8;
constexpr std::uint32_t kIndexMask = (1u << kIndexBits) - 1;
constexpr std::uint32_t kGenerationMask = 0x00FFFFFFu;
}  // namespace

OpenPort::~OpenPort() { platform::serialClose(serial_); }

std::uint32_t HandleTable::insert(std::shared_ptr<OpenPort> port) {
    std::lock_guard lock(mutex_);
    for (std::size_t tried = 0; tried < kSlots; ++tried) {
        const std::size_t index = (next_ + tried) % kSlots;
        Slot& slot = slots_[index];
        if (slot.port) {
            continue;
        }
        // Generation 0 is skipped, so a handle always has a non-zero high part.
        slot.generation = (slot.generation + 1) & kGenerationMask;
        if (slot.generation == 0) {
            slot.generation = 1;
        }
        slot.port = std::move(port);
        next_ = (index + 1) % kSlots;
        return (slot.generation << kIndexBits) | static_cast<std::uint32_t>(index);
    }
    return 0;
}

bool HandleTable::locate(std::uint32_t handle, std::size_t& index) const {
    index = handle & kIndexMask;
    const std::uint32_t generation = handle >> kIndexBits;
    const Slot& slot = slots_[index];
    return generation != 0 && slot.port && slot.generation == generation;
}

std::shared_ptr<OpenPort> HandleTable::find(std::uint32_t handle) const {
    std::lock_guard lock(mutex_);
    std::size_t index = 0;
    return locate(handle, index) ? slots_[index].port : nullptr;
}

std::shared_ptr<OpenPort> HandleTable::remove(std::uint32_t handle) {
    std::lock_guard lock(mutex_);
    std::size_t index = 0;
    if (!locate(handle, index)) {
        return nullptr;
    }
    return std::exchange(slots_[index].port, nullptr);
}

}  // namespace kelvra::usbserial
