// The platform and link-library functions the fuzzed code refers to, as stand-ins: no waits, no
// operating system, no trace socket. A fuzz target feeds its bytes through LinkOps instead.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "VxBrenloUsbSerialEx.h"
#include "platform/files.h"
#include "platform/last_error.h"
#include "platform/serial.h"
#include "platform/system.h"

namespace kelvra::platform {
void pumpMessages() {}
bool hasMessagePump() { return false; }
std::string hostProgramDir() { return "/nonexistent"; }
std::string userStateDir() { return {}; }
bool isSystemFolder(const std::string&) { return false; }
// The clock stands still: two readings differ by 0, so no timeout above 0 measured with it runs
// out.
std::uint32_t tickMs() { return 0; }
void sleepMs(std::uint32_t) {}
void serialPause(std::uint32_t) {}
// This one does real work. localtime_r fills the caller's own tm instead of a shared static
// buffer, and gives null when the year does not fit, which becomes false here.
bool localTime(std::time_t t, std::tm& out) { return ::localtime_r(&t, &out) != nullptr; }
std::string traceAddress() { return {}; }
int traceSend(const void*, std::size_t) { return kTraceNoMonitor; }
bool traceRequested() { return false; }
void setLastError(std::string) {}
bool writeNewFile(const std::string&, std::string_view) { return false; }
// Opens a real file. The result is null on failure, and the caller must close it.
std::FILE* openFile(const std::string& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}
bool renameOver(const std::string&, const std::string&) { return false; }
bool removeFile(const std::string& path) { return std::remove(path.c_str()) == 0; }
bool pathExists(const std::string&) { return false; }
}  // namespace kelvra::platform

extern "C" {
// Fails with a negative code and leaves the handle unwritten. A target that needs an open port
// installs its own LinkOps before the exchange, as FedLink::Install does.
int VxBrenloUsbSerialEx_OpenComm(int, unsigned, unsigned, unsigned, unsigned*) { return -4; }
int VxBrenloUsbSerialEx_FlushComm(unsigned, int) { return 0; }
int VxBrenloUsbSerialEx_WriteComm(unsigned, const unsigned char*, unsigned) { return -6; }
int VxBrenloUsbSerialEx_ReadCommWait(unsigned, unsigned, unsigned char*, unsigned, unsigned) {
    return 0;
}
int VxBrenloUsbSerialEx_CloseComm(unsigned) { return 0; }
int VxBrenloUsbSerialEx_CheckPort(const char*, unsigned char*) { return -1; }
}
