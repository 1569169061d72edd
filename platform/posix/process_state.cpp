// The layer's per-process state on POSIX: every module links libKelvraPlatform.so, the holder of
// the process's state table (process_state.h), so the table is one call away. The hook a GUI
// thread sets is the whole pump; without one, pumping does nothing.
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/detail.h"
#include "platform/posix/receive_queues.h"
#include "platform/process_state.h"
#include "platform/system.h"

namespace kelvra::platform {

bool hasMessagePump() { return detail::threadPumpHook().function != nullptr; }

void pumpMessages() {
    const detail::PumpHook hook = detail::threadPumpHook();
    if (hook.function) hook.function(hook.context);
}

namespace detail {

long readTtyNow(int fd, std::uint8_t* into, std::size_t room) {
    for (;;) {
        const ssize_t n = ::read(fd, into, room);
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN) return 0;
        return -1;
    }
}

namespace {

// The lines of a module without the holder's queues (a holder of another layout): read straight
// from the tty.

constexpr ReceiveQueueCalls kNoQueues{[](int, std::size_t) {}, [](int) {},
                                      [](int fd) { return ::tcflush(fd, TCIFLUSH); }, readTtyNow,
                                      [](int) { return false; }};

}  // namespace

const ProcessState* findProcessState() { return KelvraPlatform_ProcessState(); }

const ReceiveQueueCalls& receiveQueues() {
    const ReceiveQueueCalls* held = processState().receiveQueues;
    return held ? *held : kNoQueues;
}

}  // namespace detail
}  // namespace kelvra::platform
