// The device adapter of the Tessiv logger: port discovery, the mode switch and the engine run,
// the window title from the version file, and the clock offer after a successful update.
#include "app/flashmere.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>
#include <vector>

#include "KelvraUpdate.h"
#include "platform/hostos/paths.h"
#include "platform/system.h"
#include "VxBrenloUpdate.h"
#include "VxKelvraCom.h"
#include "app/catalogue.h"
#include "app/firmware_hex.h"
#include "app/port_report.h"
#include "app/rewrite_mode.h"
#include "app/working_copy.h"

namespace kelvra::app {
namespace {

// The mode switch's answers that end the run before the engine: the logger refused
// (KELVRAUPDATE_NAK) or is busy (KELVRAUPDATE_BUSY_STATUS, e.g. while recording). No answer at all
// (KELVRAUPDATE_NO_ANSWER) means it already is in rewrite mode and the run goes on. What the
// firmware check finds is told with the engine's codes for the same findings (it would find the
// same, and the same codes keep the failure box's numbers what they always were).

// The last three letters of a file name in lower case ("hex" or "bin" name a kind).
std::string kindOf(const std::filesystem::path& file) {
    const auto name = file.filename().native();
    std::string last;
    if (name.size() < 3) return last;
    for (std::size_t i = name.size() - 3; i < name.size(); ++i) {
        const auto c = static_cast<unsigned long>(name[i]);
        last.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a')
                       : c < 0x80           ? static_cast<char>(c)
                                            : '?');
    }
    return last;
}

// The state of one flight log file, to tell whether a run wrote it.
struct FileMark {
    bool exists = false;
    std::filesystem::file_time_type time{};
    std::uintmax_t size = 0;
    bool operator==(const FileMark&) const = default;
};

FileMark markOf(const std::filesystem::path& file) {
    std::error_code ec;
    FileMark m;
    m.time = std::filesystem::last_write_time(file, ec);
    if (ec) return {};
    m.size = std::filesystem::file_size(file, ec);
    m.exists = !ec;
    return m;
}

// Where the engine writes a port's flight log: beside the program, or the user's state folder.
std::vector<std::filesystem::path> flightLogPlaces(int port) {
    const std::string name = "FlightMsg_" + std::to_string(ComNumber(port)) + ".txt";
    std::vector<std::filesystem::path> places;
    const std::string program = platform::hostProgramDir();
    if (!program.empty() && !platform::isSystemFolder(program))
        places.push_back(hostos::systemPath(program) / name);
    const std::string state = platform::userStateDir();
    if (!state.empty()) places.push_back(hostos::systemPath(state) / name);
    return places;
}

}  // namespace

const char* RunStepName(RunStep step) {
    switch (step) {
        case RunStep::FirmwareCheck:
            return "firmware_check";
        case RunStep::NoLogger:
            return "no_logger";
        case RunStep::SeveralLoggers:
            return "several_loggers";
        case RunStep::Cancel:
            return "cancel";
        case RunStep::ModeSwitch:
            return "mode_switch";
        case RunStep::Engine:
            return "engine";
        case RunStep::None:
            break;
    }
    return "none";
}

RunOutcome::Blocked FindBlockedLogger(int chosenPort, std::string& node) {
    RunOutcome::Blocked blocked = RunOutcome::Blocked::None;
    ForEachLoggerPort([&](int port) {
        if (chosenPort > 0 && port != chosenPort) return false;
        const PortReport report = AskPort(port);
        if (report.line == PortReport::Line::Held) {
            blocked = RunOutcome::Blocked::Busy;
        } else if (report.line == PortReport::Line::NoAccess) {
            node = report.device;
            blocked = RunOutcome::Blocked::NoPortAccess;
        }
        return blocked != RunOutcome::Blocked::None;
    });
    return blocked;
}

namespace {

int blockedText(RunOutcome::Blocked blocked) {
    switch (blocked) {
        case RunOutcome::Blocked::Busy:
            return kPortBusyText;
        case RunOutcome::Blocked::NoPortAccess:
            return kNoPortAccessText;
        case RunOutcome::Blocked::NoLatchAccess:
            return kNoLatchAccessText;
        case RunOutcome::Blocked::None:
            break;
    }
    return kNoLoggerText;
}

std::filesystem::path fsPath(const Text& text) { return std::filesystem::path(text); }

// Whether the last record of a HEX text is the end-of-file record (type 01). Records are read as
// the conversion reads them: a line each, its CR of a CR LF ending dropped, and only lines that
// start with ':' count, so blank lines and comments after the end-of-file record change nothing.
// A copy cut off on a line boundary (a full stick, an aborted transfer) converts without error
// but lacks the end of its image; its last record is then a data or address record.
bool EndsWithEndOfFileRecord(std::string_view text) {
    constexpr std::size_t kTypeAt = 7;  // ':' count(2) address(4), then the type's two digits
    std::string_view last;
    while (!text.empty()) {
        const std::size_t eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty() && line.front() == ':') last = line;
        if (eol == std::string_view::npos) break;
        text.remove_prefix(eol + 1);
    }
    return last.size() >= kTypeAt + 2 && last[kTypeAt] == '0' && last[kTypeAt + 1] == '1';
}

}  // namespace

