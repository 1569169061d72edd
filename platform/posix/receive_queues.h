// The receive queues of the process's open lines. A Linux tty holds 4,095 received bytes, and a
// USB-UART bridge cannot hold a streaming logger back: its small FIFO overflows while the tty is
// full. So the layer keeps the receive queue a caller asks for at open (the link library asks for
// 102,400 bytes) itself, and fills it from the tty while the thread that opened the line waits a
// fixed pause (serialPause); reads take the queue's bytes first, a receive purge empties it.
// libKelvraPlatform.so holds the queues, one set per process, since the line is opened in one
// library and the pause runs in another; the copies of the layer reach them through the process's
// state table (process_state.h). Internal to platform/posix.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelvra::platform::detail {

struct ReceiveQueueCalls {
    // Starts a queue of `capacity` bytes for the line `fd`, opened by the calling thread (none
    // for capacity 0).
    void (*open)(int fd, std::size_t capacity);
    // Ends the queue of `fd`; called before the descriptor is closed.
    void (*close)(int fd);
    // Empties the queue and the tty's receive side: the tcflush result (0 done, -1 failed).
    int (*purgeInput)(int fd);
    // Up to `room` bytes of `fd`: the queue's first, else what the tty holds now (never waits).
    // The bytes taken; 0 when none; -1 when the read failed, with errno set.
    long (*take)(int fd, std::uint8_t* into, std::size_t room);
    // Waits at most `waitMs` for bytes on the lines the calling thread opened and moves them into
    // their queues (returning early when some came). False when the thread has no line to wait
    // on (none open, every queue full, or hung up): then nothing was waited.
    bool (*fill)(int waitMs);
};

// What the tty `fd` holds now, up to `room` bytes, without waiting: the bytes read, 0 when none,
// -1 when the read failed (errno set). A queue's fill and a line without a queue read with it.
long readTtyNow(int fd, std::uint8_t* into, std::size_t room);

// The process's queues (posix/process_state.cpp).
const ReceiveQueueCalls& receiveQueues();

}  // namespace kelvra::platform::detail
