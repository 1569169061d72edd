// Replaying a recorded session (kelvra-sim --replay): the recorded ports on a virtual bus, each
// playing the logger's side of its recording. The host's bytes must be the recorded ones byte
// for byte, its latch requests the recorded mask and word; the logger's recorded bytes go out
// when their turn comes, never sooner after the host's last step than the real logger's came.
#pragma once

#include <chrono>
#include <string>

#include "sim/session_file.h"

namespace kelvra::sim {

struct ReplayOptions {
    std::string bus;  // empty: a temporary folder, removed at the end
    // Longest wait for the host's next step, or for a recorded gap to pass, while nothing happens
    // on any port.
    std::chrono::milliseconds timeout{60000};
    // How long the host may keep a port closed while the recording expects it to speak, before
    // the replay takes it as a host that stopped early.
    std::chrono::milliseconds closedGrace{500};
};

struct ReplayOutcome {
    enum class End { Green, Differs, HostStopped, TimedOut, Interrupted, Failed };
    End end = End::Failed;
    std::string message;  // one line for a person, without "kelvra-sim: "
};

class Replay {
public:
    // Sets up the bus (throws std::runtime_error or std::system_error when it cannot).
    // `file` names the recording in messages.
    Replay(const Session& session, std::string file, const ReplayOptions& options);
    ~Replay();
    Replay(const Replay&) = delete;
    Replay& operator=(const Replay&) = delete;

    const std::string& busDir() const;
    // Plays until every port has played its recording, the host differs or stops, the timeout
    // passes, or `stopFd` (a descriptor, -1: none) becomes readable.
    ReplayOutcome run(int stopFd);

private:
    struct Impl;
    Impl* impl_;
};

// The ports a session uses, with what discovery and the bridge told about each: what a replay
// presents. `present` false: the host found no device behind the number.
struct ReplayPort {
    int com = 0;
    std::uint16_t vid = 0x0ccf, pid = 0xde10;
    std::optional<std::string> product, serial;
    bool present = true;
    bool opened = false;  // the host opened it at least once
};
std::vector<ReplayPort> sessionPorts(const Session& session);

}  // namespace kelvra::sim
