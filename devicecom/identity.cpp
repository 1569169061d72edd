// Identity and connection: which COM ports carry a logger, which logger answers on a port, and
// the identity fields, name and present-state records of a known logger.
//
// Identity answer (0x35, 23 bytes): 01 35 06 10 00 | model (2) | device id (4) | value16 (2) |
//   byte1 | byte2 | (unused) | byte3 | value32 (4) | sum (2)
// e.g. 01 35 06 10 00 82 04 EE FF C0 00 ... for model 0x0482, device id 0x00C0FFEE.
// Present-state answer (0x33, 31 bytes): four records of first, second, value32 (LE) from 5 on.
#include <array>
#include <cstdio>
#include <cstring>

#include "VxBrenloUsbSerialEx.h"
#include "common/ports.h"
#include "devicecom/codes.h"
#include "devicecom/command_table.h"
#include "devicecom/device_list.h"
#include "devicecom/operations.h"
#include "devicelink/trace.h"

namespace kelvra::com {
namespace {

constexpr std::uint32_t kMaxPorts = kPortTableSize;
constexpr std::array<std::uint16_t, 2> kAcceptedModels{0x0482, 0x0496};

constexpr std::size_t kNameLength = 8;
constexpr std::size_t kCurrentRecord = 6;

// Offsets in the identity answer (also the slave's device information, 0xF6).
constexpr std::size_t kModelAt = 5;
constexpr std::size_t kDeviceIdAt = 7;

}  // namespace

// Shared with GetSlvDevInfo: the identity fields at 11, 13, 14, 16 and 17.
void CopyIdentityFields(const std::uint8_t* answer, std::uint16_t* value16, std::uint8_t* byte1,
                        std::uint8_t* byte2, std::uint8_t* byte3, std::uint32_t* value32) {
    *value16 = readLe16(answer + 11);
    *byte1 = answer[13];
    *byte2 = answer[14];
    *byte3 = answer[16];
    *value32 = readLe32(answer + 17);
}

int IsConnect(std::uint8_t* portFlags, std::uint32_t count) {
    if (count > kMaxPorts || portFlags == nullptr) return VXKELVRACOM_BAD_ARGUMENT;
    std::memset(portFlags, 0, count);

    std::array<std::array<std::uint8_t, kMaxPorts>, kLoggerProductIds.size()> tables{};
    int failed = 0;
    for (std::size_t i = 0; i < kLoggerProductIds.size(); ++i) {
        char identifier[16];
        std::snprintf(identifier, sizeof identifier, "%04x-%04x", kLoggerVendorId,
                      kLoggerProductIds[i]);
        const int rc = VxBrenloUsbSerialEx_CheckPort(identifier, tables[i].data());
        if (rc != 0) {
            ++failed;
            tables[i].fill(0);  // a failed call adds nothing, whatever it left behind
            char line[48];
            const int n = std::snprintf(line, sizeof line, "VxBrenloUsbSerialEx_CheckPort=%d", rc);
            link::TraceMessage(line, static_cast<std::size_t>(n));
        }
    }
    if (failed == static_cast<int>(kLoggerProductIds.size())) return 0;

    int found = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (tables[0][i] != 1 && tables[1][i] != 1) continue;
        std::uint32_t handle = 0;
        const int rc = link::OpenCommPort(static_cast<int>(i + 1), handle);
        if (rc == 0) {
            ClosePort(handle);
        } else if (rc != link::kPortBusy) {
            continue;
        }
        portFlags[i] = 1;
        ++found;
    }
    return found;
}

int GetConctDevice(int port, std::uint32_t* deviceId, std::uint16_t* modelCode) {
    if (deviceId == nullptr || modelCode == nullptr) return VXKELVRACOM_BAD_ARGUMENT;
    std::array<std::uint8_t, kIdentityAnswer> answer{};
    std::size_t received = 0;
    const int rc = link::StandardExchange(port, ExchangeOf(Cmd::Identify), answer, received);
    if (rc != 0) return rc;

    const std::uint16_t model = readLe16(answer.data() + kModelAt);
    if (model != kAcceptedModels[0] && model != kAcceptedModels[1])
        return VXKELVRACOM_UNSUPPORTED_MODEL;
    const std::uint32_t id = readLe32(answer.data() + kDeviceIdAt);
    DeviceEntry* entry = FindOrAddDevice(id);
    if (entry == nullptr) return VXKELVRACOM_NO_MEMORY;
    entry->port.store(static_cast<std::uint32_t>(ComNumber(port)));
    *deviceId = id;
    *modelCode = model;
    return 0;
}

int GetDeviceInfo(std::uint32_t deviceId, std::uint16_t* value16, std::uint8_t* byte1,
                  std::uint8_t* byte2, std::uint8_t* byte3, std::uint32_t* value32) {
    if (!value16 || !byte1 || !byte2 || !byte3 || !value32) return VXKELVRACOM_BAD_ARGUMENT;
    std::array<std::uint8_t, kIdentityAnswer> answer{};
    const int rc = Run(deviceId, Cmd::DeviceInfo, {}, answer);
    if (rc != 0) return rc;
    CopyIdentityFields(answer.data(), value16, byte1, byte2, byte3, value32);
    return 0;
}

int GetDeviceName(std::uint32_t deviceId, std::uint8_t* name) {
    if (name == nullptr) return VXKELVRACOM_BAD_ARGUMENT;
    std::array<std::uint8_t, Row(Cmd::DeviceName).expects.max> answer{};
    const int rc = Run(deviceId, Cmd::DeviceName, {}, answer);
    if (rc != 0) return rc;
    std::memcpy(name, answer.data() + link::kFrameHead, kNameLength);
    return 0;
}

int GetCurrent(std::uint32_t deviceId, const CurrentOut (&records)[4]) {
    for (const auto& out : records) {
        if (!out.first || !out.second || !out.value) return VXKELVRACOM_BAD_ARGUMENT;
    }
    std::array<std::uint8_t, Row(Cmd::Current).expects.max> answer{};
    const int rc = Run(deviceId, Cmd::Current, {}, answer);
    if (rc != 0) return rc;
    for (std::size_t k = 0; k < 4; ++k) {
        const std::uint8_t* record = answer.data() + link::kFrameHead + kCurrentRecord * k;
        *records[k].first = record[0];
        *records[k].second = record[1];
        *records[k].value = readLe32(record + 2);
    }
    return 0;
}

}  // namespace kelvra::com
