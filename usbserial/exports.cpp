// The exported C functions of libVxBrenloUsbSerialEx: each hands its arguments to the link
// library's operations, and whatever fails inside comes back as VXBRENLOUSBSERIALEX_FAILED.
#include "VxBrenloUsbSerialEx.h"
#include "platform/c_boundary.h"
#include "usbserial/usbserial.h"

namespace {

// What every export gives when its work fails inside (memory ran out).
constexpr int kInternalFailure = VXBRENLOUSBSERIALEX_FAILED;

}  // namespace

namespace usbserial = kelvra::usbserial;
using kelvra::guardedExport;

extern "C" {

KELVRA_EXPORT int KELVRA_CALL VxBrenloUsbSerialEx_OpenComm(int port, unsigned int rxQueue,
                                                           unsigned int txQueue, unsigned int baud,
                                                           unsigned int* handle) {
    return guardedExport(kInternalFailure,
                         [&] { return usbserial::OpenComm(port, rxQueue, txQueue, baud, handle); });
}

KELVRA_EXPORT int KELVRA_CALL VxBrenloUsbSerialEx_FlushComm(unsigned int handle, int selector) {
    return guardedExport(kInternalFailure, [&] { return usbserial::FlushComm(handle, selector); });
}

KELVRA_EXPORT int KELVRA_CALL VxBrenloUsbSerialEx_WriteComm(unsigned int handle,
                                                            const unsigned char* data,
                                                            unsigned int count) {
    return guardedExport(kInternalFailure,
                         [&] { return usbserial::WriteComm(handle, data, count); });
}

KELVRA_EXPORT int KELVRA_CALL VxBrenloUsbSerialEx_ReadCommWait(unsigned int handle,
                                                               unsigned int limitMs,
                                                               unsigned char* buffer,
                                                               unsigned int count,
                                                               unsigned int stepMs) {
    return guardedExport(kInternalFailure, [&] {
        return usbserial::ReadCommWait(handle, limitMs, buffer, count, stepMs);
    });
}

KELVRA_EXPORT int KELVRA_CALL VxBrenloUsbSerialEx_CloseComm(unsigned int handle) {
    return guardedExport(kInternalFailure, [&] { return usbserial::CloseComm(handle); });
}

KELVRA_EXPORT int KELVRA_CALL VxBrenloUsbSerialEx_CheckPort(const char* identifier,
                                                            unsigned char* table) {
    return guardedExport(kInternalFailure, [&] { return usbserial::CheckPort(identifier, table); });
}

}  // extern "C"
