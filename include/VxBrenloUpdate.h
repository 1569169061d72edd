/*
 * VxBrenloUpdate: firmware programming engine of the Tessiv data logger.
 *
 * Every function runs synchronously on the calling thread. While a run writes to the port and
 * before every synchronisation attempt it calls the thread's message pump (KelvraPlatform.h), so a
 * GUI can poll VxBrenloUpdate_GetStatus and call VxBrenloUpdate_Cancel from its handlers.
 */
#ifndef VXBRENLOUPDATE_H
#define VXBRENLOUPDATE_H

#include "KelvraExport.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Rewrites the logger's flash from an Intel HEX file (name ends in "hex") or a flat image (ends in
 * "bin"), compared without regard to case. firmwarePath holds at most 260 bytes.
 * port: COM number (low 16 bits, at most 255). productString / serialNumber: what the bridge must
 * report. capacityKiB: flash size; the image may hold at most capacityKiB / 2 blocks of 2048 bytes.
 * verify: nonzero runs the verify stage.
 *
 * Results: 0 success; -1 bad argument; -2 not a hex/bin name; -3 HEX conversion failed;
 * -4 port in use; -5 port cannot be opened; -6 product string unreadable; -7 serial number
 * unreadable; -8 wrong device; -10 entering programming mode; -11 reset synchronisation;
 * -12 baud-rate change; -13 silicon signature; -14 erase; -15 programming (or cancelled);
 * -16 verify (or cancelled); -17 leaving programming mode.
 * The run log goes to FlightMsg_<port>.txt beside the host program (or the user's state folder).
 */
KELVRA_EXPORT int KELVRA_CALL VxBrenloUpdate(const char* firmwarePath, int port,
                                             const char* productString,
                                             const char* serialNumber, int capacityKiB,
                                             int verify);

/*
 * Pulses one latch pin of the bridge: writes level, waits 50 ms, writes the opposite level.
 * pinMask 1, 2, 4 or 8. Results: 0 done; -1 bad mask; -4 port in use; -5 port cannot be opened;
 * -9 bridge unreachable or first write failed; -18 second write failed.
 */
KELVRA_EXPORT int KELVRA_CALL VxBrenloUpdate_Reset(int port, unsigned char pinMask,
                                                   unsigned char level);

/*
 * Port discovery for vendor 0x0CCF: product 0x0500, or the caller's product id (low 16 bits).
 * table: 256 entries indexed by COM number, entry n is 1 when COMn belongs to such a device and
 * could be opened. Returns the number of marked ports, or -1 when no such device is present at
 * all (the table is then left untouched).
 */
KELVRA_EXPORT int KELVRA_CALL VxBrenloUpdate_ComTable(unsigned short* table);
KELVRA_EXPORT int KELVRA_CALL VxBrenloUpdate_ComTable_PID(unsigned int productId,
                                                          unsigned short* table);

/*
 * Stage (0..10) and progress of the calling thread's run. Untouched when this thread never ran.
 */
KELVRA_EXPORT void KELVRA_CALL VxBrenloUpdate_GetStatus(int* stage, int* progress);

/* Asks the calling thread's run to stop before its next programming or verify block. */
KELVRA_EXPORT void KELVRA_CALL VxBrenloUpdate_Cancel(void);

#ifdef __cplusplus
}
#endif

#endif
