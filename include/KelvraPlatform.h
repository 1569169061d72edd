/*
 * KelvraPlatform: the operating-system layer shared by the Kelvra libraries (VxBrenloUpdate,
 * VxKelvraCom, KelvraUpdate, VxBrenloUsbSerialEx). One copy is loaded per process, so every
 * library sees the same message pump and records its failures in the same last error text.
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

#ifdef __cplusplus
}
#endif

#endif
