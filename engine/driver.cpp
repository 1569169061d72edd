// The update driver: arguments, firmware image, port and bridge identity, then the bootloader
// steps in their fixed order, each outcome a run-log line; the run log ends in the flight log.
#include "engine/driver.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "VxBrenloUpdate.h"
#include "common/ports.h"
#include "engine/bootloader.h"
#include "engine/flight_log.h"
#include "engine/hex.h"
#include "engine/messages.h"
#include "engine/run_state.h"
#include "platform/bridge.h"
#include "platform/system.h"

namespace kelvra::engine {
namespace {

inline constexpr std::size_t kPathLimit = 260;  // bytes of a path, without its terminator
inline constexpr int kMaxPort = kHighestCom;

int openResult(int r) {
    return r == kOpenBusy ? VXBRENLOUPDATE_PORT_BUSY : VXBRENLOUPDATE_PORT_FAILED;
}

// One run: the open port, the run log and the exits that every failure path shares.
class Run {
public:
    explicit Run(int port) : port_(port) {}
    ~Run() { closePort(); }

    SerialHandle& handle() { return handle_; }
    void log(std::string_view line) { log_.append(line); }
    void closePort() {
        if (handle_ != kInvalidHandle) CloseSerialPort(handle_);
        handle_ = kInvalidHandle;
    }
    // Logs the line, closes the port, writes the flight log and gives the result back.
    int fail(std::string_view line, int result) {
        closePort();
        log(line);
        WriteFlightLog(log_, port_);
        return result;
    }
    // A failed stage after programming mode was entered: leave it first, it needs the port.
    int failInMode(std::string_view line, int result) {
        SetProgrammingMode(handle_, ProgrammingMode::Leave);
        return fail(line, result);
    }
    int finish() {
        log(kLineUpdateOk);
        closePort();
        WriteFlightLog(log_, port_);
        return VXBRENLOUPDATE_OK;
    }

private:
    int port_;
    SerialHandle handle_ = kInvalidHandle;
    std::string log_;
};

bool endsWith(const std::string& s, std::string_view three) {
    if (s.size() < 3) return false;
    for (std::size_t i = 0; i < 3; ++i) {
        char c = s[s.size() - 3 + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != three[i]) return false;
    }
    return true;
}

// A cancel asked for before the erase ends the run before the stage it would start, the way a
// failure of that stage would (programming mode is left once entered), so the logger keeps its
// firmware; the line names the step that did not run. From the erase on, the programming and
// verify steps see the cancel as they always did.
std::string CancelLine(Stage next) {
    static constexpr std::string_view kSteps[] = {"",
                                                  "Programming_Mode",
                                                  "Reset_Synchro",
                                                  "Change_BaudRate",
                                                  "Reset_Synchro",
                                                  "Silicon_Signature",
                                                  "Erace_Flash"};
    return "Cancel(Before " + std::string(kSteps[next]) + ")\r\n";
}

// One bootloader stage of a run: what it runs, its line on success and its table of failure
// lines, the result a failure gives, and what is particular to it.
struct BootStage {
    struct Flags {
        bool reopenFast = false;        // the port is opened again at the new rate afterwards
        bool reenterOnFailure = false;  // a failure runs the entry sequence, not the leave
        bool onlyWithVerify = false;
    };
    Stage stage;
    MessageTable table;
    std::string_view okLine;  // empty: the run's own last line follows
    int failure;
    std::function<int()> run;  // 0, or the step's code
    Flags flags{};
};

// The bridge's product string and serial number against the caller's: 0, or the run's result.
int CheckBridge(Run& run, const char* productString, const char* serialNumber) {
    std::string product, serial;
    if (platform::bridgeProductString(run.handle(), product) != 0) {
        return run.fail(kLineProductError, VXBRENLOUPDATE_NO_PRODUCT_STRING);
    }
    if (platform::bridgeSerialNumber(run.handle(), serial) != 0) {
        return run.fail(kLineSerialError, VXBRENLOUPDATE_NO_SERIAL_NUMBER);
    }
    // The bridge's strings as a zero-terminated buffer would hold them.
    product.resize(std::strlen(product.c_str()));
    serial.resize(std::strlen(serial.c_str()));
    if (product != productString || serial != serialNumber) {
        return run.fail(kLineInvalidDevice, VXBRENLOUPDATE_WRONG_DEVICE);
    }
    return VXBRENLOUPDATE_OK;
}

// The bootloader stages in their fixed order on the open port: 0, or the run's result. A failed
// stage logs its table's line for the step code and ends the run; from programming mode on, it
// leaves the mode first.
int RunBootStages(Run& run, int port, const FirmwareImage& image, int capacityKiB, int verify,
                  RunState& state) {
    int blocks = 0;
    const BootStage stages[] = {
        {kStageEnterMode, MessageTable::EnterMode, kLineModeOk, VXBRENLOUPDATE_ENTER_MODE_FAILED,
         [&] { return SetProgrammingMode(run.handle(), ProgrammingMode::Enter); }},
        {kStageSync9600, MessageTable::Sync, kLineSyncOk, VXBRENLOUPDATE_SYNC_FAILED,
         [&] { return ResetSynchro(run.handle(), 0); }},
        {kStageBaudChange,
         MessageTable::BaudChange,
         kLineBaudOk,
         VXBRENLOUPDATE_BAUD_CHANGE_FAILED,
         [&] { return ChangeBaudRate(run.handle(), kBaudFast); },
         {.reopenFast = true}},
        {kStageSync115200,
         MessageTable::Sync,
         kLineSyncOk,
         VXBRENLOUPDATE_SYNC_FAILED,
         [&] { return ResetSynchro(run.handle(), 1); },
         {.reenterOnFailure = true}},
        {kStageSignature, MessageTable::Signature, kLineSignatureOk,
         VXBRENLOUPDATE_SIGNATURE_FAILED, [&] { return ReadSiliconSignature(run.handle()); }},
        {kStageErase, MessageTable::Erase, kLineEraseOk, VXBRENLOUPDATE_ERASE_FAILED,
         [&] { return EraseFlash(run.handle()); }},
        {kStageProgram, MessageTable::Program, kLineProgramOk, VXBRENLOUPDATE_PROGRAM_FAILED,
         [&] {
             blocks = ProgramFlash(run.handle(), image, capacityKiB);
             return blocks < 0 ? blocks : 0;
         }},
        {kStageVerify,
         MessageTable::Verify,
         kLineVerifyOk,
         VXBRENLOUPDATE_VERIFY_FAILED,
         [&] { return VerifyFlash(run.handle(), image, blocks); },
         {.onlyWithVerify = true}},
        {kStageLeaveMode,
         MessageTable::LeaveMode,
         {},
         VXBRENLOUPDATE_LEAVE_MODE_FAILED,
         [&] { return SetProgrammingMode(run.handle(), ProgrammingMode::Leave); }},
    };
    for (const BootStage& s : stages) {
        if (s.flags.onlyWithVerify && verify == 0) continue;
        state.stage = s.stage;
        // Programming mode is entered by the first stage and left by the last.
        const bool inMode = s.stage != kStageEnterMode && s.stage != kStageLeaveMode;
        if (s.stage <= kStageErase && state.cancelRequested) {
            return inMode ? run.failInMode(CancelLine(s.stage), VXBRENLOUPDATE_PROGRAM_FAILED)
                          : run.fail(CancelLine(s.stage), VXBRENLOUPDATE_PROGRAM_FAILED);
        }
        if (const int r = s.run(); r != 0) {
            const std::string_view line = StepMessage(s.table, r);
            if (!s.flags.reenterOnFailure) {
                return inMode ? run.failInMode(line, s.failure) : run.fail(line, s.failure);
            }
            // The logger stays where a new synchronisation can start: the entry sequence again.
            SetProgrammingMode(run.handle(), ProgrammingMode::Enter);
            return run.fail(line, s.failure);
        }
        run.log(s.okLine);
        if (s.flags.reopenFast) {
            run.closePort();
            run.log(kLineComClose9600);
            platform::sleepMs(ms(kReopenPause));
            const int r = OpenSerialPort(port, kQueueSize, kQueueSize, kBaudFast, run.handle());
            if (r != kOpenOk) return run.fail({}, openResult(r));
            run.log(kLinePortOpen115200);
            platform::sleepMs(ms(kReopenPause));
        }
    }
    return VXBRENLOUPDATE_OK;
}

}  // namespace

int Update(const char* firmwarePath, int portArg, const char* productString,
           const char* serialNumber, int capacityKiB, int verify) {
    RunState& state = AcquireRunState();
    state.stage = kStageAccepted;
    state.cancelRequested = 0;

    if (!firmwarePath || !productString || !serialNumber) return VXBRENLOUPDATE_BAD_ARGUMENT;
    if (!*firmwarePath || !*productString || !*serialNumber) return VXBRENLOUPDATE_BAD_ARGUMENT;
    const int port = ComNumber(portArg);
    if (port > kMaxPort) return VXBRENLOUPDATE_BAD_ARGUMENT;
    // Never read past the caller's terminator, and refuse what does not fit the path block.
    const std::size_t pathLength = strnlen(firmwarePath, kPathLimit + 1);
    if (pathLength > kPathLimit) return VXBRENLOUPDATE_BAD_ARGUMENT;
    const std::string path(firmwarePath, pathLength);

    // The image is read once, here, before the logger is touched: programming and verify then
    // judge the same bytes, and a file that cannot be flashed never costs the logger its
    // firmware (stage 0 covers the firmware file).
    Run run(port);
    FirmwareImage image;
    if (endsWith(path, "hex")) {
        std::vector<std::uint8_t> bytes;
        const int r = ConvertHexToBin(path.c_str(), &bytes);
        if (r < 0) {
            char line[64];
            std::snprintf(line, sizeof line, kLineHexConvertFormat.data(), r);
            return run.fail(line, VXBRENLOUPDATE_CONVERT_FAILED);
        }
        image = ImageOf(std::move(bytes));
    } else if (endsWith(path, "bin")) {
        const int r = LoadImage(path, image);
        if (r != 0)
            return run.fail(StepMessage(MessageTable::Program, r), VXBRENLOUPDATE_PROGRAM_FAILED);
    } else {
        return VXBRENLOUPDATE_BAD_FILE_TYPE;
    }
    // An empty image would erase the logger and program nothing; one above the capacity would
    // be refused only after the erase.
    if (image.blocks() == 0 || CheckImageSize(image, capacityKiB) != 0) {
        return run.fail(StepMessage(MessageTable::Program, program_code::kTooBig),
                        VXBRENLOUPDATE_PROGRAM_FAILED);
    }

    int r = OpenSerialPort(port, kQueueSize, kQueueSize, kBaudInitial, run.handle());
    if (r != kOpenOk) return openResult(r);  // nothing logged, no flight log
    run.log(kLinePortOpen9600);

    r = CheckBridge(run, productString, serialNumber);
    if (r != VXBRENLOUPDATE_OK) return r;

    r = RunBootStages(run, port, image, capacityKiB, verify, state);
    if (r != VXBRENLOUPDATE_OK) return r;
    state.stage = kStageDone;
    return run.finish();
}

int Reset(int port, unsigned char pinMask, unsigned char level) {
    if (pinMask != 1 && pinMask != 2 && pinMask != 4 && pinMask != 8)
        return VXBRENLOUPDATE_BAD_ARGUMENT;
    SerialHandle handle = kInvalidHandle;
    const int r = OpenSerialPort(port, kQueueSize, kQueueSize, kBaudInitial, handle);
    if (r != kOpenOk) return openResult(r);
    int result = VXBRENLOUPDATE_OK;
    {
        LatchSequence latch(handle);
        // The level sits at the pin's own bit, so every one of the four pins can be pulsed.
        const std::uint16_t on = pinMask;
        const std::uint16_t first = level ? on : 0;
        const std::uint16_t second = level ? 0 : on;
        if (!latch.reachable() || !latch.write(pinMask, first)) {
            result = VXBRENLOUPDATE_BRIDGE_UNREACHABLE;
        } else {
            platform::sleepMs(ms(kResetPulsePause));
            if (!latch.write(pinMask, second)) result = VXBRENLOUPDATE_SECOND_LATCH_FAILED;
        }
    }
    CloseSerialPort(handle);
    if (result == VXBRENLOUPDATE_OK) platform::sleepMs(ms(kResetPulsePause));
    return result;
}

}  // namespace kelvra::engine
