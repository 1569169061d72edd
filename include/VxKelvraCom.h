/*
 * VxKelvraCom: the command set of the Kelvra logger family (Tessiv) over the USB-serial link.
 *
 * Addressing. VxKelvraCom_IsConnect lists the COM ports that carry a logger and
 * VxKelvraCom_GetConctDevice identifies the logger on one port: it returns the logger's 32-bit
 * device id and enters it, with that COM number, into the library's connected-device list. Every
 * other export names its logger by that device id; an id the list does not hold gives -31 without
 * touching any port. A logger that moved to another port is reached again after
 * VxKelvraCom_GetConctDevice on the new port. The list lives until the library is unloaded.
 *
 * Exchanges. Each command opens the logger's port exclusively, sends one request frame, waits
 * 100 ms, reads the answer, and closes the port before it returns, on every path. Reads wait until
 * the whole answer is in or until the command's time limit passes without a byte (the limit counts
 * idle time, so a logger that keeps sending keeps a read going). A port that another program or
 * another call holds is tried three times and then reported busy (-3).
 *
 * Threads. Every export runs on its caller's thread and may be called from several threads at
 * once; calls for different loggers run side by side, while a second call for a logger whose port
 * is in use gets -3. While it waits, a call runs the calling thread's message pump if one is set
 * (KelvraPlatform.h). VxKelvraCom_GetDlRcvStatus and VxKelvraCom_CancelDownload are meant to be
 * called from another thread while a download runs.
 *
 * Buffers. Callers own every buffer; the library keeps no pointer after a call returns and writes
 * only within the sizes given here. Out-parameters are written only on success unless an export
 * says otherwise. A required pointer that is NULL gives -30 before any port is opened.
 *
 * Results: 0 (or the count an export names) on success, else one of these negative codes.
 * Exchange codes, from opening the port and checking the answer frame:
 *   -2  the port does not exist (COM number not 1..255, or no device behind it)
 *   -3  the port is held by another program or call (three attempts)
 *   -1  the link library could not open or set up the port (other than -2 and -3)
 *   -4  sending failed: a flush or the frame write failed
 *   -5  the answer frame was well formed but not of the length the command expects
 *   -6  the answer's first byte is not 0x01
 *   -7  the answer is for another command code
 *   -8  the logger refused the command (status 0x15, NAK)
 *   -10 the answer's status is none of 0x06, 0x15, 0x13, 0x0F
 *   -11 the answer's length field does not match the bytes received
 *   -12 the answer's checksum is wrong
 *   -13 the answer's status is 0x13
 *   -14 no answer: not one byte within the time limit
 *   -15 the logger is busy (status 0x0F, e.g. while recording)
 * Command codes:
 *   -16 download cancelled by VxKelvraCom_CancelDownload
 *   -17 download block out of sequence
 *   -23 the logger's model code is neither 0x0482 nor 0x0496
 *   -30 an argument is out of range, a required pointer is NULL, a buffer is too small for the
 *       answer, or the clock text is unusable; also, for every command that carries the guard
 *       word (the state-changing ones, marked "guarded" below), the KELVRA_GUARD_WORD environment
 *       variable is set but is not 8 hex digits: the command then touches no port
 *   -31 the device id is not in the connected-device list
 *   -32 memory ran out (no list entry, no download buffer), or another internal failure
 *   -33 no download is running for that device id
 * After a failure KelvraPlatform_LastErrorText (KelvraPlatform.h) may say more, e.g. why a port
 * could not be opened or what is wrong with KELVRA_GUARD_WORD.
 *
 * Times below are what a call takes at most when the logger stays silent; "limitMs" is a time
 * limit in milliseconds for the command's answer read, chosen by the caller (0 reads only what is
 * already there). Fields the library marks "passed on" are the logger firmware's own values: the
 * library delivers them unchanged and gives them no meaning.
 */
#ifndef VXKELVRACOM_H
#define VXKELVRACOM_H

