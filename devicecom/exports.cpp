// The exported C functions of libVxKelvraCom: each hands its arguments to the command layer, and
// whatever fails inside it comes back as -32.
#include "VxKelvraCom.h"
#include "devicecom/codes.h"
#include "devicecom/operations.h"
#include "devicecom/device_list.h"
#include "devicelink/trace.h"
#include "platform/c_boundary.h"

namespace {

// What an export gives when its work fails inside: memory ran out (or anything else unforeseen).
constexpr int kInternalFailure = VXKELVRACOM_NO_MEMORY;

// Start-up at load (the trace switch); the connected-device list is freed at unload.
struct Library {
    // An exception leaving a noexcept constructor would end the process while the library loads,
    // so the start-up call runs inside guardedExport too.
    Library() noexcept {
        kelvra::guardedExport([] { kelvra::link::LibraryStartup(); });
    }
    // Runs with the destruction of static objects. Calls into the library, downloads included,
    // must have returned by then, because they work on the entries that are freed here.
    ~Library() { kelvra::com::FreeDevices(); }
};
// Nothing reads this object; it exists for its constructor and destructor, so removing it as
// unused would drop both the start-up and the freeing of the list.
const Library g_library;

}  // namespace

namespace com = kelvra::com;
using kelvra::guardedExport;