// --- The base: defaults and the two shared boxes ---

bool RunOutcome::FlashLeftErased() const {
    if (step != RunStep::Engine || code == 0) return false;
    switch (engineStage) {
        case VXBRENLOUPDATE_STAGE_ERASE:
            return !cancelled;  // a cancel is taken before the erase command, never during it
        case VXBRENLOUPDATE_STAGE_PROGRAM:
        case VXBRENLOUPDATE_STAGE_VERIFY:
            return true;
        default:
            return false;
    }
}

bool RunOutcome::ModeSwitchGotNoAnswer() const { return modeSwitchCode == KELVRAUPDATE_NO_ANSWER; }

bool RunOutcome::FirmwareMayBeIncomplete() const {
    if (Succeeded()) return false;
    if (ProgrammedUnverified() || FlashLeftErased()) return true;
    // Programmed and verified whole: only leaving programming mode was left to do.
    if (step == RunStep::Engine && (engineStage == VXBRENLOUPDATE_STAGE_LEAVE_MODE ||
                                    engineStage == VXBRENLOUPDATE_STAGE_DONE))
        return false;
    return (step == RunStep::Engine || step == RunStep::Cancel) && ModeSwitchGotNoAnswer();
}

void CFlashmere::SetOwner(WindowHandle) {}
void CFlashmere::OfferClockSet() {}
void CFlashmere::DeleteFirmwareFiles() {}
Text CFlashmere::GetTitle() { return {}; }
int CFlashmere::Reserved(int) { return 0; }
void CFlashmere::GetStatus(int*, int*) {}
int CFlashmere::RunUpdate(int) { return 0; }
int CFlashmere::CheckConnection(unsigned short*) { return 0; }

Answer CFlashmere::Show(const Text& text, Buttons buttons, Icon icon) {
    return m_host.MessageBox(m_hOwner, text, GetTitle(), buttons, icon);
}

Text CFlashmere::ShowFailure(int code) {
    const Text text = formatInt(LoadText(kFailureText), code);
    Show(text, Buttons::Ok, Icon::None);
    return text;
}

Answer CFlashmere::ConfirmClose() {
    const Answer answer = Show(LoadModelText(kCloseQuestionText), Buttons::YesNo, Icon::None);
    if (answer != Answer::Yes) return answer;
    Show(LoadModelText(kUpdateAgainText), Buttons::Ok, Icon::None);
    return Answer::Yes;
}

// --- The Tessiv logger ---

CFlashmere_Kelvra::CFlashmere_Kelvra(Host& host) : CFlashmere(host) { m_nPort = 0; }

void CFlashmere_Kelvra::SetOwner(WindowHandle owner) { m_hOwner = owner; }

Text CFlashmere_Kelvra::ProgramFolder() const { return ProgramFolderOf(m_host.ProgramPath()); }

Text CFlashmere_Kelvra::FilePath(std::u16string_view name) const {
    return JoinPath(ProgramFolder(), name);
}

std::filesystem::path CFlashmere_Kelvra::FirmwareFile() const {
    return m_firmwareFile.empty() ? fsPath(FilePath(kFirmwareFile)) : m_firmwareFile;
}

Text CFlashmere_Kelvra::GetTitle() {
    const std::filesystem::path path = fsPath(FilePath(kVersionFile));
    // Only a file is read: a folder of that name opens on some systems but reads nothing, and a
    // pipe would hold the program before its window, waiting for a writer. Either is unreadable.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return {};
    std::ifstream file(path, std::ios::binary);
    if (!file) return {};
    // A version file is a few lines; a huge one is read only as far as a sane size.
    constexpr std::size_t kMaxVersionFile = 1 << 20;
    std::string contents;
    contents.resize(kMaxVersionFile);
    file.read(contents.data(), static_cast<std::streamsize>(contents.size()));
    contents.resize(static_cast<std::size_t>(file.gcount()));
    Text title = LoadModelText(kTitleText);
    title += u'(';
    title += VersionFromFile(contents);
    title += u')';
    return title;
}

void CFlashmere_Kelvra::GetStatus(int* stage, int* progress) {
    VxBrenloUpdate_GetStatus(stage, progress);
}

