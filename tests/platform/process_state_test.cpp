// The items that are one per process (platform/process_state.h), set in one module and seen in
// every other module of this one process: the program (this test, with its own copy of the
// platform layer), libKelvraPlatform.so, and the four device libraries. A module that kept its
// own copy of an item fails here: the item set elsewhere never reaches it (the way the trace
// request once lived in each module's copy, so kelvra --trace showed nothing).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "KelvraPlatform.h"
#include "KelvraUpdate.h"
#include "VxBrenloUpdate.h"
#include "VxBrenloUsbSerialEx.h"
#include "VxKelvraCom.h"
#include "platform/last_error.h"
#include "platform/serial.h"
#include "platform/system.h"
#include "tests/common/support.h"

namespace {

using kelvra::test::Bytes;
using kelvra::test::EnvVar;
using kelvra::test::ScriptedPort;
using kelvra::test::TempDir;
namespace fs = std::filesystem;
namespace platform = kelvra::platform;

// A call of one module that opens COM `port` and waits on its line (a silent one here). Which
// items a module's own code reads depends on what it does: only the device link (in VxKelvraCom
// and KelvraUpdate) traces, and those two cross the line only through the link library, so only
// the others write the recording's lines themselves.
struct Module {
    const char* name;
    std::function<void(int port)> openAndWait;
    bool traces;   // sends trace records (the device link's frames) when a trace is asked for
    bool records;  // writes the session recording's lines of its line calls itself
};

const std::vector<Module>& modules() {
    static const std::vector<Module> all{
        {"program",
         [](int port) {
             platform::SerialHandle handle = platform::kInvalidHandle;
             if (platform::serialOpen(port, {}, handle) != platform::kSerialOk) return;
             std::uint8_t byte = 0;
             platform::serialRead(handle, 50, &byte, 1, 10);
             platform::serialClose(handle);
         },
         false, true},
        {"VxBrenloUsbSerialEx",
         [](int port) {
             unsigned int handle = 0;
             if (VxBrenloUsbSerialEx_OpenComm(port, 1024, 1024, 9600, &handle) != 0) return;
             unsigned char byte = 0;
             VxBrenloUsbSerialEx_ReadCommWait(handle, 50, &byte, 1, 10);
             VxBrenloUsbSerialEx_CloseComm(handle);
         },
         false, true},
        {"VxKelvraCom",
         [](int port) {
             unsigned int id = 0;
             unsigned short model = 0;
             VxKelvraCom_GetConctDevice(port, &id, &model);
         },
         true, false},
        {"KelvraUpdate", [](int port) { KelvraUpdate_CheckModeIn(port); }, true, false},
        // A latch pulse: two writes through the bridge's control channel, 50 ms apart.
        {"VxBrenloUpdate", [](int port) { VxBrenloUpdate_Reset(port, 1, 1); }, false, true},
    };
    return all;
}

class ProcessState : public ::testing::Test {
protected:
    TempDir dir_{"kelvra-process-state"};
    fs::path bus_ = dir_.path() / "bus";
    fs::path runtime_ = dir_.path() / "runtime";
    EnvVar vbus_{"KELVRA_VBUS", (dir_.path() / "bus").string()};
    EnvVar runtimeVar_{"XDG_RUNTIME_DIR", (dir_.path() / "runtime").string()};
    EnvVar state_{"XDG_STATE_HOME", (dir_.path() / "state").string()};

    void SetUp() override {
        fs::create_directories(bus_);
        fs::create_directories(runtime_);
        fs::permissions(runtime_, fs::perms::owner_all);
    }
};

// A virtual bridge's control channel on loopback that answers every latch write "OK".
class LatchChannel {
public:
    LatchChannel() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(fd_, 8) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            throw std::runtime_error("cannot listen on loopback");
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~LatchChannel() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    LatchChannel(const LatchChannel&) = delete;
    LatchChannel& operator=(const LatchChannel&) = delete;

    // Points COM `com` of `bus` at this channel.
    void serve(const fs::path& bus, int com) const {
        std::ofstream(bus / ("COM" + std::to_string(com)) / "bridge")
            << "tcp 127.0.0.1 " << port_ << "\n";
    }

private:
    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const int peer = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (peer < 0) continue;
            char request[64];
            if (::read(peer, request, sizeof request) > 0 && ::write(peer, "OK\n", 3) != 3) {
                // the caller sees no answer and says so
            }
            ::close(peer);
        }
    }

    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The modules whose code ran the thread's pump hook: the one the hook returns into.
std::set<std::string> g_pumpedBy;
[[gnu::noinline]] void notePump(void*) {
    Dl_info info{};
    if (::dladdr(__builtin_return_address(0), &info) == 0 || info.dli_fname == nullptr) return;
    std::string file = fs::path(info.dli_fname).filename().string();
    if (const auto so = file.find(".so"); so != std::string::npos) file.resize(so + 3);
    g_pumpedBy.insert(file);
}

