// The latch sequences into and out of the bootloader's programming mode (programming_mode.h).
#include "engine/programming_mode.h"

#include <array>

#include "common/bytes.h"
#include "platform/system.h"

namespace kelvra::engine {

LatchSequence::LatchSequence(SerialHandle handle) : control_(platform::openLatchControl(handle)) {}

bool LatchSequence::write(std::uint16_t mask, std::uint16_t word) {
    return control_ && control_->write(mask, word) == 0;
}

int SetProgrammingMode(SerialHandle handle, ProgrammingMode mode) {
    const auto pause = [](milliseconds m) { platform::sleepMs(ms(m)); };
    PurgeSerialPort(handle, 0);
    PurgeSerialPort(handle, 1);
    LatchSequence latch(handle);
    if (!latch.reachable()) return mode_code::kNoBridge;
    if (mode == ProgrammingMode::Leave) {
        if (!latch.write(kModeLatchMask, 0x02)) return mode_code::kFirstWrite;
        pause(kLatchStepPause);
        if (!latch.write(kModeLatchMask, 0x00)) return mode_code::kReleaseWrite;
        return 0;
    }
    if (!latch.write(kModeLatchMask, 0x00)) return mode_code::kFirstWrite;
    pause(kLatchStepPause);
    if (!latch.write(kModeLatchMask, 0x02)) return mode_code::kSetWrite;
    pause(kLatchStepPause);
    if (!latch.write(kModeLatchMask, 0x03)) return mode_code::kReleaseWrite;
    pause(kReadyBytePause);
    std::array<std::uint8_t, 1> ready{};
    const int r =
        ReadSerialPort(handle, ms(kReadyByteLimit), ready.data(), ready.size(), ms(kPollStep));
    if (r == kReadFailed) return mode_code::kReadyRecv;
    if (r == 0) return mode_code::kNoReadyByte;
    if (ready[0] != 0x00) return mode_code::kBadReadyByte;
    return 0;
}

int LeaveProgrammingMode(int port) {
    SerialHandle handle = kInvalidHandle;
    const int opened = OpenSerialPort(port, kQueueSize, kQueueSize, kBaudInitial, handle);
    if (opened != kOpenOk) return opened;
    const int result = SetProgrammingMode(handle, ProgrammingMode::Leave);
    CloseSerialPort(handle);
    return result;
}

}  // namespace kelvra::engine
