// Simulated Tessiv loggers on a virtual bus: each logger owns a pseudo-terminal (its COM port),
// a `usb` identity file and a TCP control channel for its bridge's latch pins, in the folder layout
// that the platform layer reads when $KELVRA_VBUS is set. The logger speaks the real bytes: the
// application firmware's command frames at the link speed, and after the latch entry sequence the
// serial bootloader on an echoing single-wire line.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/ports.h"

namespace kelvra::sim {

struct UsbIdentity {
    std::uint16_t vid = kLoggerVendorId;
    std::uint16_t pid = kLoggerProductId;
    std::optional<std::string> product =
        std::string("Vantrel USB-UART Controller");           // nullopt: reading fails
    std::optional<std::string> serial = std::string("0001");  // nullopt: reading fails
};

// Faults of the bootloader side. Every field defaults to "behave". The counters behind them
// (reset commands, data frames, received bytes) restart when the faults are set and at every
// bootloader entry; the latch write index restarts when the faults are set.
struct BootFaults {
    std::optional<std::uint8_t> readyByte = std::uint8_t{0x00};  // nullopt: no ready byte
    int ignoreSyncs = 0;      // the first n reset commands get no answer at all
    int refuseSyncs = 0;      // the next n reset commands get a well-formed NAK (0x15)
    int refuseFastSyncs = 0;  // the first n reset commands heard at 115200 Bd get a NAK
    std::optional<std::uint8_t> nakCommand{};  // this command code is answered with status 0x15
    std::optional<std::uint8_t> corruptStatusOf{};  // this command's status frame has a bad SUM
    std::optional<int> nakDataFrame{};  // 0-based index of data frames since entry: status 06 15
    std::optional<int> corruptDataStatus{};  // that data frame's status has a bad SUM
    std::optional<int> nakBlockEnd{};        // 0-based index of programmed blocks since entry: the
                                             // status after the block's last data frame is 0x15
    std::optional<std::size_t> silentAfterBytes{};  // after n received bytes: no echo, no answers
    bool verifyMismatch = false;                    // verify data never matches
    std::optional<int> failLatchWrite{};  // 0-based index of the latch write that answers ERR
};

// One fault applied to answers of the application firmware.
struct AnswerFault {
    enum class Kind {
        Status,        // status byte = value (checksum made consistent)
        OtherCommand,  // command byte = value
        BadChecksum,   // checksum off by one
        LengthField,   // length field += value (checksum made consistent)
        Truncate,      // drop the last `value` bytes
        Extend,        // append `value` extra bytes (length field and checksum consistent)
        Silence,       // no answer at all
    };
    std::uint8_t command = 0;  // which command's answer; 0 = every command
    Kind kind = Kind::Status;
    int value = 0;
    int times = -1;  // how many answers it hits; -1 = every one
};

// Faults of the recorded-data download (commands 0x21 / 0xF8).
struct DownloadFaults {
    std::optional<int> outOfSequenceBlock;  // this block index carries number index+1
    std::optional<int> oversizedHeadBlock;  // this block's head announces 1025 payload bytes
    std::optional<int> silentAtBlock;       // the answer stops before this block
    std::optional<int> shortPayloadBlock;   // this block has a payload of 1 byte
};

// Random faults of the line itself, in both directions and whatever the device is running: each
// byte is dropped, corrupted (one bit flipped), sent twice or held back for `delay`, each with its
// probability in parts per million, drawn from a generator seeded with `seed`. The transcript
// holds the host's bytes as the device heard them and the device's bytes as it sent them.
struct LineFaults {
    std::uint32_t seed = 1;
    std::uint32_t dropPpm = 0;
    std::uint32_t corruptPpm = 0;
    std::uint32_t duplicatePpm = 0;
    std::uint32_t delayPpm = 0;
    std::chrono::milliseconds delay{50};
};

enum class Mode { Application, Bootloader };

// One event on the logger's line or bridge. Bytes are recorded as their sender sent them;
// `garbled` says the other side received them corrupted (wrong speed). The bootloader's echo is
// the host's own signal and is not recorded. A latch write answered with ERR is not recorded.
struct TranscriptEntry {
    enum class Kind { HostToDevice, DeviceToHost, Latch };
    Kind kind;
    std::vector<std::uint8_t> bytes;   // HostToDevice / DeviceToHost
    std::uint32_t baud = 0;            // the client's line speed at that moment
    bool garbled = false;              // sent at a speed the device was not listening at
    std::uint16_t mask = 0, word = 0;  // Latch
    // When the first byte went on the wire (a paced logger: the modelled time, so that
    // at + wireTime(bytes.size(), baud) is when the last one arrived); when written for a latch.
    std::chrono::steady_clock::time_point at;
};

struct LoggerConfig {
    int com = 1;
    UsbIdentity usb;
    // The master of an existing pseudo-terminal to serve instead of a new one (an emulated tty
    // whose node is that terminal); -1: the logger makes its own. The logger keeps a duplicate,
    // so the caller still owns this descriptor, and the line hangs up only when both are closed.
    int terminal = -1;
    bool paced = false;  // bytes take their wire time; erase and block writes their device time
    // The logger's bytes reach the host's tty through a model of the USB bridge's receive FIFO
    // (paced at the line speed): a host that leaves the tty full loses bytes, as through a real
    // bridge, where a pseudo-terminal would only hold the logger back.
    bool bridgeFifo = false;
    std::uint32_t linkBaud = 500000;  // application firmware's line speed
    std::size_t flashSize = 512 * 1024;
    // Application firmware identity and state.
    std::uint32_t deviceId = 0x00C0FFEE;
    std::uint16_t modelCode = 0x0482;
    std::array<std::uint8_t, 8> name{{'T', 'E', 'S', 'S', 'I', 'V', '0', '1'}};
    std::size_t recordedBytes = 4096;  // bytes available for download
    std::uint16_t blockData = 1022;    // data bytes per download block
    std::array<std::uint8_t, 4> guardWord{{0xA5, 0x5A, 0x0F, 0xF0}};  // wire order
    int slaveCount = 2;  // slave units answering the roll call
    // Identity answer fields behind model code and device id (0x35; 0xF6 gives the same for the
    // slave unit with slaveDeviceId), and the status that refuses state changes while recording.
    std::uint16_t identityWord = 0x0213;                                  // offset 11
    std::array<std::uint8_t, 4> identityBytes{{0x01, 0x07, 0x5A, 0x03}};  // offsets 13 to 16
    std::uint32_t identityValue = 0x0001E240;                             // offset 17
    std::uint32_t slaveDeviceId = 0x00C0FF01;
    std::uint8_t busyStatus = 0x0F;  // 0x0F or 0x15
    // Called on the logger's thread when the application firmware takes the mode-in command,
    // before it answers: something that happens at that moment (a user's Ctrl-C).
    std::function<void()> onModeIn;
    // Torn firmware: after an erase the application is gone, and it runs (answers on the line)
    // again only once every block programmed since that erase was programmed whole and then
    // verified. Off: the application answers after any bootloader session (an idealised logger).
    bool tornFirmware = true;
    // The logger starts with a torn image (an erased flash left by an earlier, interrupted run):
    // only its bootloader answers until an update runs to the end.
    bool startTorn = false;
};

// A logger on the bus. Every accessor is safe from any thread while the logger runs; a logger
// taken off the bus by unplug() stays readable until the bus goes.
class Logger {
public:
    virtual ~Logger() = default;
    virtual int com() const = 0;
    virtual Mode mode() const = 0;
    virtual bool rewriteMode() const = 0;  // after mode-in (0x70) until mode-out (0x71)
    virtual std::vector<std::uint8_t> flash() const = 0;
    virtual std::vector<TranscriptEntry> transcript() const = 0;
    virtual void clearTranscript() = 0;
    virtual void setBootFaults(const BootFaults& faults) = 0;
    virtual void setAnswerFaults(std::vector<AnswerFault> faults) = 0;
    virtual void setDownloadFaults(const DownloadFaults& faults) = 0;
    virtual void setLineFaults(const LineFaults& faults) = 0;
    virtual void setRecording(bool on) = 0;  // a recording logger answers state changes 0x0F/NAK
    virtual bool recording() const = 0;
    virtual std::vector<std::uint8_t> settingsTable() const = 0;  // 608 bytes
    virtual std::vector<std::uint8_t> recordedData() const = 0;
    // The bytes the bootloader received, for exact-frame checks, are the transcript's
    // HostToDevice entries.
    virtual std::uint32_t deviceBaud() const = 0;  // speed the device listens at now
    virtual std::uint16_t latchPins() const = 0;   // the bridge's latch pins as last written
    // The flash holds a complete image: the application firmware can run.
    virtual bool firmwareIntact() const = 0;
};

class VirtualBus {
public:
    // dir empty: a fresh temporary folder in $TMPDIR (else /tmp), removed again by the
    // destructor. Throws std::runtime_error when no folder can be made.
    explicit VirtualBus(std::string dir = {});
    ~VirtualBus();
    VirtualBus(const VirtualBus&) = delete;
    VirtualBus& operator=(const VirtualBus&) = delete;