int CFlashmere_Kelvra::CheckConnection(unsigned short* table) {
    table[0] = 0;
    table[1] = 0;
    if (m_portDiscovered && m_chosenPort < kPortTableSize) {
        std::fill(table, table + kPortTableSize, static_cast<unsigned short>(0));
        table[m_chosenPort] = 1;
        return AcceptPort(m_chosenPort);
    }
    const int found = VxBrenloUpdate_ComTable_PID(kProductId, table);
    if (m_chosenPort > 0 && found > 0) {
        const bool listed = m_chosenPort < kPortTableSize && table[m_chosenPort] != 0;
        for (int port = 0; port < kPortTableSize; ++port)
            if (port != m_chosenPort) table[port] = 0;
        if (listed) return AcceptPort(m_chosenPort);
        m_outcome.blocked = FindBlockedLogger(m_chosenPort, m_outcome.node);
        return RefuseConnection(found);
    }
    if (found <= 0) {
        m_outcome.blocked = FindBlockedLogger(m_chosenPort, m_outcome.node);
        return RefuseConnection(found);
    }
    if (found > 1) {
        m_outcome.step = RunStep::SeveralLoggers;
        m_outcome.code = found;
        Show(LoadModelText(kSeveralLoggersText), Buttons::Ok, Icon::Information);
        return 0;
    }
    for (int port = 1; port < kPortTableSize; ++port)
        if (table[port] != 0) return AcceptPort(port);
    return 1;
}

int CFlashmere_Kelvra::AcceptPort(int port) {
    // The mode switch writes the latch through the bridge's USB device: a user who may open the
    // port but not that device would leave the logger in rewrite mode with no way on.
    const PortReport report = AskPort(port, {.line = false, .latch = true});
    m_outcome.node = report.latchNode;
    if (report.latch != PortReport::Latch::NoAccess) return 1;
    m_outcome.port = port;
    m_outcome.blocked = RunOutcome::Blocked::NoLatchAccess;
    return RefuseConnection(0);
}

int CFlashmere_Kelvra::RefuseConnection(int code) {
    m_outcome.step = RunStep::NoLogger;
    m_outcome.code = code;
    if (m_outcome.port == 0) m_outcome.port = m_chosenPort;
    m_outcome.busy = m_outcome.blocked == RunOutcome::Blocked::Busy;
    // A resource bundle made for the plain catalogue has no text of its own for these.
    Text text = LoadModelText(blockedText(m_outcome.blocked));
    if (text.empty()) text = LoadModelText(kNoLoggerText);
    Show(text, Buttons::Ok, Icon::Information);
    return 0;
}

void CFlashmere_Kelvra::Cancel() {
    // The engine clears its cancel flag when a run starts, so a cancel is passed on only while
    // the engine runs; before that the core itself keeps the engine from starting.
    if (m_engineRunning && !m_cancelAsked) VxBrenloUpdate_Cancel();
    m_cancelAsked = true;
}

bool CFlashmere_Kelvra::CheckFirmware(const WorkingCopy& copy) {
    const auto refuse = [&](int code, std::string detail) {
        m_outcome.step = RunStep::FirmwareCheck;
        m_outcome.code = code;
        m_outcome.detail = std::move(detail);
        return false;
    };
    const std::string kind = kindOf(FirmwareFile());
    if (kind != "hex" && kind != "bin")
        return refuse(VXBRENLOUPDATE_BAD_FILE_TYPE,
                      "the firmware file's name ends in neither .hex nor .bin");
    if (copy.File().empty())
        return refuse(kind == "hex" ? VXBRENLOUPDATE_CONVERT_FAILED : VXBRENLOUPDATE_PROGRAM_FAILED,
                      copy.Error());
    std::size_t imageBytes = copy.Bytes().size();
    if (kind == "hex") {
        const HexConversion image = ConvertHexText(copy.Bytes());
        if (image.noData)
            return refuse(VXBRENLOUPDATE_CONVERT_FAILED, "the HEX file holds no data");
        if (!image.Converted())
            return refuse(
                VXBRENLOUPDATE_CONVERT_FAILED,
                "the HEX file cannot be converted (error " + std::to_string(image.result) + ")");
        if (!EndsWithEndOfFileRecord(copy.Bytes()))
            return refuse(VXBRENLOUPDATE_CONVERT_FAILED,
                          "the firmware file is incomplete (no end-of-file record)");
        imageBytes = image.end;
    }
    constexpr std::size_t kBlock = 2048;
    const std::size_t blocks = (imageBytes + kBlock - 1) / kBlock;
    if (blocks == 0) return refuse(VXBRENLOUPDATE_PROGRAM_FAILED, "the firmware image is empty");
    if (blocks > static_cast<std::size_t>(kCapacityKiB / 2))
        return refuse(VXBRENLOUPDATE_PROGRAM_FAILED,
                      "the firmware image (" + std::to_string(imageBytes) +
                          " bytes) is larger than the logger's " + std::to_string(kCapacityKiB) +
                          " KiB of flash");
    return true;
}

