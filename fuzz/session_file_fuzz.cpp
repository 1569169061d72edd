// libFuzzer target: a recorded session file of any shape must read or be refused with a line
// inside the file, never crash; what it reads must hold ports in 1..255 and whole bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sim/session_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    kelvra::sim::SessionError error;
    const auto session = kelvra::sim::parseSession(text, error);
    if (!session) {
        if (error.line < 0 || static_cast<std::size_t>(error.line) > size + 1) std::abort();
        return 0;
    }
    for (const auto& e : session->events) {
        const bool portless = e.kind == kelvra::sim::SessionEvent::Kind::Discover;
        if (!portless && (e.port < 1 || e.port > 255)) std::abort();
        if (e.line < 2) std::abort();
        for (const int p : e.ports)
            if (p < 1 || p > 255) std::abort();
    }
    return 0;
}
