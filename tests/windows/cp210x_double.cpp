// A test double of Silicon Labs' CP210x runtime (CP210xRuntime.dll) for the Windows tests under
// Wine; never shipped. It answers for the simulator's virtual bridges: the test harness maps each
// simulated port's pty to COM<n> and lists "<n> <pty path>" lines in wine-ports.txt in the bus
// folder named by $KELVRA_TEST_BUS. A call finds its port through the handle's object name
// ("\??\Z:\dev\pts\5"), then reads the port's usb file (product, serial) or sends the latch
// write over the port's TCP control channel, as the virtual-bus contract describes.
// Built twice, as CP210xRuntime.dll and as CP210xRuntime6.dll (KELVRA_RUNTIME_NAME). A test steers
// and watches it through its process environment: each latch write is appended as a line
// "<library> <mask> <latch> <ok|refused>" to the file $KELVRA_RUNTIME_CALLS names, and a library
// named in $KELVRA_RUNTIME_REFUSE (names separated by ';') refuses every latch write.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#ifndef KELVRA_RUNTIME_NAME
#define KELVRA_RUNTIME_NAME "CP210xRuntime.dll"
#endif

namespace {

constexpr int kSuccess = 0;
constexpr int kDeviceIoFailed = 0xFF;

using QueryObjectFn = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
constexpr int kObjectNameInformation = 1;

std::string busDir() {
    const char* bus = std::getenv("KELVRA_TEST_BUS");
    return bus ? bus : "";
}

// "/dev/pts/5" for a handle named "\??\Z:\dev\pts\5".
std::optional<std::string> unixPathOf(HANDLE handle) {
    const auto query = reinterpret_cast<QueryObjectFn>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "NtQueryObject")));
    if (query == nullptr) return std::nullopt;
    alignas(8) unsigned char buffer[2048] = {};
    ULONG length = 0;
    if (query(handle, kObjectNameInformation, buffer, sizeof buffer, &length) != 0) {
        return std::nullopt;
    }
    struct Name {
        USHORT length;
        USHORT maximum;
        PWSTR text;
    };
    const auto* name = reinterpret_cast<const Name*>(buffer);
    if (name->text == nullptr) return std::nullopt;
    std::wstring text(name->text, name->length / sizeof(wchar_t));
    const auto drive = text.find(L":\\");
    if (drive == std::wstring::npos) return std::nullopt;
    std::string path;
    for (wchar_t c : text.substr(drive + 1))
        path.push_back(c == L'\\' ? '/' : static_cast<char>(c));
    return path;
}

std::optional<int> portOf(HANDLE handle) {
    const auto path = unixPathOf(handle);
    if (!path) return std::nullopt;
    std::ifstream map(busDir() + "\\wine-ports.txt");
    int n = 0;
    std::string pty;
    while (map >> n >> pty) {
        if (pty == *path) return n;
    }
    return std::nullopt;
}

std::optional<std::string> usbValue(int port, const std::string& key) {
    std::ifstream in(busDir() + "\\COM" + std::to_string(port) + "\\usb");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    }
    return std::nullopt;
}

int copyString(HANDLE handle, const char* key, void* buffer, BYTE* length) {
    if (buffer == nullptr || length == nullptr) return kDeviceIoFailed;
    const auto port = portOf(handle);
    if (!port) return kDeviceIoFailed;
    const auto value = usbValue(*port, key);
    if (!value || value->size() >= *length) return kDeviceIoFailed;
    std::memcpy(buffer, value->c_str(), value->size() + 1);
    *length = static_cast<BYTE>(value->size());
    return kSuccess;
}

int latchOverControlChannel(int port, WORD mask, WORD latch) {
    std::ifstream in(busDir() + "\\COM" + std::to_string(port) + "\\bridge");
    std::string kind, host;
    int tcpPort = 0;
    if (!(in >> kind >> host >> tcpPort) || kind != "tcp") return kDeviceIoFailed;

    WSADATA data{};
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return kDeviceIoFailed;
    int result = kDeviceIoFailed;
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s != INVALID_SOCKET) {
        DWORD limit = 2000;
        ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit),
                     sizeof limit);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = ::htons(static_cast<u_short>(tcpPort));
        ::inet_pton(AF_INET, host.c_str(), &sa.sin_addr);
        if (::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
            char request[32];
            std::snprintf(request, sizeof request, "LATCH %04x %04x\n", mask, latch);
            ::send(s, request, static_cast<int>(std::strlen(request)), 0);
            std::string answer;
            char c = 0;
            while (::recv(s, &c, 1, 0) == 1 && c != '\n') answer.push_back(c);
            if (answer == "OK" || answer == "OK\r") result = kSuccess;
        }
        ::closesocket(s);
    }
    ::WSACleanup();
    return result;
}

// The process environment as the test set it (SetEnvironmentVariable), not the C runtime's copy.
std::string processVariable(const char* name) {
    char value[1024] = {};
    const DWORD n = ::GetEnvironmentVariableA(name, value, sizeof value);
    return n > 0 && n < sizeof value ? std::string(value, n) : std::string();
}

bool refusesLatchWrites() {
    std::istringstream names(processVariable("KELVRA_RUNTIME_REFUSE"));
    std::string name;
    while (std::getline(names, name, ';')) {
        if (name == KELVRA_RUNTIME_NAME) return true;
    }
    return false;
}

void recordLatchWrite(WORD mask, WORD latch, int result) {
    const std::string log = processVariable("KELVRA_RUNTIME_CALLS");
    if (log.empty()) return;
    std::ofstream out(log, std::ios::app | std::ios::binary);
    char line[96];
    std::snprintf(line, sizeof line, "%s %04x %04x %s\n", KELVRA_RUNTIME_NAME, mask, latch,
                  result == kSuccess ? "ok" : "refused");
    out << line;
}

}  // namespace

extern "C" {

int WINAPI CP210xRT_GetDeviceProductString(HANDLE handle, void* buffer, BYTE* length,
                                           BOOL /*convertToAscii*/) {
    return copyString(handle, "product", buffer, length);
}

int WINAPI CP210xRT_GetDeviceSerialNumber(HANDLE handle, void* buffer, BYTE* length,
                                          BOOL /*convertToAscii*/) {
    return copyString(handle, "serial", buffer, length);
}

int WINAPI CP210xRT_WriteLatch(HANDLE handle, WORD mask, WORD latch) {
    const auto port = portOf(handle);
    int result = kDeviceIoFailed;
    if (port && !refusesLatchWrites()) result = latchOverControlChannel(*port, mask, latch);
    recordLatchWrite(mask, latch, result);
    return result;
}

}  // extern "C"