#include "KelvraExport.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The results listed above, by name. */
enum VxKelvraComResult {
    VXKELVRACOM_OK = 0,
    VXKELVRACOM_OPEN_FAILED = -1,
    VXKELVRACOM_PORT_NOT_PRESENT = -2,
    VXKELVRACOM_PORT_BUSY = -3,
    VXKELVRACOM_SEND_FAILED = -4,
    VXKELVRACOM_BAD_LENGTH = -5,
    VXKELVRACOM_BAD_START = -6,
    VXKELVRACOM_OTHER_COMMAND = -7,
    VXKELVRACOM_NAK = -8,
    VXKELVRACOM_UNKNOWN_STATUS = -10,
    VXKELVRACOM_BAD_LENGTH_FIELD = -11,
    VXKELVRACOM_BAD_CHECKSUM = -12,
    VXKELVRACOM_STATUS_13 = -13,
    VXKELVRACOM_NO_ANSWER = -14,
    VXKELVRACOM_BUSY_STATUS = -15,
    VXKELVRACOM_CANCELLED = -16,
    VXKELVRACOM_OUT_OF_SEQUENCE = -17,
    VXKELVRACOM_UNSUPPORTED_MODEL = -23,
    VXKELVRACOM_BAD_ARGUMENT = -30,
    VXKELVRACOM_UNKNOWN_DEVICE = -31,
    VXKELVRACOM_NO_MEMORY = -32,
    VXKELVRACOM_NO_DOWNLOAD = -33
};

/* The sizes of the logger's tables, in bytes: a caller's buffers for them hold at least these. */
enum VxKelvraComSizes {
    VXKELVRACOM_SETTINGS_TABLE_SIZE = 608, /* VxKelvraCom_GetSetTable, RecStart's settings */
    VXKELVRACOM_DATA_HEADER_SIZE = 768     /* VxKelvraCom_GetDataHeader, GetSlvDataHeader */
};

/* ---- Identity and connection ------------------------------------------------------------- */

/*
 * Which COM ports carry a logger of the family (USB vendor 0x0CCF, product 0xDE00 or 0xDE10).
 * portFlags: caller's array of count bytes (count at most 256); entry i is set to 1 when COM(i+1)
 * carries such a logger that can be opened now or is held by another program, else 0. All count
 * entries are rewritten. Sends no frame; opens and closes each candidate port once.
 * Returns the number of ports marked (0 when none, also when the lookup itself fails), or -30
 * (portFlags NULL, count above 256). Blocks for a few milliseconds per candidate port.
 */
KELVRA_EXPORT int KELVRA_CALL VxKelvraCom_IsConnect(unsigned char* portFlags, unsigned int count);

/*
 * Identifies the logger on COM port `port` (1..255) with command 0x35 (preceded by a wake-up
 * byte) and enters its device id with that port into the connected-device list (an id already
 * there takes the new port). deviceId: out, the logger's 32-bit id. modelCode: out, 0x0482 or
 * 0x0496. Both written only on success.
 * Returns 0; an exchange code; -23 unsupported model (list untouched); -30 a NULL pointer;
 * -32 no list entry could be made. Blocks up to about 0.5 s (50 ms after the wake-up byte,
 * 100 ms pause, 300 ms read limit polled every 100 ms).
 */
KELVRA_EXPORT int KELVRA_CALL VxKelvraCom_GetConctDevice(int port, unsigned int* deviceId,
                                                         unsigned short* modelCode);

/*
 * The identity fields of a known logger (command 0x35, wake-up byte first; 23-byte answer).
 * All five out-parameters are required and passed on from the answer frame:
 *   value16 at offset 11 (16-bit little-endian), byte1 at 13, byte2 at 14, byte3 at 16,
 *   value32 at offset 17 (32-bit little-endian); the byte at 15 is not delivered.
 * Returns 0, -30 (a NULL pointer), -31, or an exchange code. Blocks up to about 0.5 s.
 */
KELVRA_EXPORT int KELVRA_CALL VxKelvraCom_GetDeviceInfo(unsigned int deviceId,
                                                        unsigned short* value16,
                                                        unsigned char* byte1, unsigned char* byte2,
                                                        unsigned char* byte3,
                                                        unsigned int* value32);

/*
 * The logger's 8-byte device name (command 0x36). name: caller's buffer of at least 8 bytes; the
 * 8 raw bytes are copied as they come, no terminator is added and no character set assumed.
 * Returns 0, -30 (name NULL), -31, or an exchange code. Blocks up to about 0.4 s.
 */
KELVRA_EXPORT int KELVRA_CALL VxKelvraCom_GetDeviceName(unsigned int deviceId, unsigned char* name);

