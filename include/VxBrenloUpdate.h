/*
 * VxBrenloUpdate: firmware programming engine of the Tessiv data logger. It finds the logger's
 * CP210x bridge, puts the microcontroller into its serial bootloader through the bridge's latch
 * pins, converts Intel HEX, and erases, programs and verifies the flash.
 *
 * Threads. Every function runs synchronously on the calling thread. The run state (stage,
 * progress, cancel request) is kept per thread: VxBrenloUpdate_GetStatus and VxBrenloUpdate_Cancel
 * act on the run of the thread that calls them, so a program with a window calls them from its
 * message pump (KelvraPlatform.h), which a run calls while it writes to the port and before every
 * synchronisation attempt. Runs on different threads for different ports are independent; a port
 * in use by another run or program gives -4.
 *
 * Every export that returns a result gives -1 for an internal failure (memory ran out).
 * After a failure KelvraPlatform_LastErrorText (KelvraPlatform.h) may say more, e.g. why the
 * port could not be opened.
 */
#ifndef VXBRENLOUPDATE_H
#define VXBRENLOUPDATE_H

#include "KelvraExport.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Results of VxBrenloUpdate and VxBrenloUpdate_Reset (each export says which it gives). */
enum VxBrenloUpdateResult {
    VXBRENLOUPDATE_OK = 0,
    VXBRENLOUPDATE_BAD_ARGUMENT = -1,       /* also an internal failure */
    VXBRENLOUPDATE_BAD_FILE_TYPE = -2,      /* the name ends neither in "hex" nor "bin" */
    VXBRENLOUPDATE_CONVERT_FAILED = -3,     /* HEX conversion failed */
    VXBRENLOUPDATE_PORT_BUSY = -4,          /* the port is in use */
    VXBRENLOUPDATE_PORT_FAILED = -5,        /* the port cannot be opened */
    VXBRENLOUPDATE_NO_PRODUCT_STRING = -6,  /* the bridge's product string is unreadable */
    VXBRENLOUPDATE_NO_SERIAL_NUMBER = -7,   /* the bridge's serial number is unreadable */
    VXBRENLOUPDATE_WRONG_DEVICE = -8,       /* another bridge */
    VXBRENLOUPDATE_BRIDGE_UNREACHABLE = -9, /* VxBrenloUpdate_Reset: latch or first write */
    VXBRENLOUPDATE_ENTER_MODE_FAILED = -10,
    VXBRENLOUPDATE_SYNC_FAILED = -11,
    VXBRENLOUPDATE_BAUD_CHANGE_FAILED = -12,
    VXBRENLOUPDATE_SIGNATURE_FAILED = -13,
    VXBRENLOUPDATE_ERASE_FAILED = -14,
    VXBRENLOUPDATE_PROGRAM_FAILED = -15, /* also cancelled, or the image is too large */
    VXBRENLOUPDATE_VERIFY_FAILED = -16,  /* also cancelled */
    VXBRENLOUPDATE_LEAVE_MODE_FAILED = -17,
    VXBRENLOUPDATE_SECOND_LATCH_FAILED = -18 /* VxBrenloUpdate_Reset: the second write */
};

/*
 * Rewrites the logger's flash.
 * firmwarePath: 8-bit (UTF-8) path of an Intel HEX file (name ending in "hex") or of a flat image
 *   (ending in "bin"), compared without regard to case; at most 260 bytes before its terminator.
 *   A HEX file is first converted into a flat image written beside it with the name ending in
 *   "bin" (an existing file of that name is replaced).
 * port: COM number 1..255; only the low 16 bits count.
 * productString, serialNumber: what the bridge must report as its USB product string and serial
 *   number; another bridge is refused with -8 before anything is sent to the logger.
 * capacityKiB: the flash size in KiB; the image may hold at most capacityKiB / 2 blocks of 2048
 *   bytes. verify: non-zero runs the verify stage after programming.
 * The strings are only read and must be non-empty and not NULL.
 *
 * Results: 0 success; -1 bad argument (NULL or empty string, port above 255, path too long) or
 * an internal failure; -2 the name ends neither in "hex" nor "bin"; -3 HEX conversion failed
 * (unreadable file, bad record, checksum, no data byte); -4 the port is in use; -5 the port
 * cannot be opened; -6 the bridge's product string is unreadable; -7 its serial number is
 * unreadable; -8 another bridge (other product string or serial number); -10 entering the
 * programming mode failed; -11 reset synchronisation failed; -12 the baud-rate change failed;
 * -13 silicon signature; -14 erase; -15 programming (also when cancelled, or the image is too
 * large); -16 verify (also when cancelled); -17 leaving the programming mode failed.
 *
 * The run's log goes to FlightMsg_<port>.txt beside the host program, or to the user's state
 * folder ($XDG_STATE_HOME/kelvra) when that folder is not writable or is a system folder such as
 * /usr/bin (Linux; on Windows always beside the program when writable). Runs refused with -1 or -2,
 * and runs whose port cannot be opened at 9600 Bd (-4, -5), write none.
 * Blocks for the whole run: about two minutes for a 512 KiB image with verify (the line runs at
 * 115200 Bd); a logger that stops answering ends the run within seconds.
 */
