// The bootloader's programming mode, entered and left through the CP210x bridge's latch pins 0
// and 1 (mask 0x03): entry writes the words 00, 02, 03 twenty milliseconds apart, after which the
// bootloader sends one ready byte 00; leaving writes 02, then 00. Apart from the rest of the
// bootloader's steps (bootloader.h) and from the run state, so that the updater's core can free
// a logger held in its bootloader with this one sequence without a second copy of the engine's
// per-thread run state.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "platform/bridge.h"

#include "engine/serial_port.h"

namespace kelvra::engine {

using std::chrono::milliseconds;

inline constexpr milliseconds kLatchStepPause{20};   // between latch writes
inline constexpr milliseconds kReadyBytePause{100};  // before waiting for the ready byte
inline constexpr milliseconds kReadyByteLimit{4000};
inline constexpr milliseconds kPollStep{10};  // the poll step of every receive from the bootloader

inline constexpr std::uint32_t kBaudInitial = 9600;
inline constexpr std::uint16_t kModeLatchMask = 0x03;

// The two latch sequences: entry (ends with the ready byte) and exit.
enum class ProgrammingMode { Enter, Leave };

// Step codes.
namespace mode_code {
inline constexpr int kFirstWrite = -1, kSetWrite = -2, kReleaseWrite = -3, kReadyRecv = -4,
                     kNoReadyByte = -5, kBadReadyByte = -6, kNoBridge = -9;
}

// One latch sequence on the bridge behind an open port, on one latch control: a first write
// that fails gets its one second chance there (through the other CP210x runtime on Windows).
class LatchSequence {
public:
    explicit LatchSequence(SerialHandle handle);
    bool reachable() const { return control_ != nullptr; }
    bool write(std::uint16_t mask, std::uint16_t word);

private:
    std::unique_ptr<platform::LatchControl> control_;
};

// Both queues purged, then the sequence on the bridge behind the open port. 0, or a mode_code.
int SetProgrammingMode(SerialHandle handle, ProgrammingMode mode);

// The leave sequence on COM `port`, opened as the engine opens it for the bootloader (9600 Bd,
// 8 data bits, no parity, two stop bits) and closed again: 0; kOpenBusy or kOpenFailed when the
// port does not open; else SetProgrammingMode's code.
int LeaveProgrammingMode(int port);

}  // namespace kelvra::engine