    const std::string& dir() const;
    // Sets KELVRA_VBUS to dir() for this process.
    void exportEnv() const;

    Logger& addLogger(const LoggerConfig& config);
    // A COM port whose line exists but where nothing answers (a foreign device).
    void addSilentPort(int com, const UsbIdentity& usb);
    // Takes a logger off the bus (its folder disappears; an open client sees a hang-up).
    void unplug(int com);
    // Plugs the logger last unplugged from `com` in again: the same identity and COM number, a
    // fresh line and bridge, its flash as the unplug left it (a half-programmed logger stays
    // half programmed, its application gone when the firmware is torn), the application firmware
    // started afresh. Throws when none was unplugged.
    Logger& replug(int com);
    Logger* logger(int com);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Wire time of `bytes` bytes at `baud` with the given framing (start + data + parity + stop).
std::chrono::microseconds wireTime(std::size_t bytes, std::uint32_t baud, int dataBits = 8,
                                   bool parity = false, int stopBits = 2);

// Documented device times of the paced bootloader: erasing the whole flash, and writing one
// 256-byte programming data frame (spent before that frame's status is sent). Bytes take their
// wire time on top (wireTime() with the line's framing; the bootloader answers in 8N2).
inline constexpr std::chrono::milliseconds kEraseTime{120};
inline constexpr std::chrono::milliseconds kBlockWriteTime{8};  // per 256-byte data frame
// From the latch write that completes the entry sequence to the ready byte (paced or not).
inline constexpr std::chrono::milliseconds kBootStartDelay{5};

}  // namespace kelvra::sim
