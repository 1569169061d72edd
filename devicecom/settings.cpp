// Recording control, the settings table and maintenance commands.
//
// State-changing commands carry the guard word (wire order, A5 5A 0F F0 by default) first in
// their payload. Starting a recording with two settings bytes 10 20:
//   01 31 00 06 00 A5 5A 0F F0 10 20 <sum lo> <sum hi>      answer 01 31 06 00 00 38 00
// Writing the settings table opens a write window first and always closes it again:
//   D0 sub 1 (guard word) -> 54 sub 0 (offset LE16, data) -> D0 sub 0 (guard word)
// Reading it: 55 sub 0, payload offset LE16, length LE16; the answer carries length bytes.
// Roll call (F1): the answer's payload is N / 6 entries of 6 bytes, at most 54 bytes.
#include <array>
#include <cstring>
#include <vector>

#include "devicecom/codes.h"
#include "devicecom/command_table.h"
#include "devicecom/device_list.h"
#include "devicecom/operations.h"

namespace kelvra::com {
namespace {

constexpr std::size_t kMaxTableRead = link::kMaxPayload;  // the answer fits a 1024-byte frame
constexpr std::size_t kCallOverBuffer = 80;
constexpr std::size_t kRollCallEntry = 6;
constexpr std::uint8_t kWindowOpen = 1;
constexpr std::uint8_t kWindowClose = 0;

// A command that its answer's status alone settles.
int Ack(std::uint32_t deviceId, Cmd cmd, const Call& call) {
    std::array<std::uint8_t, kAckLength> answer{};
    return Run(deviceId, cmd, call, answer);
}

// The settings a start carries behind the guard word; false when they cannot be sent.
bool StartSettings(const std::uint8_t* settings, std::uint32_t length) {
    return length <= kSettingsTable && (settings != nullptr || length == 0);
}

// Opens (1) or closes (0) the settings write window on an open port. The byte count is judged
// before the frame: nothing is -14, any other count than 7 is -5.
int SetWriteWindow(std::uint32_t handle, std::uint8_t open, const GuardBytes& guard) {
    link::Exchange exchange = ExchangeOf(Cmd::WriteWindow, guard);
    exchange.subCode = open;
    std::array<std::uint8_t, kAckLength> answer{};
    std::size_t received = 0;
    return link::ExchangeOnOpenPort(handle, exchange, answer, received);
}

}  // namespace

int RecStart(std::uint32_t deviceId, const std::uint8_t* settings, std::uint32_t length) {
    if (!StartSettings(settings, length)) return VXKELVRACOM_BAD_ARGUMENT;
    return Ack(deviceId, Cmd::RecStart, {.args = std::span(settings, length)});
}

int RecStop(std::uint32_t deviceId, std::uint32_t limitMs) {
    return Ack(deviceId, Cmd::RecStop, {.limitMs = limitMs});
}

int SyncRecStart(std::uint32_t deviceId, const std::uint8_t* settings, std::uint32_t length,
                 std::int32_t* first, std::uint32_t* second, std::uint32_t limitMs) {
    if (first == nullptr || second == nullptr) return VXKELVRACOM_BAD_ARGUMENT;
    if (!StartSettings(settings, length)) return VXKELVRACOM_BAD_ARGUMENT;
    std::array<std::uint8_t, Row(Cmd::SyncRecStart).expects.max> answer{};
    const int rc = Run(deviceId, Cmd::SyncRecStart,
                       {.args = std::span(settings, length), .limitMs = limitMs}, answer);
    if (rc != 0) return rc;
    *first = answer[5];
    *second = readLe32(answer.data() + 7);
    return 0;
}

int SyncRecStop(std::uint32_t deviceId, std::uint32_t limitMs) {
    return Ack(deviceId, Cmd::SyncRecStop, {.limitMs = limitMs});
}

int GetSetTable(std::uint32_t deviceId, std::uint8_t* destination, int length, int offset) {
    if (length <= 0 || offset < 0 || destination == nullptr) return VXKELVRACOM_BAD_ARGUMENT;
    // The answer must fit one frame buffer, and the offset goes out as 16 bits.
    if (static_cast<std::size_t>(length) > kMaxTableRead || offset > 0xFFFF)
        return VXKELVRACOM_BAD_ARGUMENT;
    std::array<std::uint8_t, 4> payload{};
    writeLe16(payload.data(), static_cast<std::uint16_t>(offset));
    writeLe16(payload.data() + 2, static_cast<std::uint16_t>(length));
    std::array<std::uint8_t, Row(Cmd::TableRead).expects.max> answer{};
    const int rc = Run(
        deviceId, Cmd::TableRead,
        {.args = payload, .answerLength = static_cast<std::size_t>(length) + link::kFrameOverhead},
        answer);
    if (rc != 0) return rc;
    std::memcpy(destination, answer.data() + link::kFrameHead, static_cast<std::size_t>(length));
    return 0;
}

int SetSetTable(std::uint32_t deviceId, const std::uint8_t* data, int length, int offset) {
    if (length <= 0 || offset < 0 || data == nullptr) return VXKELVRACOM_BAD_ARGUMENT;
    if (static_cast<long long>(offset) + length > static_cast<long long>(kSettingsTable)) {
        return VXKELVRACOM_BAD_ARGUMENT;
    }
    GuardBytes guard{};
    if (!LoadGuardWord(guard)) return VXKELVRACOM_BAD_ARGUMENT;
    DeviceEntry* entry = FindDevice(deviceId);
    if (entry == nullptr) return VXKELVRACOM_UNKNOWN_DEVICE;
    std::uint32_t handle = 0;
    const int opened = link::OpenCommPort(static_cast<int>(entry->port.load()), handle);
    if (opened < 0) return opened;

    if (const int rc = SetWriteWindow(handle, kWindowOpen, guard); rc != 0) {
        ClosePort(handle);
        return rc;
    }
    std::array<std::uint8_t, 2 + kSettingsTable> payload{};
    writeLe16(payload.data(), static_cast<std::uint16_t>(offset));
    std::memcpy(payload.data() + 2, data, static_cast<std::size_t>(length));
    const link::Exchange write = ExchangeOf(
        Cmd::TableWrite, std::span(payload.data(), static_cast<std::size_t>(length) + 2));
    std::array<std::uint8_t, kAckLength> answer{};
    std::size_t received = 0;
    const int rc = link::ExchangeOnOpenPort(handle, write, answer, received);
    // The window closes again whatever became of the write.
    SetWriteWindow(handle, kWindowClose, guard);
    ClosePort(handle);
    return rc;
}

int ResetCpu(std::uint32_t deviceId) { return Ack(deviceId, Cmd::ResetCpu, {}); }

int ResetFactory(std::uint32_t deviceId, std::uint8_t mode) {
    if (mode > 1) return VXKELVRACOM_BAD_ARGUMENT;
    const std::array<std::uint8_t, 1> args{mode};
    return Ack(deviceId, Cmd::FactoryReset, {.args = args});
}

int CallOver(std::uint32_t deviceId, std::uint8_t* destination, int capacity,
             std::uint32_t limitMs) {
    if (destination == nullptr && capacity > 0) return VXKELVRACOM_BAD_ARGUMENT;
    // No fixed answer length: up to 61 bytes are read, and the frame's length field decides.
    std::array<std::uint8_t, kCallOverBuffer> answer{};
    std::size_t received = 0;
    if (const int rc = Run(deviceId, Cmd::RollCall, {.limitMs = limitMs}, answer, &received);
        rc != 0) {
        return rc;
    }
    const std::size_t n = received - link::kFrameOverhead;
    if (capacity < 0 || n > static_cast<std::size_t>(capacity)) return VXKELVRACOM_BAD_ARGUMENT;
    if (n > 0) std::memcpy(destination, answer.data() + link::kFrameHead, n);
    return static_cast<int>(n / kRollCallEntry);
}

int AssignSlave(std::uint32_t deviceId, std::uint8_t value, std::uint8_t flag,
                std::uint32_t limitMs) {
    if (flag > 1) return VXKELVRACOM_BAD_ARGUMENT;
    const std::array<std::uint8_t, 1> args{value};
    return Ack(deviceId, Cmd::AssignSlave, {.args = args, .subCode = flag, .limitMs = limitMs});
}

}  // namespace kelvra::com
