// Framed command transport to the logger's application firmware, shared by VxKelvraCom and
// KelvraUpdate (each library links its own copy, so each has its own open flag and trace switch).
//
// Frame (requests and answers), little-endian:
//   01 | command | sub-code (request) or status (answer) | length N (2) | payload (N) | sum (2)
// sum = 16-bit sum of the N+5 bytes before it. Example: 01 71 00 00 00 72 00.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

#include "KelvraExport.h"
#include "common/bytes.h"

namespace kelvra::link {

// Transport result codes (the libraries' headers name them again for their callers; their own
// code tables check that the values agree).
inline constexpr int kOpenFailed = -1;  // the link library's open or line set-up failed
inline constexpr int kPortNotPresent = -2;
inline constexpr int kPortBusy = -3;
inline constexpr int kSendFailed = -4;
inline constexpr int kBadLength = -5;
inline constexpr int kBadStart = -6;
inline constexpr int kOtherCommand = -7;
inline constexpr int kNak = -8;
inline constexpr int kUnknownStatus = -10;
inline constexpr int kBadLengthField = -11;
inline constexpr int kBadChecksum = -12;
inline constexpr int kStatus13 = -13;
inline constexpr int kNoAnswer = -14;
inline constexpr int kBusyStatus = -15;

// Command-layer code used by every command that carries the guard word: the KELVRA_GUARD_WORD
// setting is malformed, so the command fails before it touches the port.
inline constexpr int kGuardWordMalformed = -30;

inline constexpr std::size_t kFrameBuffer = 1024;
inline constexpr std::size_t kFrameOverhead = 7;  // start, command, status, length (2), sum (2)
inline constexpr std::size_t kFrameHead = 5;      // bytes before the payload
inline constexpr std::size_t kMaxPayload = kFrameBuffer - kFrameOverhead;

inline constexpr std::uint8_t kStartByte = 0x01;
inline constexpr std::uint8_t kWakeUpByte = 0x00;
inline constexpr std::uint8_t kAnswerAck = 0x06;
inline constexpr std::uint8_t kAnswerNak = 0x15;
inline constexpr std::uint8_t kAnswer13 = 0x13;
inline constexpr std::uint8_t kAnswerBusy = 0x0F;

// Arguments of every open through the link library.
inline constexpr unsigned int kRxQueue = 102400;
inline constexpr unsigned int kTxQueue = 16384;
inline constexpr unsigned int kLinkBaud = 500000;
inline constexpr int kOpenAttempts = 3;  // opens that may find the port busy

// Pauses and limits of the exchange.
inline constexpr std::chrono::milliseconds kOpenPassPause{1};  // each pass of the open loop
inline constexpr std::chrono::milliseconds kWakeUpPause{50};   // after the wake-up byte
inline constexpr std::chrono::milliseconds kAnswerPause{100};  // between request and read
inline constexpr std::chrono::milliseconds kAnswerLimit{300};  // read limit of most commands
inline constexpr std::chrono::milliseconds kPollStep{20};      // read polling step

// What a transport result code means (for logs and tools); nullptr for codes not of this layer.
const char* ResultText(int code);
// Every code ResultText knows, in table order.
std::span<const int> ResultCodes();

// The link library as the transport calls it. Tests may put their own functions in place (to
// count opens or make a flush fail); everything else uses the real exports.
// The calling convention is the link library's (__stdcall on 32-bit Windows), so the real
// exports fit and a test's replacements are declared the same way.
struct LinkOps {
    int(KELVRA_CALL* open)(int port, unsigned int rxQueue, unsigned int txQueue, unsigned int baud,
                           unsigned int* handle);
    int(KELVRA_CALL* flush)(unsigned int handle, int selector);
    int(KELVRA_CALL* write)(unsigned int handle, const unsigned char* data, unsigned int count);
    int(KELVRA_CALL* read)(unsigned int handle, unsigned int limitMs, unsigned char* buffer,
                           unsigned int count, unsigned int stepMs);
    int(KELVRA_CALL* close)(unsigned int handle);
};
const LinkOps& RealLinkOps();
const LinkOps& Link();
void SetLinkOpsForTest(const LinkOps* ops);  // nullptr: back to the real link library

// Plain helpers over Link(): the write result as is; the read gives 0..count (a failed read
// counts as nothing received); close ignores its result.
int WriteBytes(std::uint32_t handle, const std::uint8_t* data, std::size_t count);
std::size_t ReadBytes(std::uint32_t handle, std::uint32_t limitMs, std::uint8_t* buffer,
                      std::size_t count, std::uint32_t stepMs);
void ClosePort(std::uint32_t handle);

// Builds a request frame into `frame` (zeroed first). Returns its length (payload + 7), or 0
// when the payload does not fit the 1024-byte buffer.
std::size_t BuildFrame(std::uint8_t command, std::uint8_t subCode,
                       std::span<const std::uint8_t> payload,
                       std::array<std::uint8_t, kFrameBuffer>& frame);

std::uint16_t CalcCheckSum(const std::uint8_t* bytes, std::size_t count);

// Opens the port through the link library (pumping messages, one open at a time per library,
// three attempts while busy). 0 and handle set, -2, -3, or another negative open result.
int OpenCommPort(int port, std::uint32_t& handle);

// Builds and sends one request frame: the optional wake-up byte and its pause, both flushes,
// trace line and dump, the frame. -4 on failure, else the link library's write result.
int SendCommand(std::uint32_t handle, std::uint8_t command, std::uint8_t subCode,
                const std::uint8_t* payload, std::uint16_t payloadLength, bool wakeUp,
                std::uint32_t wakeUpPauseMs = ms(kWakeUpPause));

// Checks an answer frame in the fixed order: start, command, status, length field, checksum.
int CheckResponse(const std::uint8_t* answer, std::size_t length, std::uint8_t command);

// How an exchange judges the number of bytes that came against the answer length it expects.
enum class CountCheck {
    AfterFrame,   // the frame checks first, then a count other than expected is -5
    BeforeFrame,  // the count first: nothing is -14, another count -5; then the frame checks
    FrameOnly,    // any count up to expected: the frame's own length field decides
};

// The verdict on what a read brought: -14 when nothing came, else CheckResponse and the count
// check as `countCheck` orders them, else 0. `answer` holds `received` bytes.
int CheckAnswer(const std::uint8_t* answer, std::size_t received, std::size_t expected,
                std::uint8_t command, CountCheck countCheck = CountCheck::AfterFrame);

// One request/answer exchange on an open port or a port opened for it.
struct Exchange {
    std::uint8_t command = 0;
    std::uint8_t subCode = 0;
    std::span<const std::uint8_t> payload{};
    bool wakeUp = false;                             // a 0x00 byte before the flushes
    std::uint32_t wakeUpPauseMs = ms(kWakeUpPause);  // after the wake-up byte
    std::size_t answerLength = 7;                    // bytes expected (read at most)
    std::uint32_t limitMs = ms(kAnswerLimit);
    std::uint32_t stepMs = ms(kPollStep);
    std::uint32_t pauseMs = ms(kAnswerPause);  // from the request to the read
    CountCheck countCheck = CountCheck::AfterFrame;
};

// The standard exchange: open, send, pause, read, close, dump, check. `answer` must hold at least
// answerLength bytes; it is zeroed first. `received` is the byte count that came.
// 0 when a good answer came (of exactly answerLength bytes unless countCheck says otherwise),
// else the transport code.
int StandardExchange(int port, const Exchange& exchange, std::span<std::uint8_t> answer,
                     std::size_t& received);

// The same on a port that is already open (the caller closes it); the read result is in
// `received` and the checks are done. Used for several exchanges under one open.
int ExchangeOnOpenPort(std::uint32_t handle, const Exchange& exchange,
                       std::span<std::uint8_t> answer, std::size_t& received);

// Guard word carried by state-changing commands: A5 5A 0F F0 unless KELVRA_GUARD_WORD (8 hex
// digits, wire order) says otherwise. Returns false when that setting is malformed; `error` then
// names the variable and the value.
bool GuardWord(std::array<std::uint8_t, 4>& word, const char** error = nullptr);
inline constexpr std::array<std::uint8_t, 4> kDefaultGuardWord{{0xA5, 0x5A, 0x0F, 0xF0}};
inline constexpr const char* kGuardWordVariable = "KELVRA_GUARD_WORD";

}  // namespace kelvra::link
