// The session recorder of the platform layer: its export's results, and the writer that several
// threads record into at once, over real pseudo-terminals of the simulator. Every line of the
// file is whole and reads back as a session; each port's steps keep their order; a stopped
// recording takes nothing more.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "KelvraPlatform.h"
#include "platform/serial.h"
#include "sim/session_file.h"
#include "sim/sim.h"
#include "tests/common/scoped.h"

namespace kelvra {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as written, so two readings can be compared exactly. A file that
// cannot be opened yields an empty string rather than an error.
std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Follows the recorder through its states in one run: starts that are refused, a stop with nothing
// running, a start, a second start while the first runs, then two stops. The order matters, since
// each expected code depends on what the calls before it left behind.
TEST(Recorder, StartAndStopSayWhatHappened) {
    test::TempDir dir("kelvra-recorder");
    const std::string file = (dir.path() / "s.jsonl").string();
    const char* args[] = {"info", "--port", "3"};
    EXPECT_EQ(KelvraPlatform_StartRecording(nullptr, "t", "1", 0, nullptr), KELVRA_RECORD_ARGUMENT);
    EXPECT_EQ(KelvraPlatform_StartRecording("", "t", "1", 0, nullptr), KELVRA_RECORD_ARGUMENT);
    // A count of 2 with no argument array is refused, while a count of 0 with a null array is a
    // valid start, as the next test uses it.
    EXPECT_EQ(KelvraPlatform_StartRecording(file.c_str(), "t", "1", 2, nullptr),
              KELVRA_RECORD_ARGUMENT);
    // The folder "no" is never created, so the path is well formed but the file cannot be made.
    const std::string missing = (dir.path() / "no" / "s.jsonl").string();
    EXPECT_EQ(KelvraPlatform_StartRecording(missing.c_str(), "t", "1", 0, nullptr),
              KELVRA_RECORD_CANNOT_CREATE);
    // rfind with position 0 can match only at the start, so this is a prefix check; whatever
    // follows the path in the message is left open.
    EXPECT_EQ(std::string(KelvraPlatform_LastErrorText()).rfind("cannot create " + missing, 0), 0u)
        << KelvraPlatform_LastErrorText();
    // None of the refused starts may leave a recording active.
    EXPECT_EQ(KelvraPlatform_StopRecording(), KELVRA_RECORD_NONE);

    ASSERT_EQ(KelvraPlatform_StartRecording(file.c_str(), "kelvra", "0.1.0", 3, args),
              KELVRA_RECORD_OK);
    // A successful start clears the text the failed one left.
    EXPECT_STREQ(KelvraPlatform_LastErrorText(), "");
    // Names the same file on purpose: the session read back below must still carry "kelvra" and
    // its three arguments, not "t".
    EXPECT_EQ(KelvraPlatform_StartRecording(file.c_str(), "t", "1", 0, nullptr),
              KELVRA_RECORD_ALREADY);
    EXPECT_EQ(KelvraPlatform_StopRecording(), KELVRA_RECORD_OK);
    EXPECT_EQ(KelvraPlatform_StopRecording(), KELVRA_RECORD_NONE);

    sim::SessionError error;
    const auto session = sim::parseSession(readAll(file), error);
    ASSERT_TRUE(session) << error.message;
    EXPECT_EQ(session->program, "kelvra");
    EXPECT_EQ(session->programVersion, "0.1.0");
    EXPECT_EQ(session->args, (std::vector<std::string>{"info", "--port", "3"}));
    EXPECT_TRUE(session->events.empty());
}

// Four threads, each on its own port: open, writes of distinct bytes, reads the silent line
// answers with nothing, close.
TEST(Recorder, ThreadsRecordingAtOnceLeaveWholeLinesInEachPortsOrder) {
    constexpr int kPorts = 4;
    constexpr int kRounds = 25;
    test::TempDir dir("kelvra-recorder");
    sim::VirtualBus bus;
    for (int com = 1; com <= kPorts; ++com) bus.addSilentPort(com, sim::UsbIdentity{});
    // Set before any thread starts, because changing the environment while other threads read it
    // is a race.
    test::EnvVar vbus("KELVRA_VBUS", bus.dir());
    const std::string file = (dir.path() / "s.jsonl").string();
    ASSERT_EQ(KelvraPlatform_StartRecording(file.c_str(), "test", "1", 0, nullptr),
              KELVRA_RECORD_OK);
    std::vector<std::thread> threads;
    for (int com = 1; com <= kPorts; ++com) {
        threads.emplace_back([com] {
            platform::SerialHandle handle = platform::kInvalidHandle;
            platform::LineSettings settings;
            settings.baud = 115200;
            // A port that fails to open just ends its thread; the event counts checked after the
            // join expose it.
            if (platform::serialOpen(com, settings, handle) != platform::kSerialOk) return;
            for (int round = 0; round < kRounds; ++round) {
                // Port 2 in round 7 writes 02 07 A5, so a write filed under the wrong port or out
                // of turn shows in its bytes.
                const std::uint8_t bytes[] = {static_cast<std::uint8_t>(com),
                                              static_cast<std::uint8_t>(round), 0xA5};
                platform::serialWrite(handle, bytes, sizeof bytes, false);
                std::uint8_t answer[4];
                platform::serialRead(handle, 1, answer, sizeof answer, 1);
                platform::serialPurge(handle, 1);
            }
            platform::serialClose(handle);
        });
    }
    // Joining before the stop ensures that every thread's close falls inside the recording.
    for (auto& t : threads) t.join();
    ASSERT_EQ(KelvraPlatform_StopRecording(), KELVRA_RECORD_OK);

    // Nothing lands once stopped.
    const std::string recorded = readAll(file);
    platform::SerialHandle handle = platform::kInvalidHandle;
    if (platform::serialOpen(1, platform::LineSettings{}, handle) == platform::kSerialOk)
        platform::serialClose(handle);
    EXPECT_EQ(readAll(file), recorded);

    sim::SessionError error;
    const auto session = sim::parseSession(recorded, error);
    ASSERT_TRUE(session) << "line " << error.line << ": " << error.message;
    using K = sim::SessionEvent::Kind;
    // How the ports interleave is up to the scheduler, so events are split by port, keeping file
    // order within each. The pointers stay valid because the session outlives the map and is not
    // changed.
    std::map<int, std::vector<const sim::SessionEvent*>> byPort;
    for (const auto& e : session->events) byPort[e.port].push_back(&e);
    ASSERT_EQ(byPort.size(), static_cast<std::size_t>(kPorts));
    for (const auto& [com, events] : byPort) {
        // One open, 25 rounds of three steps and one close make 77 events. Stopping here on a
        // mismatch also protects the indexing below.
        ASSERT_EQ(events.size(), 2u + 3u * kRounds) << "COM" << com;
        EXPECT_EQ(events.front()->kind, K::Open);
        EXPECT_EQ(events.front()->baud, 115200u);
        EXPECT_EQ(events.back()->kind, K::Close);
        for (int round = 0; round < kRounds; ++round) {
            // Index 0 is the open, so round 0 holds events 1 to 3 and round 24 holds 73 to 75,
            // leaving 76 for the close.
            const auto& write = *events[1 + 3 * round];
            ASSERT_EQ(write.kind, K::Write);
            EXPECT_EQ(write.bytes,
                      (std::vector<std::uint8_t>{static_cast<std::uint8_t>(com),
                                                 static_cast<std::uint8_t>(round), 0xA5}));
            // A read that got nothing is still an event, with the size and time limit it asked
            // for.
            const auto& read = *events[2 + 3 * round];
            ASSERT_EQ(read.kind, K::Read);
            EXPECT_TRUE(read.bytes.empty());
            EXPECT_EQ(read.want, 4u);
            EXPECT_EQ(read.limitMs, 1u);
            EXPECT_EQ(events[3 + 3 * round]->kind, K::Purge);
        }
        // Equal times are accepted, since neighbouring steps may fall on the same clock reading.
        for (std::size_t i = 1; i < events.size(); ++i) EXPECT_GE(events[i]->t, events[i - 1]->t);
    }
}

}  // namespace
}  // namespace kelvra
