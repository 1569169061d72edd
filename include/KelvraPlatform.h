/*
 * KelvraPlatform: the operating-system layer shared by the Kelvra libraries (VxBrenloUpdate,
 * VxKelvraCom, KelvraUpdate, VxBrenloUsbSerialEx). One copy is loaded per process, so every
 * library sees the same message pump, records its failures in the same last error text and its
 * line traffic in the same session recording.
 */
#ifndef KELVRAPLATFORM_H
#define KELVRAPLATFORM_H

#include "KelvraExport.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A program's event pump: called with the context given to KelvraPlatform_SetMessagePump. */
typedef void (*KelvraMessagePump)(void* context);

/*
 * Installs the calling thread's message pump; NULL removes it. The libraries call it while they
 * wait (port opens, port writes, synchronisation attempts, and at least every 20 ms of their
 * waits for the logger), always on the thread that called them.
 * Windows: without a pump of its own a thread's waiting window messages are dispatched
 * (PeekMessage, TranslateMessage, DispatchMessage); a pump set here replaces that. The hook is
 * held by KelvraPlatform.dll, one per process, and the libraries find it there when the program
 * has loaded that DLL.
 */
KELVRA_EXPORT void KELVRA_CALL KelvraPlatform_SetMessagePump(KelvraMessagePump pump, void* context);

/* The calling thread's pump as set above (NULL, NULL when none). Either pointer may be NULL. */
KELVRA_EXPORT void KELVRA_CALL KelvraPlatform_GetMessagePump(KelvraMessagePump* pump,
                                                             void** context);

/*
 * What went wrong in the calling thread's last call into a Kelvra library, in words a person can
 * act on: UTF-8, one line, no line end, e.g.
 *   "permission denied on /dev/ttyUSB0: add your user to the dialout group"
 *   "/dev/ttyUSB0 is held by another program"
 *   "KELVRA_GUARD_WORD="xyz" is not a guard word: expected 8 hex digits in wire order, ..."
 * An empty string ("", never NULL) when that call recorded nothing: it succeeded, or its failure
 * is fully told by its result code (e.g. no answer from the logger).
 *
 * Each call a program makes into any Kelvra library export that returns a result starts the text
 * afresh (calls one library makes into another do not), so read it right after the call whose
 * result you report. VxBrenloUpdate_GetStatus, VxBrenloUpdate_Cancel and
 * KelvraPlatform_SetMessagePump leave it alone, so a message pump may poll during a run.
 *
 * The string belongs to the library and stays valid and unchanged until this thread's next call
 * into a Kelvra library; copy it to keep it. Other threads have their own text. Never blocks.
 */
KELVRA_EXPORT const char* KELVRA_CALL KelvraPlatform_LastErrorText(void);

/* Results of KelvraPlatform_StartRecording and KelvraPlatform_StopRecording. */
#define KELVRA_RECORD_OK 0
#define KELVRA_RECORD_CANNOT_CREATE (-1) /* the file cannot be created or written */
#define KELVRA_RECORD_ALREADY (-2)       /* this process records already */
#define KELVRA_RECORD_NOT_SUPPORTED (-3) /* this system's build does not record (Windows) */
#define KELVRA_RECORD_ARGUMENT (-4)      /* path NULL or empty, or argc < 0 with argv */
#define KELVRA_RECORD_NONE (-5)          /* StopRecording: nothing was being recorded */
#define KELVRA_RECORD_CUT_OFF (-6)       /* StopRecording: a write failed, the file ends early */

/*
 * Records what crosses the line and the latch in this process into the file `path` (UTF-8 on
 * Linux; created, or emptied when it exists): every serial open with its line settings, write
 * (host to logger), read (logger to host, also one that brought nothing, with its limit), purge
 * and close, every latch write with its mask, word and result, and what discovery and the bridge
 * told (USB ids, product and serial strings), by COM port, with the time in ms since the start.
 * One JSON object a line; the first line names the format ("kelvra-session", version 1), the
 * program and its version (`program`, `version`, either may be NULL), the arguments it ran with
 * (`argc` strings of `argv`; NULL with 0 for none) and the start time. `kelvra-sim --replay`
 * plays such a file back.
 * Each event is one whole line, written and flushed before the call it records returns, so a
 * run killed in the middle still leaves a file that replays up to that point. The file holds
 * the logger's serial number and whatever data crossed the line.
 * One recording per process, held by libKelvraPlatform.so; every library and thread records
 * into it (several loggers at once each write their own lines). Safe from any thread. Blocks
 * only for creating the file (a named pipe: until its reader opens it). Without a recording the
 * libraries pay one relaxed atomic load per call. A write that fails (a full disk) ends the
 * writing: the file keeps the whole lines before it, and StopRecording says so.
 * Returns KELVRA_RECORD_OK; KELVRA_RECORD_CANNOT_CREATE with the reason in
 * KelvraPlatform_LastErrorText ("cannot create s.jsonl: Permission denied");
 * KELVRA_RECORD_ALREADY; KELVRA_RECORD_ARGUMENT; KELVRA_RECORD_NOT_SUPPORTED on Windows, where
 * KelvraPlatform.dll does not record.
 */
KELVRA_EXPORT int KELVRA_CALL KelvraPlatform_StartRecording(const char* path, const char* program,
                                                            const char* version, int argc,
                                                            const char* const* argv);

/*
 * Ends the recording and closes its file. Calls that are running meanwhile either land whole
 * in the file or not at all. KELVRA_RECORD_OK; KELVRA_RECORD_CUT_OFF when a write had failed,
 * with where and why in KelvraPlatform_LastErrorText ("s.jsonl holds the first 75 lines only
 * (the writing stopped 1.204 s into the recording): No space left on device");
 * KELVRA_RECORD_NONE when none was running (Windows: always). Safe from any thread; never blocks
 * longer than one event's write.
 */
KELVRA_EXPORT int KELVRA_CALL KelvraPlatform_StopRecording(void);

#ifdef __cplusplus
}
#endif

#endif
