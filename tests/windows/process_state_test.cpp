// The items that are one per process (platform/process_state.h) under Wine: set in one module
// and seen in every other module of this process, the program (this test, with its own copy of
// the platform layer), KelvraPlatform.dll and the four device DLLs, against a simulated logger
// on COM3 (the harness maps it, with the CP210x runtime test double beside this program for the
// latch). Each DLL carries its own copy of the layer and finds the process's table in
// KelvraPlatform.dll; a DLL that kept its own copy of an item fails here.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>

#include "KelvraPlatform.h"
#include "KelvraUpdate.h"
#include "VxBrenloUpdate.h"
#include "VxBrenloUsbSerialEx.h"
#include "VxKelvraCom.h"
#include "platform/hostos/trace_receiver.h"
#include "platform/last_error.h"
#include "platform/serial.h"
#include "platform/system.h"

namespace {

namespace platform = kelvra::platform;
namespace hostos = kelvra::hostos;

constexpr int kLoggerPort = 3;
constexpr int kAbsentPort = 9;  // not in the registry

// A call of one module that opens COM `port` and waits on its line. Only the device link (in
// VxKelvraCom and KelvraUpdate) traces.
struct Module {
    const char* file;
    std::function<void(int port)> openAndWait;
    bool traces;
};

const Module kModules[] = {
    {"windows_process_state_tests.exe",
     [](int port) {
         platform::SerialHandle handle = platform::kInvalidHandle;
         if (platform::serialOpen(port, {}, handle) != platform::kSerialOk) return;
         std::uint8_t byte = 0;
         platform::serialRead(handle, 50, &byte, 1, 10);
         platform::serialClose(handle);
     },
     false},
    {"VxBrenloUsbSerialEx.dll",
     [](int port) {
         unsigned int handle = 0;
         if (VxBrenloUsbSerialEx_OpenComm(port, 1024, 1024, 9600, &handle) != 0) return;
         unsigned char byte = 0;
         VxBrenloUsbSerialEx_ReadCommWait(handle, 50, &byte, 1, 10);
         VxBrenloUsbSerialEx_CloseComm(handle);
     },
     false},
    {"VxKelvraCom.dll",
     [](int port) {
         unsigned int id = 0;
         unsigned short model = 0;
         VxKelvraCom_GetConctDevice(port, &id, &model);
     },
     true},
    // In and out again, so the logger answers the next module as before.
    {"KelvraUpdate.dll",
     [](int port) {
         KelvraUpdate_CheckModeIn(port);
         KelvraUpdate_CheckModeOut(port);
     },
     true},
    // A latch pulse through the CP210x runtime: two writes, 50 ms apart.
    {"VxBrenloUpdate.dll", [](int port) { VxBrenloUpdate_Reset(port, 1, 1); }, false},
};

// The modules whose code ran the thread's pump hook: the one the hook returns into.
std::set<std::string> g_pumpedBy;
__attribute__((noinline)) void notePump(void*) {
    HMODULE module = nullptr;
    if (!::GetModuleHandleExA(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<const char*>(__builtin_return_address(0)), &module))
        return;
    char path[MAX_PATH] = {};
    const DWORD n = ::GetModuleFileNameA(module, path, MAX_PATH);
    const std::string file(path, n);
    g_pumpedBy.insert(file.substr(file.find_last_of('\\') + 1));
}

// The hook the program sets through KelvraPlatform.dll runs during every module's wait; cleared,
// it runs in none.
TEST(ProcessState, PumpHookSetByTheProgramRunsDuringEveryModulesWait) {
    KelvraPlatform_SetMessagePump(notePump, nullptr);
    EXPECT_TRUE(platform::hasMessagePump());
    for (const Module& module : kModules) {
        SCOPED_TRACE(module.file);
        g_pumpedBy.clear();
        module.openAndWait(kLoggerPort);
        EXPECT_TRUE(g_pumpedBy.contains(module.file)) << ::testing::PrintToString(g_pumpedBy);
    }
    KelvraPlatform_SetMessagePump(nullptr, nullptr);
    g_pumpedBy.clear();
    for (const Module& module : kModules) module.openAndWait(kLoggerPort);
    EXPECT_TRUE(g_pumpedBy.empty()) << ::testing::PrintToString(g_pumpedBy);
}

// Sets (or with nullptr unsets) a variable of the C runtime's environment for the scope.
class EnvVar {
public:
    EnvVar(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::_putenv_s(name, value ? value : "");
    }
    ~EnvVar() { ::_putenv_s(name_.c_str(), old_.c_str()); }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

private:
    std::string name_;
    std::string old_;
};

// The text a module's own code records when its call fails is the one the program reads,
// through its own copy of the layer and through KelvraPlatform.dll's export; the module's
// outermost call first clears what an earlier call left.
TEST(ProcessState, LastErrorSetInEveryModuleReadsBackInTheProgram) {
    // A malformed guard word: the device and mode-switch DLLs refuse before any line opens.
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
             platform::serialOpen(kAbsentPort, {}, handle);
         },
         "COM9"},
        {"VxBrenloUsbSerialEx",
         [] {
             unsigned int handle = 0;
             VxBrenloUsbSerialEx_OpenComm(kAbsentPort, 1024, 1024, 9600, &handle);
         },
         "COM9"},
        {"VxKelvraCom", [] { VxKelvraCom_ResetCPU(0x00C0FFEE); }, "KELVRA_GUARD_WORD"},
        {"KelvraUpdate", [] { KelvraUpdate_CheckModeIn(kAbsentPort); }, "KELVRA_GUARD_WORD"},
        {"VxBrenloUpdate", [] { VxBrenloUpdate_Reset(kAbsentPort, 1, 1); }, "COM9"},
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

// The export depth is the process's too: an export called inside another call keeps the outer
// call's text, and only an outermost call starts afresh.
TEST(ProcessState, ExportInsideAnotherCallKeepsItsText) {
    const auto openAndClose = [] {
        unsigned int handle = 0;
        ASSERT_EQ(VxBrenloUsbSerialEx_OpenComm(kLoggerPort, 1024, 1024, 9600, &handle), 0);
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

// Records that reached the trace mailslot within `wait` of each other.
int drain(hostos::TraceReceiver& receiver, std::chrono::milliseconds wait) {
    int records = 0;
    while (receiver.receive(wait)) ++records;
    return records;
}

// The trace request the program's copy of the layer sets (kelvra --trace) makes the device DLLs
// send their frames; cleared, they send none.
TEST(ProcessState, TraceRequestSetByTheProgramReachesTheDeviceLibraries) {
    hostos::TraceReceiver receiver;
    ASSERT_EQ(receiver.open(platform::traceAddress()), hostos::TraceReceiver::Opened::Ok)
        << receiver.error();
    for (const bool on : {true, false}) {
        platform::requestTrace(on);
        EXPECT_EQ(platform::traceRequested(), on);
        for (const Module& module : kModules) {
            if (!module.traces) continue;
            SCOPED_TRACE(std::string(module.file) + (on ? " traced" : " not traced"));
            drain(receiver, std::chrono::milliseconds(0));
            module.openAndWait(kLoggerPort);
            EXPECT_EQ(drain(receiver, std::chrono::milliseconds(100)) > 0, on);
        }
    }
}

}  // namespace