extern "C" {

// The pattern of all the exports: the lambda captures the arguments by reference, which works
// because it is run before the export returns. The result is the command layer's own code, or
// kInternalFailure when the work inside failed. Pointers pass without a cast, so the C types here
// must stay the same types as the fixed-width ones in commands.h.
KELVRA_EXPORT int KELVRA_CALL VxKelvraCom_IsConnect(unsigned char* portFlags, unsigned int count) {
    return guardedExport(kInternalFailure, [&] { return com::IsConnect(portFlags, count); });
}

KELVRA_EXPORT int KELVRA_CALL VxKelvraCom_GetConctDevice(int port, unsigned int* deviceId,
                                                         unsigned short* modelCode) {
    return guardedExport(kInternalFailure,
                         [&] { return com::GetConctDevice(port, deviceId, modelCode); });
}

KELVRA_EXPORT int KELVRA_CALL VxKelvraCom_GetDeviceInfo(unsigned int deviceId,
                                                        unsigned short* value16,
                                                        unsigned char* byte1, unsigned char* byte2,
                                                        unsigned char* byte3,
                                                        unsigned int* value32) {
    return guardedExport(kInternalFailure, [&] {
        return com::GetDeviceInfo(deviceId, value16, byte1, byte2, byte3, value32);
    });
}

KELVRA_EXPORT int KELVRA_CALL VxKelvraCom_GetDeviceName(unsigned int deviceId,
                                                        unsigned char* name) {
    return guardedExport(kInternalFailure, [&] { return com::GetDeviceName(deviceId, name); });
}

// The C interface passes the four records as twelve separate pointers, in the order first, second,
// value for each record.
KELVRA_EXPORT int KELVRA_CALL VxKelvraCom_GetCurrent(unsigned int deviceId, unsigned char* first1,
                                                     unsigned char* second1, unsigned int* value1,
                                                     unsigned char* first2, unsigned char* second2,
                                                     unsigned int* value2, unsigned char* first3,
                                                     unsigned char* second3, unsigned int* value3,
                                                     unsigned char* first4, unsigned char* second4,
                                                     unsigned int* value4) {
    // The order inside each brace must follow the members of CurrentOut. `first` and `second` have
    // the same type, so exchanging them would still compile and send the values to the wrong
    // targets. Null pointers are passed on unchecked.
    const com::CurrentOut records[4] = {{first1, second1, value1},
                                        {first2, second2, value2},
                                        {first3, second3, value3},
                                        {first4, second4, value4}};
    return guardedExport(kInternalFailure, [&] { return com::GetCurrent(deviceId, records); });
}

KELVRA_EXPORT int KELVRA_CALL VxKelvraCom_SetTime(unsigned int deviceId, const char* clockText,
                                                  int utcOffset, int daylightOffset) {
    // Both offsets are plain ints next to each other; the compiler does not notice if they change
    // places.
    return guardedExport(kInternalFailure, [&] {
        return com::SetTime(deviceId, clockText, utcOffset, daylightOffset);
    });
}

KELVRA_EXPORT int KELVRA_CALL VxKelvraCom_GetTime(unsigned int deviceId, char* clockText,
                                                  int textLength, int* utcOffset,
                                                  int* daylightOffset) {
    return guardedExport(kInternalFailure, [&] {
        return com::GetTime(deviceId, clockText, textLength, utcOffset, daylightOffset);
    });
}

KELVRA_EXPORT int KELVRA_CALL VxKelvraCom_RecStart(unsigned int deviceId,
                                                   const unsigned char* settings,
                                                   unsigned int length) {
    return guardedExport(kInternalFailure,
                         [&] { return com::RecStart(deviceId, settings, length); });
}

KELVRA_EXPORT int KELVRA_CALL VxKelvraCom_RecStop(unsigned int deviceId, unsigned int limitMs) {
    return guardedExport(kInternalFailure, [&] { return com::RecStop(deviceId, limitMs); });
}

KELVRA_EXPORT int KELVRA_CALL VxKelvraCom_SyncRecStart(unsigned int deviceId,
                                                       const unsigned char* settings,
                                                       unsigned int length, int* first,
                                                       unsigned int* second, unsigned int limitMs) {
    return guardedExport(kInternalFailure, [&] {
        return com::SyncRecStart(deviceId, settings, length, first, second, limitMs);
    });
}

KELVRA_EXPORT int KELVRA_CALL VxKelvraCom_SyncRecStop(unsigned int deviceId, unsigned int limitMs) {
    return guardedExport(kInternalFailure, [&] { return com::SyncRecStop(deviceId, limitMs); });
}

// `length` comes before `offset` here and in the command layer. Both are int, so a swapped pair
// would compile and address another part of the table.
KELVRA_EXPORT int KELVRA_CALL VxKelvraCom_GetSetTable(unsigned int deviceId,
                                                      unsigned char* destination, int length,
                                                      int offset) {
    return guardedExport(kInternalFailure,
                         [&] { return com::GetSetTable(deviceId, destination, length, offset); });
}

KELVRA_EXPORT int KELVRA_CALL VxKelvraCom_SetSetTable(unsigned int deviceId,
                                                      const unsigned char* data, int length,
                                                      int offset) {
    return guardedExport(kInternalFailure,
                         [&] { return com::SetSetTable(deviceId, data, length, offset); });
}

// With extern "C" the spelling of an export is the symbol that programs link to. It stays ResetCPU
// although the command layer's function is ResetCpu.
KELVRA_EXPORT int KELVRA_CALL VxKelvraCom_ResetCPU(unsigned int deviceId) {
    return guardedExport(kInternalFailure, [&] { return com::ResetCpu(deviceId); });
}

// The exported spelling differs from ResetFactory in the command layer. Callers find the function
// by this name, so changing it breaks programs already built against the library.
KELVRA_EXPORT int KELVRA_CALL VxKelvraCom_ResetFuctory(unsigned int deviceId, unsigned char mode) {
    return guardedExport(kInternalFailure, [&] { return com::ResetFactory(deviceId, mode); });
}

KELVRA_EXPORT int KELVRA_CALL VxKelvraCom_CallOver(unsigned int deviceId,
                                                   unsigned char* destination, int capacity,
                                                   unsigned int limitMs) {
    return guardedExport(kInternalFailure,
                         [&] { return com::CallOver(deviceId, destination, capacity, limitMs); });
}

// `value` and `flag` are both unsigned char, so their order has to be kept by hand down to
// com::AssignSlave.
KELVRA_EXPORT int KELVRA_CALL VxKelvraCom_AssignSlave(unsigned int deviceId, unsigned char value,
                                                      unsigned char flag, unsigned int limitMs) {
    return guardedExport(kInternalFailure,
                         [&] { return com::AssignSlave(deviceId, value, flag, limitMs); });
}

// There is no length argument: `destination` must have room for the 768 header bytes. They are
// copied only after the exchange succeeded, so a failed call leaves the buffer as it was.
KELVRA_EXPORT int KELVRA_CALL VxKelvraCom_GetDataHeader(unsigned int deviceId, unsigned int index,
                                                        unsigned char* destination) {
    return guardedExport(kInternalFailure,
                         [&] { return com::GetDataHeader(deviceId, index, destination); });
}

// Blocks the calling thread until the data is in, an error occurs or a cancel is seen, so progress
// and cancel calls have to come from another thread. `destination` needs `total` bytes. A zero
// total or a zero batch size is refused as a bad argument.
KELVRA_EXPORT int KELVRA_CALL VxKelvraCom_DownloadRecData(unsigned int deviceId, unsigned int total,
                                                          unsigned short blocksPerBatch,
                                                          unsigned char* destination) {
    return guardedExport(kInternalFailure, [&] {
        return com::DownloadRecData(deviceId, total, blocksPerBatch, destination);
    });
}

// Both outputs are set to 0 first, where given, and stay 0 on any error. Once a download has ended
// the answer is VXKELVRACOM_NO_DOWNLOAD, so the final count is to be taken from the download's own
// result. `received` grows with each block and can pass `total` on the last one.
KELVRA_EXPORT int KELVRA_CALL VxKelvraCom_GetDlRcvStatus(unsigned int deviceId, unsigned int* total,
                                                         unsigned int* received) {
    return guardedExport(kInternalFailure,
                         [&] { return com::GetDlRcvStatus(deviceId, total, received); });
}

// A result of 0 means that the id is known and the request was noted, not that a download was
// running or has stopped. The download itself returns VXKELVRACOM_CANCELLED. If the batch under
// way still completes the total, it returns its byte count instead.
KELVRA_EXPORT int KELVRA_CALL VxKelvraCom_CancelDownload(unsigned int deviceId) {
    return guardedExport(kInternalFailure, [&] { return com::CancelDownload(deviceId); });
}

// Accepts 0 to 30, one less than the header calls, which go up to 31. The index travels as the
// sub-code and the guard word as the payload; a malformed guard word gives
// VXKELVRACOM_BAD_ARGUMENT before any port is opened.
KELVRA_EXPORT int KELVRA_CALL VxKelvraCom_DeleteRecData(unsigned int deviceId, unsigned int index) {
    return guardedExport(kInternalFailure, [&] { return com::DeleteRecData(deviceId, index); });
}

// All five output pointers are required; a single null one is refused before the exchange. They
// are written together after a good answer, so an error changes none of them.
KELVRA_EXPORT int KELVRA_CALL VxKelvraCom_GetSlvDevInfo(unsigned int deviceId,
                                                        unsigned short* value16,
                                                        unsigned char* byte1, unsigned char* byte2,
                                                        unsigned char* byte3, unsigned int* value32,
                                                        unsigned int limitMs) {
    return guardedExport(kInternalFailure, [&] {
        return com::GetSlvDevInfo(deviceId, value16, byte1, byte2, byte3, value32, limitMs);
    });
}

// Takes the same index range and fills the same 768 bytes as VxKelvraCom_GetDataHeader, but the
// caller chooses the time limit, which is fixed at 500 ms there.
KELVRA_EXPORT int KELVRA_CALL VxKelvraCom_GetSlvDataHeader(unsigned int deviceId,
                                                           unsigned int index,
                                                           unsigned char* destination,
                                                           unsigned int limitMs) {
    return guardedExport(kInternalFailure, [&] {
        return com::GetSlvDataHeader(deviceId, index, destination, limitMs);
    });
}

// `limitMs` applies to each read, not to the whole download. A block takes two reads, its head and
// the rest, so a batch of 4 blocks can use the limit up to 8 times. The progress fields belong to
// the entry of `deviceId`, the same ones the logger's own download uses.
KELVRA_EXPORT int KELVRA_CALL VxKelvraCom_SlvDownloadRecData(unsigned int deviceId,
                                                             unsigned int total,
                                                             unsigned short blocksPerBatch,
                                                             unsigned char* destination,
                                                             unsigned int limitMs) {
    return guardedExport(kInternalFailure, [&] {
        return com::SlvDownloadRecData(deviceId, total, blocksPerBatch, destination, limitMs);
    });
}

}  // extern "C"
