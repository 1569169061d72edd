/*
 * VxBrenloUsbSerialEx: the USB-serial link to a Tessiv logger's application firmware.
 * A port is named by its COM number (1 and up); an open port is an opaque 32-bit handle.
 */
#ifndef VXBRENLOUSBSERIALEX_H
#define VXBRENLOUSBSERIALEX_H

#include "KelvraExport.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 0 open (handle written); -7 port busy; -4 no such port; other negative: failure. */
KELVRA_EXPORT int KELVRA_CALL VxBrenloUsbSerialEx_OpenComm(int port, unsigned int rxQueue,
                                                           unsigned int txQueue,
                                                           unsigned int baud,
                                                           unsigned int* handle);
/* selector 0 empties the transmit side, 1 the receive side. 1 when done, else failure. */
KELVRA_EXPORT int KELVRA_CALL VxBrenloUsbSerialEx_FlushComm(unsigned int handle, int selector);
/* Number of bytes written, -6 when the write fails, other negative: bad handle. */
KELVRA_EXPORT int KELVRA_CALL VxBrenloUsbSerialEx_WriteComm(unsigned int handle,
                                                            const unsigned char* data,
                                                            unsigned int count);
/*
 * Waits until count bytes are in or limitMs of polls (every stepMs) brought nothing; wakes on data.
 * Returns the number of bytes placed in buffer (0..count); negative on a bad handle.
 */
KELVRA_EXPORT int KELVRA_CALL VxBrenloUsbSerialEx_ReadCommWait(unsigned int handle,
                                                               unsigned int limitMs,
                                                               unsigned char* buffer,
                                                               unsigned int count,
                                                               unsigned int stepMs);
KELVRA_EXPORT int KELVRA_CALL VxBrenloUsbSerialEx_CloseComm(unsigned int handle);
/*
 * identifier: "%04x-%04x" (vendor, product). table: 256 bytes, entry i is set to 1 when COM(i+1)
 * belongs to such a device. 0 on success; non-zero on failure (malformed identifier, no device).
 */
KELVRA_EXPORT int KELVRA_CALL VxBrenloUsbSerialEx_CheckPort(const char* identifier,
                                                            unsigned char* table);

#ifdef __cplusplus
}
#endif

#endif