/*
 * The logger's four present-state records (command 0x33, 31-byte answer). For record k (1..4):
 * firstk and secondk are its two bytes, valuek its 32-bit value, all passed on unchanged.
 * All twelve pointers are required. Returns 0, -30 (a NULL pointer), -31, or an exchange code.
 * Blocks up to about 0.4 s.
 */
KELVRA_EXPORT int KELVRA_CALL VxKelvraCom_GetCurrent(unsigned int deviceId, unsigned char* first1,
                                                     unsigned char* second1, unsigned int* value1,
                                                     unsigned char* first2, unsigned char* second2,
                                                     unsigned int* value2, unsigned char* first3,
                                                     unsigned char* second3, unsigned int* value3,
                                                     unsigned char* first4, unsigned char* second4,
                                                     unsigned int* value4);

/* ---- Clock -------------------------------------------------------------------------------- */

/*
 * Sets the logger's clock (command 0x69 sub-code 0). clockText: local time as the 16 ASCII digits
 * YYYYMMDDhhmmsscc (cc = hundredths), e.g. "2021123123595999"; only the first 16 characters are
 * read, a terminator after them is not needed, a string that ends before them gives -30. The time
 * spent finding and opening the port is added to it first (carrying into seconds, minutes and on,
 * by this computer's time-zone rules), so the logger gets the time of sending; a month of 13
 * becomes January of the next year. utcOffset, daylightOffset: seconds, signed, sent unchanged.
 * Returns 0; -30 (clockText NULL or short, or no valid time after the carry: the port is closed
 * and nothing sent); -31; an exchange code. Blocks up to about 1.6 s (1500 ms read limit).
 */
KELVRA_EXPORT int KELVRA_CALL VxKelvraCom_SetTime(unsigned int deviceId, const char* clockText,
                                                  int utcOffset, int daylightOffset);

/*
 * Reads the logger's clock (command 0x69 sub-code 1, no pause before the read, 300 ms limit).
 * clockText: caller's buffer of textLength bytes (0..32; NULL allowed only for 0): it receives
 * the first textLength bytes of the 16 digits YYYYMMDDhhmmsscc followed by zero bytes, so
 * textLength 17 or more also gives a terminator. utcOffset, daylightOffset: out, seconds, as the
 * logger keeps them. The time is not corrected for the exchange's duration.
 * Returns 0, -30 (textLength outside 0..32, a NULL pointer), -31, or an exchange code.
 * Blocks up to about 0.3 s.
 */
KELVRA_EXPORT int KELVRA_CALL VxKelvraCom_GetTime(unsigned int deviceId, char* clockText,
                                                  int textLength, int* utcOffset,
                                                  int* daylightOffset);

/* ---- Recording, settings table, maintenance ---------------------------------------------- */

/*
 * Starts recording (command 0x31, guarded). settings: length bytes (0..608) of the settings the
 * recording uses, sent behind the guard word; NULL allowed when length is 0. Only read.
 * Returns 0, -30 (length above 608, settings NULL with a length), -31, or an exchange code (-15:
 * the logger is busy). Blocks up to about 0.4 s.
 */
KELVRA_EXPORT int KELVRA_CALL VxKelvraCom_RecStart(unsigned int deviceId,
                                                   const unsigned char* settings,
                                                   unsigned int length);

/* Stops recording (command 0x32, guarded). Returns 0, -30 (guard word setting), -31, or an
 * exchange code. Blocks up to about 100 ms + limitMs. */
KELVRA_EXPORT int KELVRA_CALL VxKelvraCom_RecStop(unsigned int deviceId, unsigned int limitMs);

/*
 * Starts a recording synchronised with the slave units (command 0xF2, guarded); settings and
 * length as for VxKelvraCom_RecStart. From the 13-byte answer: first = the byte at offset 5,
 * widened; second = the 32-bit value at offset 7; both passed on, written only on success.
 * Returns 0, -30 (length, a NULL pointer), -31, or an exchange code.
 * Blocks up to about 100 ms + limitMs.
 */
KELVRA_EXPORT int KELVRA_CALL VxKelvraCom_SyncRecStart(unsigned int deviceId,
                                                       const unsigned char* settings,
                                                       unsigned int length, int* first,
                                                       unsigned int* second, unsigned int limitMs);

