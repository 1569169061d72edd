/*
 * VxBrenloUsbSerialEx: the USB-serial link to a Tessiv logger's application firmware, used by
 * VxKelvraCom and KelvraUpdate. A port is named by its COM number (1..255; on Linux COMn is
 * /dev/ttyUSB<n-1>); an open port is an opaque 32-bit handle, never 0.
 *
 * Handles. A handle stays valid until VxBrenloUsbSerialEx_CloseComm; a closed or made-up handle
 * gives -1, never a crash, and a closed handle's value does not come back for a long time. Any
 * thread may use a handle, also while another thread uses it: a close from another thread does
 * not wait for a running read or write, and the port itself closes when the last call still
 * using it has returned.
 *
 * Every export gives -1 for an internal failure (memory ran out). After a failure
 * KelvraPlatform_LastErrorText (KelvraPlatform.h) may say more, e.g. why the port could not be
 * opened.
 */
#ifndef VXBRENLOUSBSERIALEX_H
#define VXBRENLOUSBSERIALEX_H

#include "KelvraExport.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Results of the exports below, by name (each export says which it gives). */
enum VxBrenloUsbSerialExResult {
    VXBRENLOUSBSERIALEX_OK = 0,
    VXBRENLOUSBSERIALEX_FAILED = -1,       /* bad or closed handle, bad argument, set-up failure */
    VXBRENLOUSBSERIALEX_NO_DEVICE = -3,    /* CheckPort: no device with that identifier */
    VXBRENLOUSBSERIALEX_NO_PORT = -4,      /* OpenComm: no such port */
    VXBRENLOUSBSERIALEX_WRITE_FAILED = -6, /* WriteComm: the write failed */
    VXBRENLOUSBSERIALEX_BUSY = -7          /* OpenComm: held by another program or handle */
};

/*
 * Opens COM port `port` exclusively (another program or handle holding it makes it busy) at
 * `baud` bits per second, 8 data bits, no parity, one stop bit, raw, both directions emptied.
 * rxQueue, txQueue: driver queue sizes in bytes; accepted and ignored where the system fixes them.
 * handle: out, written only on success.
 * Results: 0 open; -7 busy (worth retrying); -4 no such port (port outside 1..255, or no device
 * behind it); -1 handle NULL, the line cannot be set up (e.g. a speed the system does not know),
 * 256 ports already open, or an internal failure. Never waits for the port to come free.
 */
KELVRA_EXPORT int KELVRA_CALL VxBrenloUsbSerialEx_OpenComm(int port, unsigned int rxQueue,
                                                           unsigned int txQueue, unsigned int baud,
                                                           unsigned int* handle);

/*
 * Discards what waits in one direction: selector 0 the transmit side, 1 the receive side.
 * Results: 1 done; 0 the system refused; -1 another selector, or a bad handle. Never blocks.
 */
KELVRA_EXPORT int KELVRA_CALL VxBrenloUsbSerialEx_FlushComm(unsigned int handle, int selector);

/*
 * Writes count bytes from data (only read; NULL allowed when count is 0). First lets what is
 * still queued in the driver go out. Results: the number of bytes written (fewer than count when
 * the line made no progress for 1000 ms); -6 the write failed (device unplugged); -1 a bad handle
 * or data NULL with a count. Blocks up to about one second plus the bytes' time on the line.
 */
KELVRA_EXPORT int KELVRA_CALL VxBrenloUsbSerialEx_WriteComm(unsigned int handle,
                                                            const unsigned char* data,
                                                            unsigned int count);

/*
 * Reads up to count bytes into buffer (caller's, at least count bytes; bytes after those
 * received are left as they were). Returns as soon as count bytes are in, or when limitMs
 * milliseconds of waiting brought nothing new (the idle time adds up over the call, so bytes
 * that keep coming keep the read going); stepMs is the longest single wait (0 counts as 1); the
 * call wakes as soon as data arrives.
 * Results: the number of bytes placed in buffer, 0..count (0: nothing came, or the device is
 * gone); -1 a bad handle, or buffer NULL with a count.
 */
KELVRA_EXPORT int KELVRA_CALL VxBrenloUsbSerialEx_ReadCommWait(unsigned int handle,
                                                               unsigned int limitMs,
                                                               unsigned char* buffer,
                                                               unsigned int count,
                                                               unsigned int stepMs);

/*
 * Closes the handle. Bytes still queued go out first (up to about one second while the line
 * makes no progress), then the port is released. Results: 0 closed; -1 an unknown or already
 * closed handle.
 */
KELVRA_EXPORT int KELVRA_CALL VxBrenloUsbSerialEx_CloseComm(unsigned int handle);

/*
 * Lists the ports of one USB device kind. identifier: "vvvv-pppp", the USB vendor and product
 * id as four hex digits each (either case), e.g. "0ccf-de10". table: caller's 256 bytes; entry i
 * is set to 1 when COM(i+1) belongs to a device with that identifier, else 0.
 * Results: 0 table filled; -3 no device with that identifier is present (table untouched);
 * -1 identifier malformed or NULL, table NULL. Opens no port; never blocks.
 */
KELVRA_EXPORT int KELVRA_CALL VxBrenloUsbSerialEx_CheckPort(const char* identifier,
                                                            unsigned char* table);

#ifdef __cplusplus
}
#endif

#endif
