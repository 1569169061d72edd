// Run-log lines: one table per stage from step code to line; a code that a table does not list
// gives that table's fallback line.
#pragma once

#include <span>
#include <string_view>

namespace kelvra::engine {

struct StepLine {
    int code;
    std::string_view line;
};

struct StepMessages {
    std::span<const StepLine> lines;
    std::string_view fallback;
};

enum class MessageTable {
    EnterMode,   // stage 1
    LeaveMode,   // stage 9
    Sync,        // stages 2 and 4
    BaudChange,  // stage 3
    Signature,   // stage 5
    Erase,       // stage 6
    Program,     // stage 7
    Verify,      // stage 8
};

const StepMessages& MessagesOf(MessageTable table);
std::string_view StepMessage(MessageTable table, int code);

// Fixed lines of the driver.
inline constexpr std::string_view kLinePortOpen9600 = "Port Open(9600)\r\n";
inline constexpr std::string_view kLinePortOpen115200 = "Port Open(115200)\r\n";
inline constexpr std::string_view kLineComClose9600 = "Com Close(9600)\r\n";
inline constexpr std::string_view kLineModeOk = "Programming_Mode(Success)\r\n";
inline constexpr std::string_view kLineSyncOk = "Reset_Synchro(Success)\r\n";
inline constexpr std::string_view kLineBaudOk = "Change_BaudRate(Success)\r\n";
inline constexpr std::string_view kLineSignatureOk = "Silicon_Signature(Success)\r\n";
inline constexpr std::string_view kLineEraseOk = "Erace_Flash(Success)\r\n";
inline constexpr std::string_view kLineProgramOk = "Programming(Success)\r\n";
inline constexpr std::string_view kLineVerifyOk = "Verify(Success)\r\n";
inline constexpr std::string_view kLineUpdateOk = "Firmware Update Success !!\r\n";
// These four carry no line break.
inline constexpr std::string_view kLineProductError = "GetDeviceProductString Error";
inline constexpr std::string_view kLineSerialError = "GetDeviceSerialNumber Error";
inline constexpr std::string_view kLineInvalidDevice = "Invalid Device";
inline constexpr std::string_view kLineHexConvertFormat = "INTEL HEX FILE CONVERT ERR(%d)";

}  // namespace kelvra::engine
