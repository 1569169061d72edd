/*
 * KelvraUpdate: switches a Tessiv logger into and out of its firmware-rewrite mode.
 *
 * Results: 0 success; -2 port not present; -3 port busy (three attempts); other negative results
 * of the link library's open passed on; -4 sending failed; -5 well-formed answer of other than 7
 * bytes; -6 bad start byte; -7 other command code; -8 NAK (logger busy); -10 unknown status;
 * -11 length field wrong; -12 checksum wrong; -13 status 0x13; -14 no answer within 300 ms;
 * -15 status 0x0F (logger busy); -30 the guard word setting (KELVRA_GUARD_WORD) is malformed.
 */
#ifndef KELVRAUPDATE_H
#define KELVRAUPDATE_H

#include "KelvraExport.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Sends 0x00, waits 100 ms, then command 0x70 sub-code 1 with the guard word. */
KELVRA_EXPORT int KELVRA_CALL KelvraUpdate_CheckModeIn(int port);
/* Sends command 0x71 sub-code 0: 01 71 00 00 00 72 00. */
KELVRA_EXPORT int KELVRA_CALL KelvraUpdate_CheckModeOut(int port);

#ifdef __cplusplus
}
#endif

#endif
