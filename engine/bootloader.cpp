// The bootloader steps in their protocol order (synchronisation, baud change, signature, erase,
// program, verify), each returning its step code; the mode's entry and exit are in
// programming_mode.cpp.
#include "engine/bootloader.h"

#include <cstdio>
#include <new>
#include <vector>

#include "engine/hex.h"
#include "engine/run_state.h"
#include "platform/files.h"
#include "platform/system.h"

namespace kelvra::engine {
namespace {

void pause(milliseconds m) { platform::sleepMs(ms(m)); }

// Both purges, transmit side first.
void purge(SerialHandle handle) {
    PurgeSerialPort(handle, 0);
    PurgeSerialPort(handle, 1);
}

// The buffer is cleared first because callers hand CheckReplyFrame the full expected length, not
// the count returned here. Bytes missing from a short reply are then zeros, never leftovers.
template <std::size_t N>
int receive(SerialHandle handle, milliseconds limit, std::array<std::uint8_t, N>& buffer) {
    buffer.fill(0);
    return ReadSerialPort(handle, ms(limit), buffer.data(), N, ms(kPollStep));
}

// Sends a frame and reads back its echo (ignoring what came). 0, or -1 when the write failed.
// The line echoes every byte the engine sends, so the echo is off the line before the
// bootloader's reply is read.
int sendFrame(SerialHandle handle, std::uint8_t head, std::uint8_t tail,
              std::span<const std::uint8_t> body) {
    std::vector<std::uint8_t> frame;
    BuildFrame(head, tail, body, frame);
    if (WriteSerialPort(handle, frame.data(), frame.size()) == kWriteFailed) return -1;
    // The line's echo of the frame; what and how much came back is not judged.
    ReadSerialPort(handle, ms(kEchoLimit), frame.data(), frame.size(), ms(kPollStep));
    return 0;
}

constexpr std::size_t kBlock = kImageBlockSize;

// An index past the end of the image counts as blank, so walkBlocks can be given more blocks than
// the image holds and sendBlock is still never reached with a block outside it.
bool blockBlank(const FirmwareImage& image, std::size_t j) {
    if (j >= image.blocks()) return true;
    const std::uint8_t* p = image.bytes.data() + j * kBlock;
    for (std::size_t i = 0; i < kBlock; ++i) {
        if (p[i] != 0xFF) return false;
    }
    return true;
}

// Codes of one block's exchange, so programming and verify share the walk.
struct BlockCodes {
    std::uint8_t command;
    // Results for the address command: the send failed, the read failed, the reply was malformed,
    // or the status was a refusal. The next line holds the same four for each data frame.
    int cmdSend, cmdRecv, cmdCheck, cmdNak;
    int dataSend, dataRecv, dataCheck, dataNak;
    milliseconds dataStatusLimit;
    bool finalStatus;  // programming: one more 5-byte status after the last data frame
};

constexpr BlockCodes kProgramCodes{kCmdProgram,
                                   program_code::kCmdSend,
                                   program_code::kCmdRecv,
                                   program_code::kCmdCheck,
                                   program_code::kCmdNak,
                                   program_code::kDataSend,
                                   program_code::kDataRecv,
                                   program_code::kDataCheck,
                                   program_code::kDataNak,
                                   kProgramDataStatusLimit,
                                   true};
constexpr BlockCodes kVerifyCodes{kCmdVerify,
                                  verify_code::kCmdSend,
                                  verify_code::kCmdRecv,
                                  verify_code::kCmdCheck,
                                  verify_code::kCmdNak,
                                  verify_code::kDataSend,
                                  verify_code::kDataRecv,
                                  verify_code::kDataCheck,
                                  verify_code::kDataNak,
                                  kVerifyDataStatusLimit,
                                  false};

int sendBlock(SerialHandle handle, const FirmwareImage& image, std::size_t j, const BlockCodes& c) {
    const auto start = static_cast<std::uint32_t>(j * kBlock);
    purge(handle);
    const auto body = AddressBody(c.command, start, start + kBlock - 1);
    if (sendFrame(handle, kSoh, kEtx, body) != 0) return c.cmdSend;
    std::array<std::uint8_t, kStatus1Length> status{};
    if (receive(handle, kStatusLimit, status) == kReadFailed) return c.cmdRecv;
    if (CheckReplyFrame(status, kStatus1Length) != kReplyOk) return c.cmdCheck;
    if (!StatusAccepted(status)) return c.cmdNak;

    const std::uint8_t* block = image.bytes.data() + start;
    for (std::size_t f = 0; f < kFramesPerBlock; ++f) {
        const std::uint8_t tail = f + 1 < kFramesPerBlock ? kEtb : kEtx;
        const std::span data(block + f * kDataFrameBytes, kDataFrameBytes);
        if (sendFrame(handle, kStx, tail, data) != 0) return c.dataSend;
        std::array<std::uint8_t, kStatus2Length> dataStatus{};
        if (receive(handle, c.dataStatusLimit, dataStatus) == kReadFailed) return c.dataRecv;
        if (CheckReplyFrame(dataStatus, kStatus2Length) != kReplyOk) return c.dataCheck;
        if (!StatusAccepted(dataStatus)) return c.dataNak;
    }
    if (c.finalStatus) {
        if (receive(handle, kProgramFinalStatusLimit, status) == kReadFailed) {
            return program_code::kFinalRecv;
        }
        if (CheckReplyFrame(status, kStatus1Length) != kReplyOk) return program_code::kFinalCheck;
        if (!StatusAccepted(status)) return program_code::kFinalNak;
    }
    return 0;
}

// The block walk of programming and verify. `last` is the block count that progress is
// measured against; with 0 (nothing to send) progress stays 0.
int walkBlocks(SerialHandle handle, const FirmwareImage& image, std::size_t blocks,
               std::size_t last, const BlockCodes& codes, int cancelCode) {
    for (std::size_t j = 0; j < blocks; ++j) {
        RunState* state = CurrentRunState();
        // Cancelling is looked at between blocks only, so a block already begun is finished first.
        // Without a run state the walk goes on with neither cancel nor progress.
        if (state && state->cancelRequested == 1) return cancelCode;
        // Progress is set before the block is handled: block 2 with last = 8 gives 25.
        if (state) state->progress = last ? static_cast<std::int32_t>(j * 100 / last) : 0;
        // Blank blocks put nothing on the line, in programming and verify alike, so verify does
        // not compare them either.
        if (blockBlank(image, j)) continue;
        // A failed block ends the step: later blocks would only land on a logger that is
        // already out of step with the engine.
        const int r = sendBlock(handle, image, j, codes);
        if (r != 0) return r;
    }
    return 0;
}

}  // namespace

// Reads the whole file into memory, padded with 0xFF to full blocks. Both size and read errors
// share kOpen with a file that cannot be opened; only a failed allocation has its own code.
int LoadImage(const std::string& path, FirmwareImage& image) {
    std::FILE* f = nullptr;
    for (int attempt = 0; attempt < kImageOpenAttempts; ++attempt) {
        // The pause falls between attempts, so a file that opens at once costs no delay.
        if (attempt > 0) pause(kImageOpenPause);
        f = platform::openFile(path, "rb");
        if (f) break;
    }
    if (!f) return program_code::kOpen;
    long length = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) length = std::ftell(f);
    if (length < 0 || std::fseek(f, 0, SEEK_SET) != 0) {
        std::fclose(f);
        return program_code::kOpen;
    }
    // Rounds up to whole blocks: kBlock + 1 bytes become two blocks, and an empty file becomes
    // none.
    const std::size_t size = (static_cast<std::size_t>(length) + kBlock - 1) / kBlock * kBlock;
    try {
        // Filling with 0xFF before the read leaves the tail after the file's last byte as padding
        // that blockBlank treats as blank.
        image.bytes.assign(size, 0xFF);
    } catch (const std::bad_alloc&) {
        std::fclose(f);
        return program_code::kAlloc;
    }
    const std::size_t got = std::fread(image.bytes.data(), 1, static_cast<std::size_t>(length), f);
    std::fclose(f);
    if (got != static_cast<std::size_t>(length)) return program_code::kOpen;
    return 0;
}