/* Stops a synchronised recording (command 0xF3, guarded). Returns 0, -30 (guard word setting),
 * -31, or an exchange code. Blocks up to about 100 ms + limitMs. */
KELVRA_EXPORT int KELVRA_CALL VxKelvraCom_SyncRecStop(unsigned int deviceId, unsigned int limitMs);

/*
 * Reads length bytes of the logger's 608-byte settings table from byte offset `offset`
 * (command 0x55; the answer must be exactly length + 7 bytes, else -5). destination: caller's
 * buffer of at least length bytes. length 1..1017 (one answer frame), offset 0..65535; the
 * library does not check them against the table's size, the logger does.
 * Returns 0, -30 (length or offset out of range, destination NULL), -31, or an exchange code.
 * Blocks up to about 0.4 s.
 */
KELVRA_EXPORT int KELVRA_CALL VxKelvraCom_GetSetTable(unsigned int deviceId,
                                                      unsigned char* destination, int length,
                                                      int offset);

/*
 * Writes length bytes of data into the settings table at byte offset `offset` (length 1..608,
 * offset 0..607, offset + length at most 608). Runs three guarded exchanges on one open port:
 * the write window opens (0xD0 sub-code 1), the data goes out (0x54), the window closes again
 * (0xD0 sub-code 0) whatever became of the write; a window that does not open skips the write.
 * data is only read. Returns 0, -30, -31, or an exchange code (of the opening, else of the
 * write). Blocks up to about 1.2 s.
 */
KELVRA_EXPORT int KELVRA_CALL VxKelvraCom_SetSetTable(unsigned int deviceId,
                                                      const unsigned char* data, int length,
                                                      int offset);

/* Restarts the logger (command 0xC2, guarded). Returns 0, -30 (guard word setting), -31, or an
 * exchange code. Blocks up to about 0.4 s. */
KELVRA_EXPORT int KELVRA_CALL VxKelvraCom_ResetCPU(unsigned int deviceId);

/* Resets the logger to its factory state (command 0xC4, guarded); mode 0 or 1 is sent behind the
 * guard word. Returns 0, -30 (other mode), -31, or an exchange code. Blocks up to about 0.4 s. */
KELVRA_EXPORT int KELVRA_CALL VxKelvraCom_ResetFuctory(unsigned int deviceId, unsigned char mode);

/*
 * Roll call of the slave units (command 0xF1): the answer carries N bytes (0..54) of 6-byte
 * entries, passed on unchanged. destination: caller's buffer of capacity bytes (NULL allowed
 * when capacity is 0 or less); it receives the N bytes. Returns the number of entries (N / 6),
 * -30 when N exceeds capacity (destination untouched), -31, or an exchange code (never -5: the
 * answer's own length field decides its length). Blocks up to about 100 ms + limitMs.
 */
KELVRA_EXPORT int KELVRA_CALL VxKelvraCom_CallOver(unsigned int deviceId,
                                                   unsigned char* destination, int capacity,
                                                   unsigned int limitMs);

/*
 * Assigns a slave unit (command 0xF5): flag (0 or 1) goes out as the sub-code, value as the only
 * payload byte; both are the firmware's and passed on. Returns 0, -30 (other flag), -31, or an
 * exchange code. Blocks up to about 100 ms + limitMs.
 */
KELVRA_EXPORT int KELVRA_CALL VxKelvraCom_AssignSlave(unsigned int deviceId, unsigned char value,
                                                      unsigned char flag, unsigned int limitMs);

/* ---- Recorded data ------------------------------------------------------------------------ */

/*
 * Reads data header `index` (0..31) with command 0x20: 768 bytes, passed on. The request carries
 * the header selector 0 for index 0, else 32 - index.
 * destination: caller's buffer of at least 768 bytes. The answer must be exactly 775 bytes.
 * Returns 0, -30 (index above 31, destination NULL), -31, or an exchange code.
 * Blocks up to about 0.6 s (500 ms read limit).
 */
KELVRA_EXPORT int KELVRA_CALL VxKelvraCom_GetDataHeader(unsigned int deviceId, unsigned int index,
                                                        unsigned char* destination);

