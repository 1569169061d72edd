// The process's receive queues (receive_queues.h), held in libKelvraPlatform.so.
#include "platform/posix/receive_queues.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/process_state.h"

namespace kelvra::platform::detail {
namespace {

// One line's queue. Every read of the descriptor happens under `mutex`, so the bytes keep their
// order whichever path (a read, a fill) takes them off the tty.
struct Queue {
    std::mutex mutex;
    std::size_t capacity = 0;
    std::deque<std::uint8_t> bytes;
    std::thread::id owner;
    bool closed = false;  // the descriptor may be gone or another line's: never touch it
    bool hungUp = false;  // the tty reported a hang-up or failed: the reads will tell the caller
};

struct Queues {
    std::mutex mutex;
    std::map<int, std::shared_ptr<Queue>> lines;
};

Queues& queues() {
    static Queues q;
    return q;
}

std::shared_ptr<Queue> find(int fd) {
    std::lock_guard lock(queues().mutex);
    const auto it = queues().lines.find(fd);
    return it == queues().lines.end() ? nullptr : it->second;
}

void openQueue(int fd, std::size_t capacity) {
    if (capacity == 0) return;
    auto q = std::make_shared<Queue>();
    q->capacity = capacity;
    q->owner = std::this_thread::get_id();
    std::lock_guard lock(queues().mutex);
    queues().lines[fd] = std::move(q);
}

void closeQueue(int fd) {
    std::shared_ptr<Queue> q;
    {
        std::lock_guard lock(queues().mutex);
        const auto it = queues().lines.find(fd);
        if (it == queues().lines.end()) return;
        q = std::move(it->second);
        queues().lines.erase(it);
    }
    std::lock_guard lock(q->mutex);  // waits out a fill reading it right now
    q->closed = true;
}

int purgeInput(int fd) {
    const auto q = find(fd);
    if (!q) return ::tcflush(fd, TCIFLUSH);
    std::lock_guard lock(q->mutex);
    q->bytes.clear();
    return ::tcflush(fd, TCIFLUSH);
}

long take(int fd, std::uint8_t* into, std::size_t room) {
    const auto q = find(fd);
    if (!q) return readTtyNow(fd, into, room);
    std::lock_guard lock(q->mutex);
    if (q->bytes.empty()) return readTtyNow(fd, into, room);
    const std::size_t n = std::min(room, q->bytes.size());
    std::copy_n(q->bytes.begin(), n, into);
    q->bytes.erase(q->bytes.begin(), q->bytes.begin() + static_cast<long>(n));
    return static_cast<long>(n);
}

// Moves what the tty holds into the queue, as far as it has room.
void moveIn(int fd, Queue& q, short revents) {
    std::lock_guard lock(q.mutex);
    if (q.closed) return;
    std::array<std::uint8_t, 4096> chunk;
    while (q.bytes.size() < q.capacity) {
        const long n =
            readTtyNow(fd, chunk.data(), std::min(chunk.size(), q.capacity - q.bytes.size()));
        if (n > 0) {
            q.bytes.insert(q.bytes.end(), chunk.begin(), chunk.begin() + n);
            continue;
        }
        // A read that fails, or ends the file, is the caller's to see on its next read.
        if (n < 0 || (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) q.hungUp = true;
        return;
    }
}

bool fill(int waitMs) {
    std::vector<std::pair<int, std::shared_ptr<Queue>>> mine;
    {
        const auto self = std::this_thread::get_id();
        std::lock_guard lock(queues().mutex);
        for (const auto& [fd, q] : queues().lines) {
            if (q->owner == self) mine.emplace_back(fd, q);
        }
    }
    std::vector<pollfd> fds;
    std::vector<Queue*> watched;
    for (const auto& [fd, q] : mine) {
        std::lock_guard lock(q->mutex);
        if (q->closed || q->hungUp || q->bytes.size() >= q->capacity) continue;
        fds.push_back({fd, POLLIN, 0});
        watched.push_back(q.get());
    }
    if (fds.empty()) return false;
    if (::poll(fds.data(), fds.size(), waitMs) <= 0) return true;
    for (std::size_t i = 0; i < fds.size(); ++i) {
        if (fds[i].revents != 0) moveIn(fds[i].fd, *watched[i], fds[i].revents);
    }
    return true;
}

constexpr ReceiveQueueCalls kCalls{openQueue, closeQueue, purgeInput, take, fill};

}  // namespace

// The holder's queues, for its state table (process_state_export.cpp).
const ReceiveQueueCalls* heldReceiveQueueCalls() { return &kCalls; }

}  // namespace kelvra::platform::detail