FirmwareImage ImageOf(std::vector<std::uint8_t> bytes) {
    FirmwareImage image{std::move(bytes)};
    image.bytes.resize((image.bytes.size() + kBlock - 1) / kBlock * kBlock, 0xFF);
    return image;
}

// The capacity is counted at 2 KiB per block and rounds down, so 5 KiB admits two blocks. The
// negative test comes first because the cast to size_t would turn a negative capacity into a huge
// limit.
int CheckImageSize(const FirmwareImage& image, int capacityKiB) {
    if (capacityKiB < 0 || image.blocks() > static_cast<std::size_t>(capacityKiB / 2)) {
        return program_code::kTooBig;
    }
    return 0;
}

int ResetSynchro(SerialHandle handle, int skipWakeBytes) {
    purge(handle);
    if (skipWakeBytes == 0) {
        const std::uint8_t wake = 0x00;
        if (WriteSerialPort(handle, &wake, 1) == kWriteFailed) return sync_code::kWake1;
        pause(kWakeBytePause);
        if (WriteSerialPort(handle, &wake, 1) == kWriteFailed) return sync_code::kWake2;
        PurgeSerialPort(handle, 1);  // their echo
    }
    pause(kSyncFirstPause);
    const std::uint8_t body[] = {kCmdReset};
    for (int attempt = 0; attempt < kSyncAttempts; ++attempt) {
        platform::pumpMessages();
        pause(kSyncAttemptPause);
        purge(handle);
        if (sendFrame(handle, kSoh, kEtx, body) != 0) return sync_code::kSend;
        std::array<std::uint8_t, kStatus1Length> reply{};
        if (receive(handle, kStatusLimit, reply) == kReadFailed) return sync_code::kRecv;
        if (CheckReplyFrame(reply, kStatus1Length) == kReplyOk) {
            if (StatusAccepted(reply)) return 0;
            pause(kSyncRefusedPause);
        }
    }
    return sync_code::kNoSync;
}

