// The standard streams on POSIX: descriptors 0 to 2.
#include "platform/hostos/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace kelvra::hostos {

bool standardStreamIsTerminal(int stream) {
    return stream >= 0 && stream <= 2 && ::isatty(stream) == 1;
}

bool writeConsoleText(int, std::string_view, bool&) { return false; }

void keepStandardStreamsOpen() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number: this one, as the lower ones are open by now. An output number
        // gets /dev/null for reading only, so that a write still fails as it did on the closed
        // stream and the program learns that its output went nowhere.
        const int null = ::open("/dev/null", fd == 0 ? O_RDWR : O_RDONLY);
        if (null != fd && null >= 0) ::close(null);
    }
}

bool waitForStandardInput(std::chrono::milliseconds limit) {
    pollfd in{0, POLLIN, 0};
    const int n = ::poll(&in, 1, static_cast<int>(limit.count()));
    // Any other failure is left to the read, which then reports it.
    return n > 0 || (n < 0 && errno != EINTR);
}

}  // namespace kelvra::hostos
