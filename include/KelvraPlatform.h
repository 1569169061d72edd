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
 * wait (port opens, port writes, synchronisation attempts), always on the thread that called them.
 */
KELVRA_EXPORT void KELVRA_CALL KelvraPlatform_SetMessagePump(KelvraMessagePump pump,
                                                             void* context);

#ifdef __cplusplus
}
#endif

#endif
