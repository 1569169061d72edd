// Frame encoding, request assembly from the line's byte stream, and answer faults.
#include "sim/app_frame.h"

#include <algorithm>

#include "common/bytes.h"

namespace kelvra::sim::detail::app {

// Builds checksummed frames, cuts the incoming byte stream into requests, and damages finished
// answers on demand. FrameAssembler keeps an unfinished frame between calls to feed, which reports
// a request, a checksum failure or an oversized head as soon as the bytes decide it. On the answer
// side, takeAnswerFaults picks the faults for a command and applyAnswerFault edits an encoded
// frame. Most edits end in resealFrame, so that the checksum matches the altered bytes.
std::uint16_t frameSum(std::span<const std::uint8_t> bytes) {
    std::uint32_t sum = 0;
    for (std::uint8_t b : bytes) sum += b;
    return static_cast<std::uint16_t>(sum);
}

Bytes encodeFrame(std::uint8_t command, std::uint8_t status,
                  std::span<const std::uint8_t> payload) {
    Bytes frame;
    frame.reserve(payload.size() + kFrameOverhead);
    frame.push_back(kStart);
    frame.push_back(command);
    frame.push_back(status);
    frame.push_back(static_cast<std::uint8_t>(payload.size()));
    frame.push_back(static_cast<std::uint8_t>(payload.size() >> 8));
    frame.insert(frame.end(), payload.begin(), payload.end());
    // Room for the checksum must exist before resealing, which overwrites the last two bytes;
    // without it, payload or head bytes would be lost.
    frame.resize(frame.size() + 2);
    resealFrame(frame);
    return frame;
}

void resealFrame(Bytes& frame) {
    if (frame.size() < 2) return;
    const std::size_t body = frame.size() - 2;
    writeLe16(frame.data() + body, frameSum(std::span(frame).first(body)));
}

std::vector<Received> FrameAssembler::feed(std::span<const std::uint8_t> bytes,
                                           Clock::time_point now) {
    std::vector<Received> out;
    if (bytes.empty()) return out;
    // The gap is measured between non-empty deliveries, so an empty call neither prolongs a half
    // frame nor drops it. A pause of exactly kFrameGap still continues the frame.
    if (partial() && now - last_ > kFrameGap) buffer_.clear();
    last_ = now;

    for (std::uint8_t b : bytes) {
        if (buffer_.empty()) {
            if (b == kStart) buffer_.push_back(b);  // anything else before a frame is noise
            continue;
        }
        buffer_.push_back(b);
        if (buffer_.size() < kHeadSize) continue;
        const std::size_t length = readLe16(buffer_.data() + 3);
        Received r;
        r.request.command = buffer_[1];
        r.request.subCode = buffer_[2];
        // Decided on the fifth byte, before any payload is stored: length bytes FA 03 mean 1018,
        // one above the limit.
        if (length > kMaxRequestPayload) {
            // No host sends this; the rest of it cannot be delimited, so look for a new start.
            r.kind = Received::Kind::Oversized;
            out.push_back(std::move(r));
            buffer_.clear();
            continue;
        }
        if (buffer_.size() < length + kFrameOverhead) continue;
        // With length 4, body is 9: the payload is at 5 to 8, the sum at 9 and 10, and the frame
        // is complete at 11 bytes.
        const std::size_t body = length + kHeadSize;
        if (frameSum(std::span(buffer_).first(body)) != readLe16(buffer_.data() + body)) {
            r.kind = Received::Kind::BadChecksum;
        } else {
            r.request.payload.assign(buffer_.begin() + kHeadSize, buffer_.begin() + body);
        }
        out.push_back(std::move(r));
        buffer_.clear();
    }
    return out;
}

void FrameAssembler::reset() { buffer_.clear(); }

void applyAnswerFault(Bytes& frame, const AnswerFault& fault) {
    const auto value = static_cast<std::uint8_t>(fault.value);
    switch (fault.kind) {
        case AnswerFault::Kind::Status:
            if (frame.size() < 3) return;
            frame[2] = value;
            resealFrame(frame);
            return;
        case AnswerFault::Kind::OtherCommand:
            if (frame.size() < 2) return;
            frame[1] = value;
            resealFrame(frame);
            return;
        case AnswerFault::Kind::BadChecksum:
            if (frame.size() < kFrameOverhead) return;
            // Adding 1 makes a correct sum wrong in every case, as FFFF wraps to 0000.
            writeLe16(frame.data() + frame.size() - 2,
                      static_cast<std::uint16_t>(readLe16(frame.data() + frame.size() - 2) + 1u));
            return;
        case AnswerFault::Kind::LengthField:
            if (frame.size() < kFrameOverhead) return;
            // Only the announced length changes, not the number of bytes sent; a negative value
            // works too, 4 with -2 becoming 2.
            writeLe16(frame.data() + 3,
                      static_cast<std::uint16_t>(readLe16(frame.data() + 3) + fault.value));
            resealFrame(frame);
            return;
        case AnswerFault::Kind::Truncate:
            // Bytes come off the end without resealing, so the head still announces the full
            // length. A negative value removes nothing, and one beyond the frame size empties it.
            frame.resize(frame.size() -
                         std::min<std::size_t>(frame.size(), std::max(fault.value, 0)));
            return;
        case AnswerFault::Kind::Extend: {
            if (frame.size() < kFrameOverhead || fault.value <= 0) return;
            // Filler bytes 0xE0, 0xE1, ... so that a test can tell them from the payload.
            Bytes extra(static_cast<std::size_t>(fault.value));
            for (std::size_t i = 0; i < extra.size(); ++i)
                extra[i] = static_cast<std::uint8_t>(0xE0 + i);
            // The filler goes in front of the checksum and the length grows with it, so the longer
            // frame is consistent. An empty answer to 71 extended by 2 becomes 01 71 06 02 00 E0
            // E1 3B 02.
            frame.insert(frame.end() - 2, extra.begin(), extra.end());
            writeLe16(frame.data() + 3,
                      static_cast<std::uint16_t>(readLe16(frame.data() + 3) + extra.size()));
            resealFrame(frame);
            return;
        }
        case AnswerFault::Kind::Silence:
            frame.clear();
            return;
    }
}

std::vector<AnswerFault> takeAnswerFaults(std::vector<AnswerFault>& faults, std::uint8_t command) {
    std::vector<AnswerFault> hits;
    for (AnswerFault& fault : faults) {
        // A count of 0 is spent, a negative one never runs out, and command 0 matches any command.
        // Spent entries stay in the list.
        if (fault.times == 0 || (fault.command != 0 && fault.command != command)) continue;
        hits.push_back(fault);
        if (fault.times > 0) --fault.times;
    }
    return hits;
}

}  // namespace kelvra::sim::detail::app
