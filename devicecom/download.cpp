// Recorded data: data headers, the block download with its progress and cancel, deletion, and
// the slave units that answer through the logger.
//
// Download request (0x21, or 0xF8 for a slave unit): sub-code 0 for the first batch, 6 for every
// later one; payload = blocks per batch (LE16). The logger answers with that many block frames:
//   01 | 21 | 06 | L (2, <= 1024) | block number (2) | data (L-2) | sum (2)
// Block numbers start at 0 and run on across batches (mod 65536). E.g. block 2 with 3 data bytes:
//   01 21 06 05 00 02 00 AA BB CC <sum lo> <sum hi>
// Blocks of one batch are read back to back; a cancel is honoured between batches.
#include <array>
#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "devicecom/codes.h"
#include "devicecom/command_table.h"
#include "devicecom/device_list.h"
#include "devicecom/operations.h"
#include "devicelink/trace.h"

namespace kelvra::com {
namespace {

constexpr std::size_t kDataHeader = VXKELVRACOM_DATA_HEADER_SIZE;
constexpr std::uint32_t kMaxHeaderIndex = 31;
constexpr std::uint32_t kHeaderSelectorBase = 32;
constexpr std::uint32_t kMaxDeleteIndex = 30;

constexpr std::size_t kBlockHead = link::kFrameHead;
constexpr std::size_t kMaxBlockPayload = 1024;
constexpr std::size_t kBlockBuffer = Row(Cmd::Download).expects.max;  // 1031
static_assert(kBlockBuffer == kMaxBlockPayload + link::kFrameOverhead);
constexpr std::size_t kBlockNumberLength = 2;
constexpr std::size_t kBlockDataOffset = link::kFrameHead + kBlockNumberLength;
constexpr std::uint8_t kSubFirstBatch = 0;
constexpr std::uint8_t kSubNextBatch = 6;
constexpr int kMaxSendFailures = 4;
// The result counts the bytes received, which may pass total by up to one block: keep it an int.
constexpr std::uint32_t kMaxTotal =
    static_cast<std::uint32_t>(INT_MAX) - (kMaxBlockPayload - kBlockNumberLength);

int ReadHeader(std::uint32_t deviceId, Cmd cmd, std::uint32_t index, std::uint8_t* destination,
               std::uint32_t callersLimitMs) {
    if (index > kMaxHeaderIndex || destination == nullptr) return VXKELVRACOM_BAD_ARGUMENT;
    const std::array<std::uint8_t, 1> selector{
        static_cast<std::uint8_t>(index == 0 ? 0 : kHeaderSelectorBase - index)};
    std::array<std::uint8_t, kDataHeaderAnswer> answer{};
    const int rc = Run(deviceId, cmd, {.args = selector, .limitMs = callersLimitMs}, answer);
    if (rc != 0) return rc;
    std::memcpy(destination, answer.data() + link::kFrameHead, kDataHeader);
    return 0;
}

struct DownloadKind {
    std::uint8_t command;
    std::uint32_t limitMs;
    bool dumpHead;  // the logger's own download traces the head read; the slave one does not
};

// One download on an open port: the loop of batch requests and block reads. Returns the byte
// count received (total or more) with destination filled, or a negative code.
class BlockReader {
public:
    BlockReader(std::uint32_t handle, const DownloadKind& kind) : handle_(handle), kind_(kind) {}

    // Reads one block into the frame buffer; 0 and the frame's length, or a negative code.
    int Read(std::size_t& frameLength) {
        frame_.fill(0);
        const std::size_t head =
            kind_.dumpHead
                ? ReadAnswer(handle_, kind_.limitMs, frame_.data(), kBlockHead, ms(link::kPollStep))
                : ReadAnswerNoDump(handle_, kind_.limitMs, frame_.data(), kBlockHead,
                                   ms(link::kPollStep));
        if (head == 0) return link::kNoAnswer;
        if (frame_[0] != link::kStartByte) return link::kBadStart;
        if (frame_[1] != kind_.command) return link::kOtherCommand;
        const std::size_t payload = readLe16(frame_.data() + 3);
        if (payload > kMaxBlockPayload) return link::kBadLengthField;

        // The rest goes right behind what the head read brought, so the frame stays contiguous.
        const std::size_t rest = payload + link::kFrameOverhead - head;
        const std::size_t got = ReadAnswerNoDump(handle_, kind_.limitMs, frame_.data() + head, rest,
                                                 ms(link::kPollStep));
        frameLength = head + got;
        link::TraceDump(frame_.data(), frameLength);
        if (const int rc = link::CheckResponse(std::span(frame_).first(frameLength), kind_.command);
            rc != 0) {
            return rc;
        }
        // A frame without room for its block number carries nothing we could place.
        if (frameLength < kBlockDataOffset + 2) return link::kBadLengthField;
        return 0;
    }

