/*
 * VxKelvraCom: command set of the Kelvra logger family over the USB-serial link.
 *
 * Apart from VxKelvraCom_IsConnect and VxKelvraCom_GetConctDevice, every export addresses a logger
 * by its 32-bit device id; VxKelvraCom_GetConctDevice is what makes a device id known.
 * Each command opens the logger's port, runs one exchange and closes the port before it returns.
 * Out-parameters are written only on success unless said otherwise.
 *
 * Results: 0 (or a count) on success. Exchange codes: -2 port not present; -3 port busy;
 * -4 sending failed; -5 answer length not the expected one; -6 bad start byte; -7 other command
 * code; -8 NAK; -10 unknown status; -11 length field wrong; -12 checksum wrong; -13 status 0x13;
 * -14 no answer; -15 status 0x0F (busy). Command codes: -16 download cancelled; -17 download block
 * out of sequence; -23 unsupported model; -30 argument out of range or buffer too small;
 * -31 device id unknown; -32 out of memory; -33 no download running.
 * A required pointer argument that is NULL gives -30 before any port is opened.
 */
#ifndef VXKELVRACOM_H
#define VXKELVRACOM_H

#include "KelvraExport.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Identity and connection */
KELVRA_EXPORT int KELVRA_CALL VxKelvraCom_IsConnect(unsigned char* portFlags, unsigned int count);
KELVRA_EXPORT int KELVRA_CALL VxKelvraCom_GetConctDevice(int port, unsigned int* deviceId,
                                                         unsigned short* modelCode);
KELVRA_EXPORT int KELVRA_CALL VxKelvraCom_GetDeviceInfo(unsigned int deviceId,
                                                        unsigned short* value16,
                                                        unsigned char* byte1,
                                                        unsigned char* byte2,
                                                        unsigned char* byte3,
                                                        unsigned int* value32);
/* name: 8 bytes, raw, no terminator added. */
KELVRA_EXPORT int KELVRA_CALL VxKelvraCom_GetDeviceName(unsigned int deviceId,
                                                        unsigned char* name);
KELVRA_EXPORT int KELVRA_CALL VxKelvraCom_GetCurrent(
    unsigned int deviceId, unsigned char* first1, unsigned char* second1, unsigned int* value1,
    unsigned char* first2, unsigned char* second2, unsigned int* value2, unsigned char* first3,
    unsigned char* second3, unsigned int* value3, unsigned char* first4, unsigned char* second4,
    unsigned int* value4);

/* Clock: clockText is 16 digits YYYYMMDDhhmmsscc, local time, no terminator needed. */
KELVRA_EXPORT int KELVRA_CALL VxKelvraCom_SetTime(unsigned int deviceId, const char* clockText,
                                                  int utcOffset, int daylightOffset);
/* textLength: bytes copied to clockText, at most 32 (16 digits then zero bytes); a textLength
 * above 32 or below 0 gives -30. */
KELVRA_EXPORT int KELVRA_CALL VxKelvraCom_GetTime(unsigned int deviceId, char* clockText,
                                                  int textLength, int* utcOffset,
                                                  int* daylightOffset);

/* Recording, settings table, maintenance */
KELVRA_EXPORT int KELVRA_CALL VxKelvraCom_RecStart(unsigned int deviceId,
                                                   const unsigned char* settings,
                                                   unsigned int length);
KELVRA_EXPORT int KELVRA_CALL VxKelvraCom_RecStop(unsigned int deviceId, unsigned int limitMs);
KELVRA_EXPORT int KELVRA_CALL VxKelvraCom_SyncRecStart(unsigned int deviceId,
                                                       const unsigned char* settings,
                                                       unsigned int length, int* first,
                                                       unsigned int* second,
                                                       unsigned int limitMs);
KELVRA_EXPORT int KELVRA_CALL VxKelvraCom_SyncRecStop(unsigned int deviceId,
                                                      unsigned int limitMs);
/* length 1 to 1017 (one answer frame), offset 0 to 65535; otherwise -30. */
KELVRA_EXPORT int KELVRA_CALL VxKelvraCom_GetSetTable(unsigned int deviceId,
                                                      unsigned char* destination, int length,
                                                      int offset);
KELVRA_EXPORT int KELVRA_CALL VxKelvraCom_SetSetTable(unsigned int deviceId,
                                                      const unsigned char* data, int length,
                                                      int offset);
KELVRA_EXPORT int KELVRA_CALL VxKelvraCom_ResetCPU(unsigned int deviceId);
KELVRA_EXPORT int KELVRA_CALL VxKelvraCom_ResetFuctory(unsigned int deviceId,
                                                       unsigned char mode);
/* Returns the number of 6-byte roll-call entries written to destination. */
KELVRA_EXPORT int KELVRA_CALL VxKelvraCom_CallOver(unsigned int deviceId,
                                                   unsigned char* destination, int capacity,
                                                   unsigned int limitMs);
KELVRA_EXPORT int KELVRA_CALL VxKelvraCom_AssignSlave(unsigned int deviceId, unsigned char value,
                                                      unsigned char flag, unsigned int limitMs);

/* Recorded data */
/* destination: 768 bytes. index 0..31. */
KELVRA_EXPORT int KELVRA_CALL VxKelvraCom_GetDataHeader(unsigned int deviceId,
                                                        unsigned int index,
                                                        unsigned char* destination);
/* destination: total bytes. Returns the data bytes received (total or more); only total bytes
 * are ever written. total above 2147482625 gives -30, a buffer that cannot be allocated -32. */
KELVRA_EXPORT int KELVRA_CALL VxKelvraCom_DownloadRecData(unsigned int deviceId,
                                                          unsigned int total,
                                                          unsigned short blocksPerBatch,
                                                          unsigned char* destination);
/* Safe to call from another thread while a download runs. Both outputs are set on every path. */
KELVRA_EXPORT int KELVRA_CALL VxKelvraCom_GetDlRcvStatus(unsigned int deviceId,
                                                         unsigned int* total,
                                                         unsigned int* received);
/* Safe to call from another thread; takes effect between batches. */
KELVRA_EXPORT int KELVRA_CALL VxKelvraCom_CancelDownload(unsigned int deviceId);
KELVRA_EXPORT int KELVRA_CALL VxKelvraCom_DeleteRecData(unsigned int deviceId,
                                                        unsigned int index);
KELVRA_EXPORT int KELVRA_CALL VxKelvraCom_GetSlvDevInfo(unsigned int deviceId,
                                                        unsigned short* value16,
                                                        unsigned char* byte1,
                                                        unsigned char* byte2,
                                                        unsigned char* byte3,
                                                        unsigned int* value32,
                                                        unsigned int limitMs);
KELVRA_EXPORT int KELVRA_CALL VxKelvraCom_GetSlvDataHeader(unsigned int deviceId,
                                                           unsigned int index,
                                                           unsigned char* destination,
                                                           unsigned int limitMs);
KELVRA_EXPORT int KELVRA_CALL VxKelvraCom_SlvDownloadRecData(unsigned int deviceId,
                                                             unsigned int total,
                                                             unsigned short blocksPerBatch,
                                                             unsigned char* destination,
                                                             unsigned int limitMs);

#ifdef __cplusplus
}
#endif

#endif
