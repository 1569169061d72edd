// The operations behind the exports of VxKelvraCom.h, one function per export with the same
// arguments and results; exports.cpp wraps each in an extern "C" shell that lets no exception out.
// What each sends on the wire is its row in command_table.h.
#pragma once

#include <cstdint>

namespace kelvra::com {

// identity.cpp
int IsConnect(std::uint8_t* portFlags, std::uint32_t count);
int GetConctDevice(int port, std::uint32_t* deviceId, std::uint16_t* modelCode);
int GetDeviceInfo(std::uint32_t deviceId, std::uint16_t* value16, std::uint8_t* byte1,
                  std::uint8_t* byte2, std::uint8_t* byte3, std::uint32_t* value32);
int GetDeviceName(std::uint32_t deviceId, std::uint8_t* name);

struct CurrentOut {
    std::uint8_t* first;
    std::uint8_t* second;
    std::uint32_t* value;
};
int GetCurrent(std::uint32_t deviceId, const CurrentOut (&records)[4]);

// clock.cpp
int SetTime(std::uint32_t deviceId, const char* clockText, std::int32_t utcOffset,
            std::int32_t daylightOffset);
int GetTime(std::uint32_t deviceId, char* clockText, int textLength, std::int32_t* utcOffset,
            std::int32_t* daylightOffset);

// settings.cpp
int RecStart(std::uint32_t deviceId, const std::uint8_t* settings, std::uint32_t length);
int RecStop(std::uint32_t deviceId, std::uint32_t limitMs);
int SyncRecStart(std::uint32_t deviceId, const std::uint8_t* settings, std::uint32_t length,
                 std::int32_t* first, std::uint32_t* second, std::uint32_t limitMs);
int SyncRecStop(std::uint32_t deviceId, std::uint32_t limitMs);
int GetSetTable(std::uint32_t deviceId, std::uint8_t* destination, int length, int offset);
int SetSetTable(std::uint32_t deviceId, const std::uint8_t* data, int length, int offset);
int ResetCpu(std::uint32_t deviceId);
int ResetFactory(std::uint32_t deviceId, std::uint8_t mode);
int CallOver(std::uint32_t deviceId, std::uint8_t* destination, int capacity,
             std::uint32_t limitMs);
int AssignSlave(std::uint32_t deviceId, std::uint8_t value, std::uint8_t flag,
                std::uint32_t limitMs);

// download.cpp
int GetDataHeader(std::uint32_t deviceId, std::uint32_t index, std::uint8_t* destination);
int GetSlvDataHeader(std::uint32_t deviceId, std::uint32_t index, std::uint8_t* destination,
                     std::uint32_t limitMs);
int DownloadRecData(std::uint32_t deviceId, std::uint32_t total, std::uint16_t blocksPerBatch,
                    std::uint8_t* destination);
int SlvDownloadRecData(std::uint32_t deviceId, std::uint32_t total, std::uint16_t blocksPerBatch,
                       std::uint8_t* destination, std::uint32_t limitMs);
int GetDlRcvStatus(std::uint32_t deviceId, std::uint32_t* total, std::uint32_t* received);
int CancelDownload(std::uint32_t deviceId);
int DeleteRecData(std::uint32_t deviceId, std::uint32_t index);
int GetSlvDevInfo(std::uint32_t deviceId, std::uint16_t* value16, std::uint8_t* byte1,
                  std::uint8_t* byte2, std::uint8_t* byte3, std::uint32_t* value32,
                  std::uint32_t limitMs);

}  // namespace kelvra::com