int CFlashmere_Kelvra::RunUpdate(int port) {
    m_nPort = ComNumber(port);
    m_outcome.port = m_nPort;
    const auto end = [&](RunStep step, int code) {
        m_outcome.step = step;
        m_outcome.code = code;
        return code;
    };
    // The engine works on a private copy: it writes its image beside the file it is given, and
    // the program's folder is not ours to write (an installed one is read-only for users).
    // The copy is checked as the engine would check it, before the logger is switched into
    // rewrite mode: a firmware the engine refuses must not leave the logger in its bootloader.
    WorkingCopy copy;
    copy.Make(FirmwareFile());
    if (!CheckFirmware(copy)) return m_outcome.code;

    // The engine takes at most 260 bytes of path (the copy's is short, but a temporary folder
    // can be deep).
    std::array<char, kPathBufferSize> path{};
    const std::string libraryPath = m_host.ToLibraryText(Text(copy.File().u16string()));
    const bool pathFits = !libraryPath.empty() && libraryPath.size() < path.size() &&
                          libraryPath.find('\0') == std::string::npos;
    if (!pathFits) {
        m_outcome.detail = "the private working folder's path is too long for the engine";
        return end(RunStep::FirmwareCheck, VXBRENLOUPDATE_BAD_ARGUMENT);
    }
    std::memcpy(path.data(), libraryPath.data(), libraryPath.size());

    if (m_cancelAsked) {
        m_outcome.cancelled = true;
        return end(RunStep::Cancel, kCancelledCode);
    }
    int result = SwitchToRewriteMode(port);
    m_outcome.modeSwitchCode = result;
    if (result != 0 && result != KELVRAUPDATE_NO_ANSWER) {
        if (result == KELVRAUPDATE_BUSY_STATUS || result == KELVRAUPDATE_NAK)
            Show(LoadModelText(kBusyText), Buttons::Ok, Icon::None);
        return end(RunStep::ModeSwitch, result);
    }
    // A cancel during the mode switch: the engine never starts.
    if (m_cancelAsked) {
        m_outcome.cancelled = true;
        return end(RunStep::Cancel, kCancelledCode);
    }

    std::vector<FileMark> before;
    const auto places = flightLogPlaces(port);
    for (const auto& place : places) before.push_back(markOf(place));
    m_engineRunning = true;
    m_outcome.verifySkipped = m_verify == 0;
    result =
        VxBrenloUpdate(path.data(), port, kProductString, kSerialNumber, kCapacityKiB, m_verify);
    m_engineRunning = false;
    for (std::size_t i = 0; i < places.size(); ++i) {
        const FileMark after = markOf(places[i]);
        if (after.exists && !(after == before[i])) m_outcome.flightLog = places[i];
    }
    m_outcome.cancelled = m_cancelAsked && result != 0;
    VxBrenloUpdate_GetStatus(&m_outcome.engineStage, nullptr);
    return end(RunStep::Engine, result);
}

void CFlashmere_Kelvra::OfferClockSet() {
    if (Show(LoadModelText(kClockQuestionText), Buttons::YesNo, Icon::Information) != Answer::Yes) {
        m_outcome.clock = ClockResult::Declined;
        return;
    }
    m_outcome.clock = ClockResult::Failed;
    unsigned int deviceId = 0;
    for (int attempt = 0; attempt < kClockAttempts; ++attempt) {
        unsigned short modelCode = 0;
        // Its result is not looked at: a failed query leaves the id of before, and the clock
        // command then fails and is tried again.
        VxKelvraCom_GetConctDevice(ComNumber(m_nPort), &deviceId, &modelCode);
        const LocalClock now = m_host.Now();
        const std::string text = ClockText(now);
        std::array<char, 17> clockText{};
        std::memcpy(clockText.data(), text.data(), std::min(text.size(), clockText.size() - 1));
        m_outcome.clockCode = VxKelvraCom_SetTime(deviceId, clockText.data(), now.utcOffsetSeconds,
                                                  now.daylightOffsetSeconds);
        if (m_outcome.clockCode == 0) {
            m_outcome.clock = ClockResult::Set;
            return;
        }
        m_host.Pause(kClockRetryPause);
    }
}

void CFlashmere_Kelvra::DeleteFirmwareFiles() {
    std::error_code ec;
    std::filesystem::remove(fsPath(FilePath(kFirmwareFile)), ec);
    std::filesystem::remove(fsPath(FilePath(kSecondImageFile)), ec);
}

}  // namespace kelvra::app