int ChangeBaudRate(SerialHandle handle, std::uint32_t baud) {
    // The command's parameters are fixed for 115200 Bd; another speed cannot be asked for.
    if (baud != kBaudFast) return baud_code::kArgument;
    purge(handle);
    if (sendFrame(handle, kSoh, kEtx, kBaudRateBody) != 0) return baud_code::kSend;
    return 0;
}

namespace {
int simpleCommand(SerialHandle handle, std::uint8_t command) {
    purge(handle);
    const std::uint8_t body[] = {command};
    if (sendFrame(handle, kSoh, kEtx, body) != 0) return cmd_code::kSend;
    std::array<std::uint8_t, kStatus1Length> status{};
    if (receive(handle, kStatusLimit, status) == kReadFailed) return cmd_code::kRecv;
    if (CheckReplyFrame(status, kStatus1Length) != kReplyOk) return cmd_code::kCheck;
    if (!StatusAccepted(status)) return cmd_code::kNak;
    return 0;
}
}  // namespace

// The status alone decides the result; a signature frame that fails to arrive still gives 0.
int ReadSiliconSignature(SerialHandle handle) {
    const int r = simpleCommand(handle, kCmdSignature);
    if (r != 0) return r;
    std::array<std::uint8_t, kSignatureFrameLength> signature{};
    receive(handle, kSignatureDataLimit, signature);  // read so it is off the line; not used
    return 0;
}

int EraseFlash(SerialHandle handle) { return simpleCommand(handle, kCmdErase); }

// On success returns the number of blocks up to and including the last one with data, not 0: with
// data in blocks 0 and 4 of 8 it returns 5, and for a wholly blank image 0.
int ProgramFlash(SerialHandle handle, const FirmwareImage& image, int capacityKiB) {
    if (const int r = CheckImageSize(image, capacityKiB); r != 0) return r;
    const std::size_t blocks = image.blocks();
    std::size_t last = 0;
    // j runs one above the block index, so the unsigned counter can stop at 0 without wrapping.
    for (std::size_t j = blocks; j > 0; --j) {
        if (!blockBlank(image, j - 1)) {
            last = j;
            break;
        }
    }
    const int r = walkBlocks(handle, image, blocks, last, kProgramCodes, program_code::kCancel);
    return r != 0 ? r : static_cast<int>(last);
}

// blockCount fits the count ProgramFlash returns. Zero or a negative value verifies nothing and
// gives 0.
int VerifyFlash(SerialHandle handle, const FirmwareImage& image, int blockCount) {
    const std::size_t count = blockCount > 0 ? static_cast<std::size_t>(blockCount) : 0;
    return walkBlocks(handle, image, count, count, kVerifyCodes, verify_code::kCancel);
}

}  // namespace kelvra::engine
