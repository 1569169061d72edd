#include "app/rewrite_mode.h"

#include "KelvraUpdate.h"
#include "engine/bootloader.h"
#include "engine/serial_port.h"

namespace kelvra::app {

namespace {

constexpr std::uint32_t kLatchBaud = 9600;
constexpr int kLeave = 1;

// Results of the mode switch that mean something other than the application answered: the
// answer-check codes (a short or foreign frame, a bad status, length or checksum).
bool answeredByOther(int result) {
    switch (result) {
        case -5:   // a well-formed answer of other than 7 bytes
        case -6:   // no start byte
        case -7:   // another command's code
        case -10:  // an unknown status byte
        case -11:  // a wrong length field
        case -12:  // a wrong checksum
        case -13:  // status 0x13
            return true;
        default:
            return false;
    }
}

}  // namespace

int LeaveProgrammingMode(int port) {
    engine::SerialHandle handle = engine::kInvalidHandle;
    const int opened =
        engine::OpenSerialPort(port, engine::kQueueSize, engine::kQueueSize, kLatchBaud, handle);
    if (opened != engine::kOpenOk) return opened;
    const int result = engine::SetProgrammingMode(handle, port, kLeave);
    engine::CloseSerialPort(handle);
    return result;
}

int SwitchToRewriteMode(int port) {
    const int first = KelvraUpdate_CheckModeIn(port);
    if (!answeredByOther(first)) return first;
    if (LeaveProgrammingMode(port) != 0) return first;
    return KelvraUpdate_CheckModeIn(port);
}

}  // namespace kelvra::app
