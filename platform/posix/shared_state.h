// How the copies of the platform layer inside the libraries reach the state libKelvraPlatform.so
// holds for the whole process. Internal to platform/posix.
#pragma once

#include <atomic>

#include "KelvraExport.h"
#include "platform/last_error.h"
#include "platform/posix/receive_queues.h"
#include "platform/recorder.h"

// libKelvraPlatform.so's export, beside those of KelvraPlatform.h, that hands out its last error
// record (a table of plain C calls, so no C++ type crosses between the modules).
extern "C" KELVRA_EXPORT const kelvra::platform::detail::LastErrorCalls* KELVRA_CALL
KelvraPlatform_LastErrorCalls(void);

// Its export that hands out the process's session recording (platform/posix/recording.cpp).
extern "C" KELVRA_EXPORT const kelvra::platform::detail::RecorderCalls* KELVRA_CALL
KelvraPlatform_RecorderCalls(void);

// Its export that holds the process's trace request (a command-line tool's --trace): every copy of
// the layer, the device libraries' included, reads the one flag.
extern "C" KELVRA_EXPORT std::atomic<bool>* KELVRA_CALL KelvraPlatform_TraceRequest(void);

// Its export that holds the receive queues of the process's open lines (receive_queues.h).
extern "C" KELVRA_EXPORT const kelvra::platform::detail::ReceiveQueueCalls* KELVRA_CALL
KelvraPlatform_ReceiveQueueCalls(void);