// The file of a module as the loader names it, without a version: the program, or lib<name>.so.
std::string fileOf(const Module& module) {
    if (std::string(module.name) == "program")
        return fs::read_symlink("/proc/self/exe").filename().string();
    return "lib" + std::string(module.name) + ".so";
}

// The hook the program sets through libKelvraPlatform.so runs during every module's wait.
TEST_F(ProcessState, PumpHookSetByTheProgramRunsDuringEveryModulesWait) {
    const ScriptedPort line(bus_, 3);
    const LatchChannel latch;
    latch.serve(bus_, 3);
    KelvraPlatform_SetMessagePump(notePump, nullptr);
    EXPECT_TRUE(platform::hasMessagePump());
    for (const Module& module : modules()) {
        SCOPED_TRACE(module.name);
        g_pumpedBy.clear();
        module.openAndWait(3);
        EXPECT_TRUE(g_pumpedBy.contains(fileOf(module))) << ::testing::PrintToString(g_pumpedBy);
    }
    KelvraPlatform_SetMessagePump(nullptr, nullptr);
    EXPECT_FALSE(platform::hasMessagePump());
    g_pumpedBy.clear();
    for (const Module& module : modules()) module.openAndWait(3);
    EXPECT_TRUE(g_pumpedBy.empty());
}

// The hook belongs to the thread that set it, in every module alike.
TEST_F(ProcessState, PumpHookOfAnotherThreadIsNotRun) {
    const ScriptedPort line(bus_, 3);
    const LatchChannel latch;
    latch.serve(bus_, 3);
    KelvraPlatform_SetMessagePump(notePump, nullptr);
    g_pumpedBy.clear();
    std::thread([] {
        for (const Module& module : modules()) module.openAndWait(3);
    }).join();
    KelvraPlatform_SetMessagePump(nullptr, nullptr);
    EXPECT_TRUE(g_pumpedBy.empty());
}

// The text a module's own code records when its call fails is the one the program reads,
// through its own copy of the layer and through libKelvraPlatform.so's export; the module's
// outermost call first clears what an earlier call left.
TEST_F(ProcessState, LastErrorSetInEveryModuleReadsBackInTheProgram) {
    // A malformed guard word: the device and mode-switch libraries refuse before any line opens.
    const EnvVar guard("KELVRA_GUARD_WORD", "not-hex!");
    struct Failure {
        const char* module;
        std::function<void()> call;
        const char* says;
    };
    const Failure failures[] = {
        {"program",
         [] {
             // The program's own calls start afresh only inside an export: mark one by hand.
             const platform::ExportCall call;
             platform::SerialHandle handle = platform::kInvalidHandle;
             platform::serialOpen(9, {}, handle);  // no COM9 on the bus
         },
         "COM9"},
        {"VxBrenloUsbSerialEx",
         [] {
             unsigned int handle = 0;
             VxBrenloUsbSerialEx_OpenComm(9, 1024, 1024, 9600, &handle);
         },
         "COM9"},
        {"VxKelvraCom", [] { VxKelvraCom_ResetCPU(0x00C0FFEE); }, "KELVRA_GUARD_WORD"},
        {"KelvraUpdate", [] { KelvraUpdate_CheckModeIn(9); }, "KELVRA_GUARD_WORD"},
        {"VxBrenloUpdate", [] { VxBrenloUpdate_Reset(9, 1, 1); }, "COM9"},
    };
    for (const Failure& failure : failures) {
        SCOPED_TRACE(failure.module);
        platform::setLastError("stale");
        failure.call();
        const std::string text = KelvraPlatform_LastErrorText();
        EXPECT_NE(text.find(failure.says), std::string::npos) << text;
        EXPECT_EQ(text.find("stale"), std::string::npos) << text;
        EXPECT_EQ(platform::lastErrorText(), text);
    }
    platform::setLastError("set by the program");
    EXPECT_STREQ(KelvraPlatform_LastErrorText(), "set by the program");
}

// The export depth is the process's too: a library's export called inside another call (as
// VxKelvraCom calls the link library) keeps the outer call's text, and only an outermost call
// starts afresh.
TEST_F(ProcessState, ExportInsideAnotherCallKeepsItsText) {
    const ScriptedPort line(bus_, 3);
    const auto openAndClose = [] {
        unsigned int handle = 0;
        ASSERT_EQ(VxBrenloUsbSerialEx_OpenComm(3, 1024, 1024, 9600, &handle), 0);
        VxBrenloUsbSerialEx_CloseComm(handle);
    };
    {
        const platform::ExportCall outer;
        platform::setLastError("outer");
        openAndClose();
        EXPECT_STREQ(KelvraPlatform_LastErrorText(), "outer");
    }
    openAndClose();
    EXPECT_STREQ(KelvraPlatform_LastErrorText(), "");
}

