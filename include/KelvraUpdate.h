/*
 * KelvraUpdate: switches a Tessiv logger's application firmware into and out of its
 * firmware-rewrite mode, through the USB-serial link (VxBrenloUsbSerialEx).
 *
 * port: the COM number (1..255) of the logger's link port. Each call opens the port exclusively,
 * runs one exchange and closes the port again on every path; the library keeps no state between
 * calls. Calls run on the caller's thread, may come from several threads (a port in use gives
 * -3), and run the thread's message pump while they wait (KelvraPlatform.h).
 *
 * Results (both exports):
 *   0   the logger acknowledged the command
 *   -1  the link library could not open or set up the port, or an internal failure (memory)
 *   -2  the port does not exist
 *   -3  the port is held by another program or call (three attempts)
 *   -4  sending failed (a flush or the frame write)
 *   -5  a well-formed answer of other than 7 bytes
 *   -6  the answer's first byte is not 0x01
 *   -7  the answer is for another command code
 *   -8  the logger refused the command (status 0x15): it is busy with other work
 *   -10 unknown answer status
 *   -11 the answer's length field does not match the bytes received
 *   -12 the answer's checksum is wrong
 *   -13 answer status 0x13
 *   -14 no answer within 300 ms
 *   -15 the logger is busy (status 0x0F, e.g. recording)
 *   -30 KelvraUpdate_CheckModeIn only: the KELVRA_GUARD_WORD environment variable is set but is
 *       not 8 hex digits; the port is not touched
 * After a failure KelvraPlatform_LastErrorText may say more (why a port could not be opened,
 * what is wrong with KELVRA_GUARD_WORD).
 */
#ifndef KELVRAUPDATE_H
#define KELVRAUPDATE_H

#include "KelvraExport.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The results listed above, by name. */
enum KelvraUpdateResult {
    KELVRAUPDATE_OK = 0,
    KELVRAUPDATE_OPEN_FAILED = -1, /* also an internal failure (memory) */
    KELVRAUPDATE_PORT_NOT_PRESENT = -2,
    KELVRAUPDATE_PORT_BUSY = -3,
    KELVRAUPDATE_SEND_FAILED = -4,
    KELVRAUPDATE_BAD_LENGTH = -5,
    KELVRAUPDATE_BAD_START = -6,
    KELVRAUPDATE_OTHER_COMMAND = -7,
    KELVRAUPDATE_NAK = -8,
    KELVRAUPDATE_UNKNOWN_STATUS = -10,
    KELVRAUPDATE_BAD_LENGTH_FIELD = -11,
    KELVRAUPDATE_BAD_CHECKSUM = -12,
    KELVRAUPDATE_STATUS_13 = -13,
    KELVRAUPDATE_NO_ANSWER = -14,
    KELVRAUPDATE_BUSY_STATUS = -15,
    KELVRAUPDATE_GUARD_WORD_MALFORMED = -30
};

/*
 * Enters the firmware-rewrite mode: sends the wake-up byte 0x00, waits 100 ms, then command 0x70
 * sub-code 1 carrying the guard word (A5 5A 0F F0 unless KELVRA_GUARD_WORD says otherwise):
 *   00 | 01 70 01 04 00 A5 5A 0F F0 74 02
 * and expects the 7-byte acknowledgement. Blocks up to about 0.5 s.
 */
KELVRA_EXPORT int KELVRA_CALL KelvraUpdate_CheckModeIn(int port);

/*
 * Leaves the firmware-rewrite mode: command 0x71 sub-code 0, the frame 01 71 00 00 00 72 00,
 * and expects the 7-byte acknowledgement. Blocks up to about 0.4 s.
 */
KELVRA_EXPORT int KELVRA_CALL KelvraUpdate_CheckModeOut(int port);

#ifdef __cplusplus
}
#endif

#endif
