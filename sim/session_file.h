// A recorded session (kelvra --record): one JSON object a line, a header line first, then the
// events of the host's serial layer in the order they happened (platform/recorder.h has the
// lines). The reader takes outside input: every line is checked and a file that is not a
// session is refused with the number of its first bad line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvra::sim {

struct SessionEvent {
    enum class Kind { Open, Write, Read, Purge, Close, Latch, Discover, Product, Serial };
    Kind kind = Kind::Open;
    int line = 0;   // line of the file, from 1
    double t = 0;   // ms since the recording started
    double ms = 0;  // how long the call took (write, read, latch)
    int port = 0;   // 1..255; 0 for discover
    int result = 0;
    std::vector<std::uint8_t> bytes;  // write: what the host sent; read: what it received
    // open
    std::uint32_t baud = 0;
    int parity = 0, stopBits = 0, byteSize = 8;
    // read
    std::uint32_t limitMs = 0;
    std::size_t want = 0;
    std::optional<double> first;       // ms from the read's start to its first bytes
    int which = 0;                     // purge
    std::uint16_t mask = 0, word = 0;  // latch
    std::uint16_t vid = 0, pid = 0;    // discover
    std::vector<int> ports;            // discover
    std::optional<std::string> text;   // product, serial (none when reading it failed)
};

struct Session {
    int version = 1;
    std::string program, programVersion, started;
    std::vector<std::string> args;  // as the recorded program ran, without --record
    std::vector<SessionEvent> events;
};

struct SessionError {
    int line = 0;  // 0: the file as a whole
    std::string message;
};

// Limits on outside input: a line longer than this is refused, and so is a file bigger.
inline constexpr std::size_t kMaxSessionLine = 4u << 20;
inline constexpr std::size_t kMaxSessionFile = 512u << 20;

// The session in `text`; nullopt with `error` set when it is not one. A last line without its
// line end that does not parse is taken as cut off by a killed run and left out.
std::optional<Session> parseSession(std::string_view text, SessionError& error);

// Reads and parses the file (at most kMaxSessionFile bytes).
std::optional<Session> readSessionFile(const std::string& path, SessionError& error);

// The recorded arguments as the host runs them against a replay: without the options of the
// simulator inside kelvra (--simulate[=N], --sim-*), since the replay is the logger now.
std::vector<std::string> hostArguments(const std::vector<std::string>& recorded);

// "open", "write", ...: the kind as the file names it.
const char* sessionKindName(SessionEvent::Kind kind);

}  // namespace kelvra::sim
