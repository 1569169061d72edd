// Run-log lines of every step code, stage by stage, with each table's fallback line.
#include "engine/messages.h"

namespace kelvra::engine {
namespace {

// Turns a stage and its step code into the log line for that code. StepMessage gets the stage's
// entry from MessagesOf, which indexes kTables by the enum's value, then compares codes one by one
// and falls back to the entry's own line. All of it is constant data over string literals, so a
// returned view stays valid for the whole program.
constexpr StepLine kEnterMode[] = {
    {-1, "Programming_Mode(Reset Error)\r\n"},         {-2, "Programming_Mode(Set Error)\r\n"},
    {-3, "Programming_Mode(Reset Release Error)\r\n"}, {-4, "Programming_Mode(Ack Read Error)\r\n"},
    {-5, "Programming_Mode(Ack Error)\r\n"},
};
// Not interchangeable with kEnterMode: -4 is "Ack Read Error" there but "Ack Error" here, and -5
// is unlisted here, so it gives kModeOther.
constexpr StepLine kLeaveMode[] = {
    {-1, "Programming_Mode(Reset Error)\r\n"},
    {-2, "Programming_Mode(Set Error)\r\n"},
    {-3, "Programming_Mode(Reset Release Error)\r\n"},
    {-4, "Programming_Mode(Ack Error)\r\n"},
};
constexpr std::string_view kModeOther = "Programming_Mode(unKown)\r\n";

constexpr StepLine kSync[] = {
    {-1, "Reset_Synchro(0x00-1 Error)\r\n"}, {-2, "Reset_Synchro(0x00-2 Error)\r\n"},
    {-3, "Reset_Synchro(Send Error)\r\n"},   {-4, "Reset_Synchro(Recv Error)\r\n"},
    {-5, "Reset_Synchro(Synchro Fail)\r\n"},
};
constexpr StepLine kBaud[] = {
    {-1, "Change_BaudRate(Argument Error)\r\n"},
    {-2, "Change_BaudRate(Send Error)\r\n"},
};
constexpr StepLine kSignature[] = {
    {-1, "Silicon_Signature(Send Error)\r\n"},
    {-2, "Silicon_Signature(Recv Error)\r\n"},
    {-3, "Silicon_Signature(Data Check Error)\r\n"},
    {-4, "Silicon_Signature(NAK Error)\r\n"},
};
constexpr StepLine kErase[] = {
    {-1, "Erace_Flash(Send Error)\r\n"},
    {-2, "Erace_Flash(Recv Error)\r\n"},
    {-3, "Erace_Flash(Data Check Error)\r\n"},
    {-4, "Erace_Flash(NAK Error)\r\n"},
};
constexpr StepLine kProgram[] = {
    {-1, "Programming(Send File Open Error)\r\n"},
    {-2, "Programming(Memory Alloc Error)\r\n"},
    {-3, "Programming(Calcu Block size Error)\r\n"},
    {-4, "Programming(Command Send Error)\r\n"},
    {-5, "Programming(Command Recv Error)\r\n"},
    {-6, "Programming(Command Recv Check Error Error)\r\n"},
    {-7, "Programming(Command NAK Error)\r\n"},
    {-8, "Programming(Data Send Error)\r\n"},
    {-9, "Programming(Data Recv Error)\r\n"},
    {-10, "Programming(Data Recv Check Error Error)\r\n"},
    {-11, "Programming(Data NAK Error)\r\n"},
    {-12, "Programming(Final Data NAK Error)\r\n"},
    {-13, "Programming(Cancel)\r\n"},
};
// With no block size entry, the codes from -3 on are shifted against kProgram: -3 is a command
// send error here but a block size error there, and -11 is the cancel here but a data NAK there.
constexpr StepLine kVerify[] = {
    {-1, "Verify(Send File Open Error)\r\n"},
    {-2, "Verify(Memory Alloc Error)\r\n"},
    {-3, "Verify(Command Send Error)\r\n"},
    {-4, "Verify(Command Recv Error)\r\n"},
    {-5, "Verify(Command Recv Check Error Error)\r\n"},
    {-6, "Verify(Command NAK Error)\r\n"},
    {-7, "Verify(Data Send Error)\r\n"},
    {-8, "Verify(Data Recv Error)\r\n"},
    {-9, "Verify(Data Recv Check Error Error)\r\n"},
    {-10, "Verify(Data NAK Error)\r\n"},
    {-11, "Verify(Cancel)\r\n"},
};

// Entries must stand in the order of MessageTable, because the enum value is the index: Erase is 5
// and picks kErase. A new stage needs the same position in both.
constexpr StepMessages kTables[] = {
    {kEnterMode, kModeOther},
    {kLeaveMode, kModeOther},
    {kSync, "Reset_Synchro(unKown)\r\n"},
    {kBaud, "Change_BaudRate(unKown)\r\n"},
    {kSignature, "Silicon_Signature(unKown)\r\n"},
    {kErase, "Erace_Flash(unKown)\r\n"},
    {kProgram, "Programming(unKown)\r\n"},
    {kVerify, "Verify(unKown)\r\n"},
};

}  // namespace

// There is no range check, so the argument must be one of the named enumerators.
const StepMessages& MessagesOf(MessageTable table) { return kTables[static_cast<int>(table)]; }

// No table lists 0, so a success code would give the fallback, such as "Verify(unKown)"; success
// has its own fixed lines.
std::string_view StepMessage(MessageTable table, int code) {
    const StepMessages& m = MessagesOf(table);
    for (const StepLine& l : m.lines) {
        if (l.code == code) return l.line;
    }
    return m.fallback;
}

}  // namespace kelvra::engine