// The trace request the program's copy of the layer sets (kelvra --trace) makes the device
// libraries send their frames; cleared, they send none.
TEST_F(ProcessState, TraceRequestSetByTheProgramReachesTheDeviceLibraries) {
    const ScriptedPort line(bus_, 3);
    kelvra::test::TraceSink sink((runtime_ / "Tracelight").string());
    for (const bool on : {true, false}) {
        platform::requestTrace(on);
        EXPECT_EQ(platform::traceRequested(), on);
        for (const Module& module : modules()) {
            if (!module.traces) continue;
            SCOPED_TRACE(std::string(module.name) + (on ? " traced" : " not traced"));
            sink.drain(std::chrono::milliseconds(0));
            module.openAndWait(3);
            const auto records = sink.drain(std::chrono::milliseconds(100));
            EXPECT_EQ(!records.empty(), on) << records.size();
        }
    }
}

std::string fileText(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The recording libKelvraPlatform.so starts holds the opens of every module that opens lines.
TEST_F(ProcessState, RecordingStartedInTheHolderTakesEveryModulesLines) {
    const fs::path file = dir_.path() / "session.jsonl";
    const char* argv[] = {"process_state_test"};
    ASSERT_EQ(KelvraPlatform_StartRecording(file.c_str(), "process_state_test", "0", 1, argv),
              KELVRA_RECORD_OK);
    int port = 20;
    std::vector<std::pair<std::string, int>> opened;
    for (const Module& module : modules()) {
        if (!module.records) continue;
        module.openAndWait(++port);  // absent: the failed open is recorded all the same
        opened.emplace_back(module.name, port);
    }
    ASSERT_EQ(KelvraPlatform_StopRecording(), KELVRA_RECORD_OK);
    const std::string text = fileText(file);
    for (const auto& [name, com] : opened) {
        SCOPED_TRACE(name);
        EXPECT_NE(text.find("\"port\":" + std::to_string(com) + ",\"kind\":\"open\""),
                  std::string::npos)
            << text;
    }
}

// A line the link library opens with a receive queue keeps what arrives during a pause in
// another module (here the program's): the tty alone holds 4,095 bytes, the queue 102,400.
TEST_F(ProcessState, ReceiveQueueOfTheLinkLibraryFillsDuringThePauseOfAnotherModule) {
    ScriptedPort line(bus_, 3);
    unsigned int handle = 0;
    ASSERT_EQ(VxBrenloUsbSerialEx_OpenComm(3, 102400, 1024, 9600, &handle), 0);
    const int master = line.master();
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    constexpr std::size_t kSent = 60000;
    Bytes sent(kSent);
    for (std::size_t i = 0; i < kSent; ++i) sent[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    std::size_t written = 0;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (written < kSent && std::chrono::steady_clock::now() < giveUp) {
        const ssize_t n = ::write(master, sent.data() + written, kSent - written);
        if (n > 0) written += static_cast<std::size_t>(n);
        platform::serialPause(5);
    }
    EXPECT_EQ(written, kSent) << "the pause never emptied the line into its queue";
    Bytes got(kSent);
    std::size_t read = 0;
    while (read < written) {
        const int n = VxBrenloUsbSerialEx_ReadCommWait(handle, 500, got.data() + read,
                                                       static_cast<unsigned>(written - read), 50);
        if (n <= 0) break;
        read += static_cast<std::size_t>(n);
    }
    got.resize(read);
    sent.resize(written);
    EXPECT_EQ(got, sent);
    VxBrenloUsbSerialEx_CloseComm(handle);
}

// The same queues fill during the pause that the device link's exchange makes between its
// command and the answer (in VxKelvraCom and in KelvraUpdate), on the line the link library
// opened for it: a logger that streams meanwhile gets far more than the tty's own room in.
// Bytes are counted only while the call runs; a line without a queue stops taking them at about
// 20 KiB, a filled queue takes 102,400 more. The pause is 100 ms: a run that the machine's load
// kept from pushing enough within it is tried again.
TEST_F(ProcessState, ReceiveQueueFillsDuringTheDeviceLinksPause) {
    constexpr std::size_t kMoreThanTheTty = 40000;
    const std::pair<const char*, std::function<void()>> calls[] = {
        {"VxKelvraCom",
         [] {
             unsigned int id = 0;
             unsigned short model = 0;
             VxKelvraCom_GetConctDevice(3, &id, &model);
         }},
        {"KelvraUpdate", [] { KelvraUpdate_CheckModeIn(3); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        std::size_t most = 0;
        for (int attempt = 0; attempt < 5 && most <= kMoreThanTheTty; ++attempt) {
            ScriptedPort line(bus_, 3);
            const int master = line.master();
            ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
            std::atomic<bool> done{false};
            std::size_t written = 0;
            std::thread logger([&] {
                pollfd p{master, POLLIN, 0};  // streams once the host has sent something
                while (!done && ::poll(&p, 1, 10) <= 0) {}
                const Bytes chunk(4096, 0x5A);
                while (!done && written < 200000) {
                    const ssize_t n = ::write(master, chunk.data(), chunk.size());
                    if (n > 0) written += static_cast<std::size_t>(n);
                    if (n <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            });
            call();
            done = true;
            logger.join();
            most = std::max(most, written);
        }
        EXPECT_GT(most, kMoreThanTheTty);
    }
}

}  // namespace
