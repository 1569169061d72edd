// Conversation with the logger microcontroller's serial bootloader, over the CP210x bridge's
// COM port: 8 data bits, no parity, two stop bits, 9600 Bd until the baud-rate change and
// 115200 Bd after it. The line echoes every transmitted byte. Programming mode is entered and
// left through the bridge's latch pins (programming_mode.h).
//
// Frames (built in bootloader_frames.h):
//   reset             01 01 00 FF 03
//   baud-rate set     01 05 9A 00 00 0A 01 56 03       (no status follows)
//   silicon signature 01 01 C0 3F 03                   then status, then a 28-byte data frame
//   erase             01 01 20 DF 03
//   program block 0   01 07 40 00 00 00 00 07 FF B3 03 then 8 data frames of 256 bytes
//   verify block 0    01 07 13 00 00 00 00 07 FF E0 03 then 8 data frames of 256 bytes
//   status accepted   02 01 06 F9 03, or after a data frame 02 02 06 06 F2 03
// A programmed block ends with one more 5-byte status after its last data frame's status.
//
// The image is flash from address 0 in blocks of 2048 bytes; all-0xFF blocks are never sent.
// Every step returns 0 (ProgramFlash: the block count L) or its own negative code.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/bytes.h"

#include "engine/bootloader_frames.h"
#include "engine/hex.h"
#include "engine/programming_mode.h"
#include "engine/serial_port.h"

namespace kelvra::engine {

using std::chrono::milliseconds;

// Time limits and pauses of the conversation. Receive limits count only polls that bring nothing.
inline constexpr milliseconds kWakeBytePause{5};       // between the two wake-up bytes
inline constexpr milliseconds kSyncFirstPause{30};     // before the first synchronisation attempt
inline constexpr milliseconds kSyncAttemptPause{1};    // before every attempt
inline constexpr milliseconds kSyncRefusedPause{100};  // after a well-formed, refusing reply
inline constexpr int kSyncAttempts = 16;
inline constexpr milliseconds kEchoLimit{3000};
inline constexpr milliseconds kStatusLimit{3000};  // reset, signature, erase, block commands
inline constexpr milliseconds kSignatureDataLimit{3000};
inline constexpr milliseconds kProgramDataStatusLimit{10000};
inline constexpr milliseconds kProgramFinalStatusLimit{1000};
inline constexpr milliseconds kVerifyDataStatusLimit{3000};
inline constexpr int kImageOpenAttempts = 5;
inline constexpr milliseconds kImageOpenPause{50};
// Around the reopening at 115200 Bd (driver) and around VxBrenloUpdate_Reset's pulse.
inline constexpr milliseconds kReopenPause{30};
inline constexpr milliseconds kResetPulsePause{50};

inline constexpr std::uint32_t kBaudFast = 115200;

// Step codes.
namespace sync_code {
inline constexpr int kWake1 = -1, kWake2 = -2, kSend = -3, kRecv = -4, kNoSync = -5;
}
namespace baud_code {
inline constexpr int kArgument = -1, kSend = -2;
}
namespace cmd_code {  // signature and erase
inline constexpr int kSend = -1, kRecv = -2, kCheck = -3, kNak = -4;
}
namespace program_code {
inline constexpr int kOpen = -1, kAlloc = -2, kTooBig = -3, kCmdSend = -4, kCmdRecv = -5,
                     kCmdCheck = -6, kCmdNak = -7, kDataSend = -8, kDataRecv = -9, kDataCheck = -10,
                     kDataNak = -11, kFinalNak = -12, kCancel = -13;
// The extra status after a block's last data frame reuses -8 (receive failed) and -9 (check).
inline constexpr int kFinalRecv = -8, kFinalCheck = -9;
}  // namespace program_code
namespace verify_code {
inline constexpr int kOpen = -1, kAlloc = -2, kCmdSend = -3, kCmdRecv = -4, kCmdCheck = -5,
                     kCmdNak = -6, kDataSend = -7, kDataRecv = -8, kDataCheck = -9, kDataNak = -10,
                     kCancel = -11;
}

// The flat image as programming and verify see it: flash from address 0, a whole number of
// blocks, 0xFF beyond the file's end. A run reads it once, so verify judges exactly the bytes
// that programming sent, whatever happens to the file meanwhile.
struct FirmwareImage {
    std::vector<std::uint8_t> bytes;
    std::size_t blocks() const { return bytes.size() / kImageBlockSize; }
};
// 0, program_code::kOpen (cannot be opened or read in kImageOpenAttempts) or
// program_code::kAlloc (no memory); verify's codes are the same numbers.
int LoadImage(const std::string& path, FirmwareImage& image);
// Whole blocks of `bytes`, the last one filled up with 0xFF.
FirmwareImage ImageOf(std::vector<std::uint8_t> bytes);
// program_code::kTooBig when the image has more blocks than capacityKiB / 2, else 0.
int CheckImageSize(const FirmwareImage& image, int capacityKiB);

int ResetSynchro(SerialHandle handle, int skipWakeBytes);
int ChangeBaudRate(SerialHandle handle, std::uint32_t baud);
int ReadSiliconSignature(SerialHandle handle);
int EraseFlash(SerialHandle handle);
// L >= 0: blocks up to and including the last non-blank one; or a program_code.
int ProgramFlash(SerialHandle handle, const FirmwareImage& image, int capacityKiB);
int VerifyFlash(SerialHandle handle, const FirmwareImage& image, int blockCount);

}  // namespace kelvra::engine
