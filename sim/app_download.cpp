// Data headers and the recorded-data download of the simulated logger (0xF7 / 0xF8 are the
// slave unit's, with its own data and the same rules).
//
//   0x20 header  selector (1, 0..31) -> 775 bytes, payload 768: selector | unit (0 logger,
//        1 slave) | pattern
//   0x21 download sub-code 0 (from block 0) or 6 (from the next block), blocks per batch (2)
//        -> up to that many block frames back to back, none once the data are exhausted:
//        01 21 06 L(2) | block number (2) | data (L-2, at most LoggerConfig::blockData) | sum
//        e.g. block 0 of 4 bytes data: 01 21 06 06 00 00 00 d0 d1 d2 d3 <sum>
//   0x68 delete  sub-code index (0..30), <guard> -> ACK; index 0 deletes all recorded data, the
//        other indexes name older recordings that this logger does not keep apart: ACK only
//
// Download faults rewrite single blocks (numbered from the start of the download): a number one
// too high, a head announcing 1025 payload bytes (checksum kept consistent with the frame), a
// payload of one byte, or silence from a block on (that block and all after it never come).
#include <algorithm>

#include "sim/application.h"

namespace kelvra::sim::detail::app {

namespace {

constexpr std::size_t kMaxBlockData = 1022;
constexpr std::uint16_t kOversizedLength = 1025;

bool hits(const std::optional<int>& fault, std::size_t block) {
    return fault && *fault >= 0 && static_cast<std::size_t>(*fault) == block;
}

Bytes blockFrame(std::uint8_t command, std::size_t block, std::span<const std::uint8_t> data,
                 const DownloadFaults& faults) {
    const std::size_t number = hits(faults.outOfSequenceBlock, block) ? block + 1 : block;
    Bytes payload;
    appendLe16(payload, static_cast<std::uint16_t>(number));
    if (hits(faults.shortPayloadBlock, block)) {
        payload.resize(1);
    } else {
        payload.insert(payload.end(), data.begin(), data.end());
    }
    Bytes frame = encodeFrame(command, kAck, payload);
    if (hits(faults.oversizedHeadBlock, block)) {
        writeLe16(&frame[3], kOversizedLength);
        resealFrame(frame);
    }
    return frame;
}

Reply download(Model& m, Unit& unit, std::uint8_t command, std::uint8_t sub,
               std::span<const std::uint8_t> args) {
    if (args.size() != 2 || (sub != kDownloadStart && sub != kDownloadNext)) return refuse(command);
    const std::size_t batch = readLe16(args.data());
    if (batch == 0) return refuse(command);
    if (sub == kDownloadStart) unit.nextBlock = 0;

    const std::size_t blockData = std::clamp<std::size_t>(m.config.blockData, 1, kMaxBlockData);
    const std::size_t blocks = (unit.data.size() + blockData - 1) / blockData;
    Reply reply;
    for (std::size_t n = 0; n < batch && unit.nextBlock < blocks; ++n) {
        const std::size_t block = unit.nextBlock;
        if (hits(m.downloadFaults.silentAtBlock, block)) break;
        const std::size_t from = block * blockData;
        const auto data =
            std::span(unit.data).subspan(from, std::min(blockData, unit.data.size() - from));
        reply.push_back(blockFrame(command, block, data, m.downloadFaults));
        ++unit.nextBlock;
    }
    return reply;
}

Reply header(std::uint8_t command, bool slave, std::span<const std::uint8_t> args) {
    if (args.size() != 1 || args[0] >= kHeaderCount) return refuse(command);
    return answer(command, headerContent(args[0], slave));
}

}  // namespace

Bytes recordedPattern(std::size_t size, bool slave) {
    Bytes data(size);
    const std::size_t seed = slave ? 0x55 : 0x01;
    for (std::size_t i = 0; i < size; ++i) {
        data[i] = static_cast<std::uint8_t>(i * 31 + (i >> 8) * 7 + seed);
    }
    return data;
}

Bytes headerContent(std::uint8_t selector, bool slave) {
    Bytes out(kHeaderSize);
    out[0] = selector;
    out[1] = slave ? 1 : 0;
    for (std::size_t i = 2; i < out.size(); ++i) {
        out[i] = static_cast<std::uint8_t>(i * 13 + selector * 29u + (slave ? 101u : 0u));
    }
    return out;
}

Reply handleHeader(Model&, std::uint8_t, std::span<const std::uint8_t> args) {
    return header(cmd::kHeader, false, args);
}

Reply handleSlaveHeader(Model&, std::uint8_t, std::span<const std::uint8_t> args) {
    return header(cmd::kSlaveHeader, true, args);
}

Reply handleDownload(Model& m, std::uint8_t sub, std::span<const std::uint8_t> args) {
    return download(m, m.main, cmd::kDownload, sub, args);
}

Reply handleSlaveDownload(Model& m, std::uint8_t sub, std::span<const std::uint8_t> args) {
    return download(m, m.slave, cmd::kSlaveDownload, sub, args);
}

Reply handleDelete(Model& m, std::uint8_t sub, std::span<const std::uint8_t>) {
    if (sub > kDeleteIndexMax) return refuse(cmd::kDelete);
    if (sub == 0) m.main = Unit{};
    return ack(cmd::kDelete);
}

}  // namespace kelvra::sim::detail::app