KELVRA_EXPORT int KELVRA_CALL VxBrenloUpdate(const char* firmwarePath, int port,
                                             const char* productString, const char* serialNumber,
                                             int capacityKiB, int verify);

/*
 * Pulses one latch pin of the bridge on COM port `port`: writes `level` (non-zero: pin high) to
 * the pin, waits 50 ms, writes the opposite level, waits 50 ms. pinMask: the pin, 1, 2, 4 or 8.
 * Results: 0 done; -1 another mask, or an internal failure; -4 the port is in use; -5 the port
 * cannot be opened; -9 the bridge cannot be reached or the first write failed; -18 the second
 * write failed. Blocks about 100 ms.
 */
KELVRA_EXPORT int KELVRA_CALL VxBrenloUpdate_Reset(int port, unsigned char pinMask,
                                                   unsigned char level);

/*
 * Port discovery for USB vendor 0x0CCF and product 0x0500 (VxBrenloUpdate_ComTable) or the
 * caller's product id (VxBrenloUpdate_ComTable_PID, low 16 bits of productId).
 * table: caller's array of 256 entries indexed by COM number, or NULL to count only. Entry n is
 * set to 1 when COMn belongs to such a device and could be opened just now, else 0 (entry 0 is
 * always 0); all 256 entries are written.
 * Returns the number of marked ports (0 when such devices are present but none could be
 * opened), or -1 when no such device is present at all (the table is then left untouched) or
 * on an internal failure. Blocks for a few milliseconds per matching port (each is opened and
 * closed once).
 */
/* The USB product id that VxBrenloUpdate_ComTable looks for (with vendor 0x0CCF). */
enum VxBrenloUpdateProductId { VXBRENLOUPDATE_DEFAULT_PRODUCT_ID = 0x0500 };

/* The one failure of the port discovery exports. */
enum VxBrenloUpdateComTableResult { VXBRENLOUPDATE_NO_DEVICE = -1 };

KELVRA_EXPORT int KELVRA_CALL VxBrenloUpdate_ComTable(unsigned short* table);
KELVRA_EXPORT int KELVRA_CALL VxBrenloUpdate_ComTable_PID(unsigned int productId,
                                                          unsigned short* table);

/* The stages of a run, in the order it enters them. The flash is first touched in the erase
 * stage: a run that ended in an earlier one left the logger's firmware as it was. */
enum VxBrenloUpdateStage {
    VXBRENLOUPDATE_STAGE_ACCEPTED = 0,
    VXBRENLOUPDATE_STAGE_ENTER_MODE = 1,
    VXBRENLOUPDATE_STAGE_SYNC_9600 = 2,
    VXBRENLOUPDATE_STAGE_BAUD_CHANGE = 3,
    VXBRENLOUPDATE_STAGE_SYNC_115200 = 4,
    VXBRENLOUPDATE_STAGE_SIGNATURE = 5,
    VXBRENLOUPDATE_STAGE_ERASE = 6,
    VXBRENLOUPDATE_STAGE_PROGRAM = 7,
    VXBRENLOUPDATE_STAGE_VERIFY = 8,
    VXBRENLOUPDATE_STAGE_LEAVE_MODE = 9,
    VXBRENLOUPDATE_STAGE_DONE = 10
};

/*
 * Stage and progress of the calling thread's run (or of its last run, once it ended).
 * stage: out, 0 accepted, 1 entering programming mode, 2 synchronising at 9600 Bd, 3 changing
 * the baud rate, 4 synchronising at 115200 Bd, 5 signature, 6 erase, 7 programming, 8 verify,
 * 9 leaving programming mode, 10 done (VxBrenloUpdateStage). A cancel asked for before the
 * erase ends the run in the erase stage without erasing. progress: out, 0..100 per cent of the
 * programming or verify stage. Either pointer may be NULL. Both stay untouched when this thread
 * never ran. Never blocks, never fails.
 */
KELVRA_EXPORT void KELVRA_CALL VxBrenloUpdate_GetStatus(int* stage, int* progress);

/*
 * Asks the calling thread's run to stop before its next programming or verify block; the run
 * then leaves the programming mode and returns -15 or -16. Call it from the thread's message
 * pump during the run; without a run on this thread it has no effect (the next run starts with
 * no cancel request). Never blocks, never fails.
 */
KELVRA_EXPORT void KELVRA_CALL VxBrenloUpdate_Cancel(void);

#ifdef __cplusplus
}
#endif

#endif
