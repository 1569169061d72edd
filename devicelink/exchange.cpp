// The exchange with the logger over the link library: open with busy retries, send one request
// frame, read the answer, close. Every handle an open gave is closed exactly once, on every path.
#include "devicelink/exchange.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "VxBrenloUsbSerialEx.h"
#include "devicelink/link_ops.h"
#include "devicelink/trace.h"
#include "platform/system.h"
#include "usbserial/codes.h"

namespace kelvra::link {

namespace {

constexpr int kFlushReceive = 1;
constexpr int kFlushTransmit = 0;

// Set only around the link library's open, so two threads of this library never open at once.
constinit std::atomic<bool> g_openInProgress{false};

// Send, pause, read: the part of an exchange shared by both forms. 0 or kSendFailed.
int SendAndRead(std::uint32_t handle, const Exchange& exchange, std::span<std::uint8_t> answer,
                std::size_t& received) {
    received = 0;
    if (exchange.payload.size() > kMaxPayload) {
        return kSendFailed;
    }
    const int sent =
        SendCommand(handle, exchange.command, exchange.subCode, exchange.payload.data(),
                    static_cast<std::uint16_t>(exchange.payload.size()), exchange.wakeUp,
                    exchange.wakeUpPauseMs);
    if (sent < 0) {
        return kSendFailed;
    }
    PauseOpen(exchange.pauseMs);
    std::fill(answer.begin(), answer.end(), std::uint8_t{0});
    const std::size_t wanted = std::min(exchange.answerLength, answer.size());
    received = ReadBytes(handle, exchange.limitMs, answer.data(), wanted, exchange.stepMs);
    return 0;
}

}  // namespace

int OpenCommPort(int port, std::uint32_t& handle) {
    int busyAttempts = 0;
    for (;;) {
        platform::pumpMessages();
        platform::sleepMs(ms(kOpenPassPause));
        if (g_openInProgress.exchange(true)) {
            continue;  // another thread is inside the open: no attempt spent
        }
        unsigned int opened = 0;
        const int result = Link().open(port, kRxQueue, kTxQueue, kLinkBaud, &opened);
        g_openInProgress.store(false);
        if (result == VXBRENLOUSBSERIALEX_BUSY) {
            if (++busyAttempts < kOpenAttempts) {
                continue;
            }
            return kPortBusy;
        }
        if (result == VXBRENLOUSBSERIALEX_NO_PORT) {
            return kPortNotPresent;
        }
        if (result == 0) {
            handle = opened;
        }
        return result;
    }
}

int SendCommand(std::uint32_t handle, std::uint8_t command, std::uint8_t subCode,
                const std::uint8_t* payload, std::uint16_t payloadLength, bool wakeUp,
                std::uint32_t wakeUpPauseMs) {
    if (payloadLength > kMaxPayload) {
        return kSendFailed;  // a payload beyond the frame buffer is never sent
    }
    // Without a payload pointer the payload bytes stay zero; the length field still counts them.
    static constexpr std::array<std::uint8_t, kFrameBuffer> kZeros{};
    std::array<std::uint8_t, kFrameBuffer> frame{};
    const std::size_t length =
        BuildFrame(command, subCode,
                   std::span(payload != nullptr ? payload : kZeros.data(), payloadLength), frame);
    if (wakeUp) {
        const std::uint8_t wake = kWakeUpByte;
        WriteBytes(handle, &wake, 1);
        platform::sleepMs(wakeUpPauseMs);
    }
    if (Link().flush(handle, kFlushReceive) != usbserial::kFlushDone ||
        Link().flush(handle, kFlushTransmit) != usbserial::kFlushDone) {
        return kSendFailed;
    }
    char line[32];
    const int lineLength = std::snprintf(line, sizeof line, "** [%02x]Command Send **", command);
    TraceMessage(line, static_cast<std::size_t>(lineLength));
    TraceDump(frame.data(), length);

    const int written = WriteBytes(handle, frame.data(), length);
    if (written == VXBRENLOUSBSERIALEX_WRITE_FAILED) {
        return kSendFailed;
    }
    // A frame cut short never reaches the logger whole: that is a failed send, not a success.
    if (written >= 0 && static_cast<std::size_t>(written) != length) {
        return kSendFailed;
    }
    return written;
}

int StandardExchange(int port, const Exchange& exchange, std::span<std::uint8_t> answer,
                     std::size_t& received) {
    received = 0;
    std::uint32_t handle = 0;
    const int opened = OpenCommPort(port, handle);
    if (opened < 0) {
        return opened;
    }
    if (SendAndRead(handle, exchange, answer, received) != 0) {
        ClosePort(handle);
        return kSendFailed;
    }
    ClosePort(handle);
    TraceDump(answer.data(), received);
    return CheckAnswer(answer.first(received), exchange.answerLength, exchange.command,
                       exchange.countCheck);
}

int ExchangeOnOpenPort(std::uint32_t handle, const Exchange& exchange,
                       std::span<std::uint8_t> answer, std::size_t& received) {
    if (SendAndRead(handle, exchange, answer, received) != 0) {
        return kSendFailed;
    }
    TraceDump(answer.data(), received);
    return CheckAnswer(answer.first(received), exchange.answerLength, exchange.command,
                       exchange.countCheck);
}

}  // namespace kelvra::link
