// The simulated microcontroller bootloader: frame parsing, flash model and answers.
#include "sim/bootloader.h"

#include <algorithm>
#include <array>

namespace kelvra::sim::detail {

namespace {

constexpr std::array<std::uint8_t, 3> kDeviceCode{{0x10, 0x00, 0x06}};
constexpr char kDeviceName[] = "TESSIV-MCU";  // 10 characters, space-padded on the wire
constexpr std::array<std::uint8_t, 3> kDataFlashEnd{{0x0F, 0x1F, 0xFF}};
constexpr std::array<std::uint8_t, 3> kBootVersion{{0x01, 0x02, 0x03}};
constexpr std::array<std::uint8_t, 5> kBaudSetBody{{kCmdBaudSet, 0x00, 0x00, 0x0A, 0x01}};

std::size_t address24(std::span<const std::uint8_t> b) {
    return (std::size_t{b[0]} << 16) | (std::size_t{b[1]} << 8) | b[2];
}

}  // namespace

std::uint8_t frameSum(std::span<const std::uint8_t> bytes) {
    std::uint8_t sum = 0;
    for (std::uint8_t b : bytes) sum = static_cast<std::uint8_t>(sum + b);
    return static_cast<std::uint8_t>(0x100 - sum);
}

std::vector<std::uint8_t> statusFrame(std::span<const std::uint8_t> status, bool corrupt) {
    std::vector<std::uint8_t> frame;
    frame.reserve(status.size() + 4);
    frame.push_back(kStx);
    frame.push_back(static_cast<std::uint8_t>(status.size()));
    for (std::uint8_t b : status) frame.push_back(b);
    std::uint8_t sum = frameSum(std::span(frame).subspan(1));
    if (corrupt) sum = static_cast<std::uint8_t>(sum + 1);
    frame.push_back(sum);
    frame.push_back(kEtx);
    return frame;
}

std::vector<std::uint8_t> signatureData(std::size_t flashSize) {
    std::vector<std::uint8_t> data(kDeviceCode.begin(), kDeviceCode.end());
    for (std::size_t i = 0; i < 10; ++i) {
        data.push_back(i < sizeof kDeviceName - 1 ? static_cast<std::uint8_t>(kDeviceName[i])
                                                  : 0x20);
    }
    const std::size_t end = flashSize == 0 ? 0 : flashSize - 1;
    data.push_back(static_cast<std::uint8_t>(end >> 16));
    data.push_back(static_cast<std::uint8_t>(end >> 8));
    data.push_back(static_cast<std::uint8_t>(end));
    data.insert(data.end(), kDataFlashEnd.begin(), kDataFlashEnd.end());
    data.insert(data.end(), kBootVersion.begin(), kBootVersion.end());
    data.resize(kSignatureLength, 0x00);
    return data;
}

std::vector<std::uint8_t> oldFirmwarePattern(std::size_t flashSize) {
    std::vector<std::uint8_t> flash(flashSize);
    for (std::size_t i = 0; i < flashSize; ++i) {
        flash[i] = static_cast<std::uint8_t>((i >> 8) ^ (i * 7) ^ 0x5A);
    }
    return flash;
}

Bootloader::Bootloader(std::size_t flashSize) : flash_(oldFirmwarePattern(flashSize)) {}

void Bootloader::tear() {
    std::ranges::fill(flash_, std::uint8_t{0xFF});
    intact_ = false;
    programmed_.clear();
    verified_.clear();
    programFailed_ = false;
}

void Bootloader::setFaults(const BootFaults& faults) {
    faults_ = faults;
    bytesHeard_ = 0;
    resetsSeen_ = 0;
    fastResetsSeen_ = 0;
    dataFramesSeen_ = 0;
    blocksProgrammed_ = 0;
}

void Bootloader::start() {
    baud_ = kBootBaud;
    bytesHeard_ = 0;
    resetsSeen_ = 0;
    fastResetsSeen_ = 0;
    dataFramesSeen_ = 0;
    blocksProgrammed_ = 0;
    phase_ = Phase::None;
    resetFrame();
}

void Bootloader::sendReady(DeviceLink& link) {
    if (!faults_.readyByte) return;
    const std::uint8_t ready = *faults_.readyByte;
    link.send(std::span(&ready, 1));
}

bool Bootloader::hear() {
    if (faults_.silentAfterBytes && bytesHeard_ >= *faults_.silentAfterBytes) return false;
    ++bytesHeard_;
    return true;
}

void Bootloader::resetFrame() {
    frame_.clear();
    frameLength_ = 0;
}

void Bootloader::receive(std::uint8_t byte, Clock::time_point at, DeviceLink& link) {
    if (!frame_.empty() && at - lastByteAt_ > kFrameGapLimit) resetFrame();
    lastByteAt_ = at;
    if (frame_.empty()) {
        if (byte != kSoh && byte != kStx) return;  // wake-up bytes and line noise
        frame_.push_back(byte);
        return;
    }
    frame_.push_back(byte);
    if (frame_.size() == 2) {
        const std::size_t len = byte == 0 ? 256 : byte;
        frameLength_ = len + 4;
        return;
    }
    if (frame_.size() == frameLength_) {
        onFrame(link);
        resetFrame();
    }
}

void Bootloader::onFrame(DeviceLink& link) {
    const std::size_t len = frameLength_ - 4;
    const bool command = frame_[0] == kSoh;
    const auto lenAndBody = std::span(frame_).subspan(1, len + 1);
    const auto body = std::span(frame_).subspan(2, len);
    const std::uint8_t sum = frame_[2 + len];
    const std::uint8_t tail = frame_[3 + len];
    const bool tailOk = tail == kEtx || (!command && tail == kEtb);
    if (frameSum(lenAndBody) != sum || !tailOk) {
        if (command) {
            sendStatus(link, std::array{kNak}, false);
        } else {
            ++dataFramesSeen_;
            rangeOk_ = false;
            sendStatus(link, std::array{kAck, kNak}, false);
        }
        return;
    }
    if (command) {
        onCommand(body, link);
    } else {
        onData(body, tail == kEtx, link);
    }
}

void Bootloader::sendStatus(DeviceLink& link, std::span<const std::uint8_t> status, bool corrupt) {
    link.send(statusFrame(status, corrupt));
}

void Bootloader::onCommand(std::span<const std::uint8_t> body, DeviceLink& link) {
    const std::uint8_t code = body[0];
    phase_ = Phase::None;  // a command ends any unfinished block
    if (code == kCmdReset) {
        ++resetsSeen_;
        if (resetsSeen_ <= faults_.ignoreSyncs) return;
        if (resetsSeen_ <= faults_.ignoreSyncs + faults_.refuseSyncs) {
            sendStatus(link, std::array{kNak}, false);
            return;
        }
        if (baud_ == kBootFastBaud && ++fastResetsSeen_ <= faults_.refuseFastSyncs) {
            sendStatus(link, std::array{kNak}, false);
            return;
        }
    }
    const bool corrupt = faults_.corruptStatusOf == code;
    const auto nak = [&] { sendStatus(link, std::array{kNak}, corrupt); };
    const auto ack = [&] { sendStatus(link, std::array{kAck}, corrupt); };
    if (faults_.nakCommand == code) {
        if (code != kCmdBaudSet) nak();
        return;
    }
    switch (code) {
        case kCmdReset:
            ack();
            return;
        case kCmdBaudSet:
            // No answer either way: the host reopens at the new speed and synchronises again.
            if (std::ranges::equal(body, kBaudSetBody)) baud_ = kBootFastBaud;
            return;
        case kCmdSignature: {
            if (body.size() != 1) return nak();
            ack();
            // The signature travels in a data frame, built like a status frame.
            link.send(statusFrame(signatureData(flash_.size())));
            return;
        }
        case kCmdErase:
            if (body.size() != 1) return nak();
            tear();
            link.busy(std::chrono::duration_cast<std::chrono::microseconds>(kEraseTime));
            ack();
            return;
        case kCmdProgram:
        case kCmdVerify: {
            if (body.size() != 7) return nak();
            const std::size_t start = address24(body.subspan(1, 3));
            const std::size_t end = address24(body.subspan(4, 3));
            if (start > end || end >= flash_.size()) return nak();
            phase_ = code == kCmdProgram ? Phase::Program : Phase::Verify;
            rangeStart_ = start;
            rangeLength_ = end - start + 1;
            rangeDone_ = 0;
            rangeOk_ = true;
            if (phase_ == Phase::Program) {
                programmed_.emplace(rangeStart_, rangeLength_);
                verified_.erase({rangeStart_, rangeLength_});
            }
            ack();
            return;
        }
        default:
            nak();
            return;
    }
}

void Bootloader::onData(std::span<const std::uint8_t> data, bool last, DeviceLink& link) {
    const int index = dataFramesSeen_++;
    const bool corrupt = faults_.corruptDataStatus == index;
    if (phase_ == Phase::None) {
        sendStatus(link, std::array{kAck, kNak}, corrupt);
        return;
    }
    const std::size_t room = rangeLength_ - rangeDone_;
    const std::size_t take = std::min(room, data.size());
    if (take < data.size()) rangeOk_ = false;
    const auto area = std::span(flash_).subspan(rangeStart_ + rangeDone_, take);
    bool good = faults_.nakDataFrame != index && take == data.size();
    if (phase_ == Phase::Program) {
        if (good) {
            // NOR flash: programming only clears bits.
            for (std::size_t i = 0; i < take; ++i) area[i] &= data[i];
            link.busy(std::chrono::duration_cast<std::chrono::microseconds>(kBlockWriteTime));
        }
    } else {
        good = good && !faults_.verifyMismatch && std::ranges::equal(area, data.first(take));
    }
    rangeDone_ += take;
    if (!good) rangeOk_ = false;
    sendStatus(link, std::array{kAck, good ? kAck : kNak}, corrupt);
    if (!last) return;
    if (phase_ == Phase::Program) {
        const bool complete =
            rangeOk_ && rangeDone_ == rangeLength_ && faults_.nakBlockEnd != blocksProgrammed_++;
        sendStatus(link, std::array{complete ? kAck : kNak}, false);
        if (!complete) programFailed_ = true;
    } else if (rangeOk_ && rangeDone_ == rangeLength_ &&
               programmed_.contains({rangeStart_, rangeLength_})) {
        verified_.emplace(rangeStart_, rangeLength_);
        // The image is whole again once everything programmed since the erase checked out.
        if (!intact_ && !programFailed_ && !programmed_.empty() && verified_ == programmed_)
            intact_ = true;
    }
    phase_ = Phase::None;
}

}  // namespace kelvra::sim::detail
