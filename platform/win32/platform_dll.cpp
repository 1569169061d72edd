// KelvraPlatform.dll's system part of the process's state table (process_state.h): Windows keeps
// no session recording (win32/recording.cpp) and no receive queues of its own (the driver's
// queue is the one the link library asks for at open).
#include "platform/process_state.h"

namespace kelvra::platform::detail {

const RecorderCalls* heldRecorderCalls() { return ownProcessState().recorder; }

const ReceiveQueueCalls* heldReceiveQueueCalls() { return nullptr; }

}  // namespace kelvra::platform::detail