    const std::uint8_t* frame() const { return frame_.data(); }

private:
    std::uint32_t handle_;
    DownloadKind kind_;
    std::array<std::uint8_t, kBlockBuffer> frame_{};
};

int RunDownload(std::uint32_t handle, DeviceEntry& entry, std::uint32_t total,
                std::uint16_t blocksPerBatch, std::uint8_t* destination, const DownloadKind& kind,
                std::uint8_t* accumulation) {
    std::array<std::uint8_t, 2> request{};
    writeLe16(request.data(), blocksPerBatch);
    BlockReader reader(handle, kind);
    std::uint32_t received = 0;
    std::uint16_t expectedBlock = 0;
    std::uint8_t subCode = kSubFirstBatch;
    int sendFailures = 0;

    for (;;) {
        const bool sent = link::SendCommand(handle, kind.command, subCode, request.data(),
                                            static_cast<std::uint16_t>(request.size()), false) >= 0;
        if (!sent) {
            if (++sendFailures >= kMaxSendFailures) return link::kSendFailed;
            Pause(kSendRetryPause);
        } else {
            sendFailures = 0;
            Pause(link::kAnswerPause);
            for (std::uint16_t b = 0; b < blocksPerBatch; ++b) {
                std::size_t frameLength = 0;
                if (const int rc = reader.Read(frameLength); rc != 0) return rc;
                const std::uint8_t* frame = reader.frame();
                if (readLe16(frame + link::kFrameHead) != expectedBlock)
                    return VXKELVRACOM_OUT_OF_SEQUENCE;
                ++expectedBlock;

                // Surplus beyond total is counted but never stored: the buffer is total bytes.
                const std::uint32_t data =
                    static_cast<std::uint32_t>(frameLength - kBlockDataOffset - 2);
                const std::uint32_t room = total - received;
                std::memcpy(accumulation + received, frame + kBlockDataOffset,
                            data < room ? data : room);
                received += data;
                entry.dlReceived.store(received);
                if (received >= total) {
                    std::memcpy(destination, accumulation, total);
                    return static_cast<int>(received);
                }
            }
            subCode = kSubNextBatch;
        }
        if (entry.dlCancel.load() == 1) {
            entry.dlActive.store(0);
            entry.dlCancel.store(0);
            return VXKELVRACOM_CANCELLED;
        }
    }
}

int Download(std::uint32_t deviceId, std::uint32_t total, std::uint16_t blocksPerBatch,
             std::uint8_t* destination, const DownloadKind& kind) {
    if (total == 0 || blocksPerBatch == 0 || destination == nullptr || total > kMaxTotal) {
        return VXKELVRACOM_BAD_ARGUMENT;
    }
    DeviceEntry* entry = FindDevice(deviceId);
    if (entry == nullptr) return VXKELVRACOM_UNKNOWN_DEVICE;
    std::uint32_t handle = 0;
    const int opened = link::OpenCommPort(static_cast<int>(entry->port.load()), handle);
    if (opened < 0) return opened;

    std::unique_ptr<std::uint8_t[]> accumulation(new (std::nothrow) std::uint8_t[total]());
    if (!accumulation) {
        ClosePort(handle);
        return VXKELVRACOM_NO_MEMORY;
    }
    entry->dlTotal.store(total);
    entry->dlReceived.store(0);
    entry->dlCancel.store(0);
    entry->dlActive.store(1);
    const int rc =
        RunDownload(handle, *entry, total, blocksPerBatch, destination, kind, accumulation.get());
    ClosePort(handle);
    entry->dlActive.store(0);
    return rc;
}

}  // namespace

int GetDataHeader(std::uint32_t deviceId, std::uint32_t index, std::uint8_t* destination) {
    return ReadHeader(deviceId, Cmd::Header, index, destination, kCallersLimit);
}

int GetSlvDataHeader(std::uint32_t deviceId, std::uint32_t index, std::uint8_t* destination,
                     std::uint32_t limitMs) {
    return ReadHeader(deviceId, Cmd::SlaveHeader, index, destination, limitMs);
}

int DownloadRecData(std::uint32_t deviceId, std::uint32_t total, std::uint16_t blocksPerBatch,
                    std::uint8_t* destination) {
    return Download(deviceId, total, blocksPerBatch, destination,
                    {Row(Cmd::Download).code, Row(Cmd::Download).limitMs, true});
}

int SlvDownloadRecData(std::uint32_t deviceId, std::uint32_t total, std::uint16_t blocksPerBatch,
                       std::uint8_t* destination, std::uint32_t limitMs) {
    return Download(deviceId, total, blocksPerBatch, destination,
                    {Row(Cmd::SlaveDownload).code, limitMs, false});
}

int GetDlRcvStatus(std::uint32_t deviceId, std::uint32_t* total, std::uint32_t* received) {
    if (total != nullptr) *total = 0;
    if (received != nullptr) *received = 0;
    if (total == nullptr || received == nullptr) return VXKELVRACOM_BAD_ARGUMENT;
    DeviceEntry* entry = FindDevice(deviceId);
    if (entry == nullptr) return VXKELVRACOM_UNKNOWN_DEVICE;
    if (entry->dlActive.load() == 0) return VXKELVRACOM_NO_DOWNLOAD;
    *total = entry->dlTotal.load();
    *received = entry->dlReceived.load();
    return 0;
}

int CancelDownload(std::uint32_t deviceId) {
    DeviceEntry* entry = FindDevice(deviceId);
    if (entry == nullptr) return VXKELVRACOM_UNKNOWN_DEVICE;
    entry->dlCancel.store(1);
    return 0;
}

int DeleteRecData(std::uint32_t deviceId, std::uint32_t index) {
    if (index > kMaxDeleteIndex) return VXKELVRACOM_BAD_ARGUMENT;
    std::array<std::uint8_t, kAckLength> answer{};
    return Run(deviceId, Cmd::Delete, {.subCode = static_cast<std::uint8_t>(index)}, answer);
}

int GetSlvDevInfo(std::uint32_t deviceId, std::uint16_t* value16, std::uint8_t* byte1,
                  std::uint8_t* byte2, std::uint8_t* byte3, std::uint32_t* value32,
                  std::uint32_t limitMs) {
    if (!value16 || !byte1 || !byte2 || !byte3 || !value32) return VXKELVRACOM_BAD_ARGUMENT;
    std::array<std::uint8_t, kIdentityAnswer> answer{};
    const int rc = Run(deviceId, Cmd::SlaveInfo, {.limitMs = limitMs}, answer);
    if (rc != 0) return rc;
    CopyIdentityFields(answer.data(), value16, byte1, byte2, byte3, value32);
    return 0;
}

}  // namespace kelvra::com
