/*
 * KelvraPlatform: the operating-system layer shared by the Kelvra libraries.
 * A program that shows a window while a library call runs installs its event pump here.
 */
#ifndef KELVRAPLATFORM_H
#define KELVRAPLATFORM_H

#include "KelvraExport.h"

#ifdef __cplusplus
extern "C" {
#endif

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
KELVRA_EXPORT void KELVRA_CALL KelvraPlatform_SetMessagePump(KelvraMessagePump pump,
                                                             void* context);

/* The calling thread's pump as set above (NULL, NULL when none). Either pointer may be NULL. */
KELVRA_EXPORT void KELVRA_CALL KelvraPlatform_GetMessagePump(KelvraMessagePump* pump,
                                                             void** context);

#ifdef __cplusplus
}
#endif

#endif