/*
 * Downloads `total` bytes of recorded data (command 0x21): the logger sends blocks of up to 1022
 * data bytes, blocksPerBatch (1 or more) blocks per request; more blocks per batch means fewer
 * 100 ms pauses but later cancels. The port stays open for the whole download.
 * total: 1..2147482625. destination: caller's buffer of at least total bytes, written only on
 * success and never beyond total bytes.
 * Returns the number of data bytes received (total or more, by at most one block: the surplus
 * is counted but not stored) on success. Failures: -30 (total or blocksPerBatch 0, total too
 * large, destination NULL); -31; the open's -1, -2, -3; -4 after four failed requests in a row;
 * -14 a block did not come; -6, -7, -8, -10, -11 (also a block head announcing more than 1024
 * payload bytes, or a block too short to carry its number), -12, -13, -15 from a block's frame;
 * -16 cancelled; -17 block out of sequence; -32 no buffer for total bytes.
 * Blocks until the download ends: per batch 100 ms, then per block up to 1000 ms twice (its head
 * and its rest) while the logger stays silent. Watch it with VxKelvraCom_GetDlRcvStatus and stop
 * it with VxKelvraCom_CancelDownload from another thread. Do not run two downloads for one
 * logger at once: they would share its progress fields.
 */
KELVRA_EXPORT int KELVRA_CALL VxKelvraCom_DownloadRecData(unsigned int deviceId, unsigned int total,
                                                          unsigned short blocksPerBatch,
                                                          unsigned char* destination);

/*
 * Progress of the download running for deviceId: total = the bytes it asked for, received = the
 * data bytes received so far (after each whole block, so possibly one block behind). Both
 * out-values are set to 0 first, on every path; both are required.
 * Returns 0, -30 (a NULL pointer), -31, or -33 (no download running). Safe to call from any
 * thread while a download runs; never blocks.
 */
KELVRA_EXPORT int KELVRA_CALL VxKelvraCom_GetDlRcvStatus(unsigned int deviceId, unsigned int* total,
                                                         unsigned int* received);

/*
 * Asks the download running for deviceId to stop. It ends with -16 at its next batch boundary
 * (after a full batch or a failed request), never inside a batch: a download that needs a single
 * batch cannot be cancelled once its request went out. A cancel made while no download runs is
 * forgotten when the next one starts. Returns 0 or -31. Safe from any thread; never blocks and
 * does not wait for the download to end.
 */
KELVRA_EXPORT int KELVRA_CALL VxKelvraCom_CancelDownload(unsigned int deviceId);

/*
 * Deletes recorded data (command 0x68, guarded): index 0..30 goes out as the sub-code. Returns 0,
 * -30 (index above 30, guard word setting), -31, or an exchange code. Blocks up to about 0.4 s.
 */
KELVRA_EXPORT int KELVRA_CALL VxKelvraCom_DeleteRecData(unsigned int deviceId, unsigned int index);

/*
 * The identity fields of the slave unit answering through the logger (command 0xF6, no wake-up
 * byte, 23-byte answer), laid out and delivered as for VxKelvraCom_GetDeviceInfo.
 * Returns 0, -30 (a NULL pointer), -31, or an exchange code. Blocks up to about 100 ms + limitMs.
 */
KELVRA_EXPORT int KELVRA_CALL VxKelvraCom_GetSlvDevInfo(unsigned int deviceId,
                                                        unsigned short* value16,
                                                        unsigned char* byte1, unsigned char* byte2,
                                                        unsigned char* byte3, unsigned int* value32,
                                                        unsigned int limitMs);

/* As VxKelvraCom_GetDataHeader for the slave unit (command 0xF7), with the caller's read limit.
 * Blocks up to about 100 ms + limitMs. */
KELVRA_EXPORT int KELVRA_CALL VxKelvraCom_GetSlvDataHeader(unsigned int deviceId,
                                                           unsigned int index,
                                                           unsigned char* destination,
                                                           unsigned int limitMs);

/* As VxKelvraCom_DownloadRecData for the slave unit (command 0xF8), with limitMs in place of
 * 1000 ms for every read. */
KELVRA_EXPORT int KELVRA_CALL VxKelvraCom_SlvDownloadRecData(unsigned int deviceId,
                                                             unsigned int total,
                                                             unsigned short blocksPerBatch,
                                                             unsigned char* destination,
                                                             unsigned int limitMs);

#ifdef __cplusplus
}
#endif

#endif
