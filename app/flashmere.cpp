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
#include <system_error>

#include "KelvraUpdate.h"
#include "VxBrenloUpdate.h"
#include "VxKelvraCom.h"
#include "app/catalogue.h"
#include "app/working_copy.h"

namespace kelvra::app {
namespace {

// Catalogue numbers the adapter shows.
constexpr int kTitleText = 500;
constexpr int kNoLoggerText = 1000;
constexpr int kSeveralLoggersText = 1001;
constexpr int kFailureText = 1003;
constexpr int kCloseQuestionText = 1005;
constexpr int kUpdateAgainText = 1006;
constexpr int kClockQuestionText = 1007;
constexpr int kBusyText = 1010;

// Mode switch answers: the logger refused (-8, a NAK) or is busy (-15, e.g. while recording),
// or it did not answer at all (then it already is in rewrite mode and the run goes on).
constexpr int kModeSwitchRefused = -8;
constexpr int kModeSwitchBusy = -15;
constexpr int kModeSwitchSilent = -14;
// A firmware path the engine cannot take.
constexpr int kBadPath = -1;
// A firmware file that cannot be read or copied: the engine's code for a firmware it cannot
// convert.
constexpr int kBadFirmware = -3;

std::filesystem::path fsPath(const Text& text) { return std::filesystem::path(text); }

}  // namespace

// --- The base: defaults and the two shared boxes ---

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
    std::ifstream file(fsPath(FilePath(kVersionFile)), std::ios::binary);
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
    constexpr int kTableSize = 256;
    if (m_portDiscovered && m_chosenPort < kTableSize) {
        std::fill(table, table + kTableSize, static_cast<unsigned short>(0));
        table[m_chosenPort] = 1;
        return 1;
    }
    const int found = VxBrenloUpdate_ComTable_PID(kProductId, table);
    if (m_chosenPort > 0 && found > 0) {
        const bool listed = m_chosenPort < kTableSize && table[m_chosenPort] != 0;
        for (int port = 0; port < kTableSize; ++port)
            if (port != m_chosenPort) table[port] = 0;
        if (listed) return 1;
        Show(LoadModelText(kNoLoggerText), Buttons::Ok, Icon::Information);
        return 0;
    }
    if (found <= 0) {
        Show(LoadModelText(kNoLoggerText), Buttons::Ok, Icon::Information);
        return 0;
    }
    if (found > 1) {
        Show(LoadModelText(kSeveralLoggersText), Buttons::Ok, Icon::Information);
        return 0;
    }
    return 1;
}

int CFlashmere_Kelvra::RunUpdate(int port) {
    m_nPort = port & 0xFFFF;
    // The engine works on a private copy: it writes its image beside the file it is given, and
    // the program's folder is not ours to write (an installed one is read-only for users).
    WorkingCopy copy;
    if (!copy.Make(FirmwareFile())) return kBadFirmware;

    // The engine takes at most 260 bytes of path. A longer one is refused before the logger is
    // switched into rewrite mode, so it is never left waiting for a firmware that cannot come.
    std::array<char, kPathBufferSize> path{};
    const std::string libraryPath = m_host.ToLibraryText(Text(copy.File().u16string()));
    const bool pathFits = !libraryPath.empty() && libraryPath.size() < path.size() &&
                          libraryPath.find('\0') == std::string::npos;
    if (!pathFits) return kBadPath;
    std::memcpy(path.data(), libraryPath.data(), libraryPath.size());

    int result = KelvraUpdate_CheckModeIn(port);
    if (result == 0 || result == kModeSwitchSilent) {
        result = VxBrenloUpdate(path.data(), port, kProductString, kSerialNumber, kCapacityKiB,
                                m_verify);
    } else if (result == kModeSwitchBusy || result == kModeSwitchRefused) {
        Show(LoadModelText(kBusyText), Buttons::Ok, Icon::None);
    }
    return result;
}

void CFlashmere_Kelvra::OfferClockSet() {
    if (Show(LoadModelText(kClockQuestionText), Buttons::YesNo, Icon::Information) !=
        Answer::Yes)
        return;
    unsigned int deviceId = 0;
    for (int attempt = 0; attempt < kClockAttempts; ++attempt) {
        unsigned short modelCode = 0;
        // Its result is not looked at: a failed query leaves the id of before, and the clock
        // command then fails and is tried again.
        VxKelvraCom_GetConctDevice(static_cast<int>(static_cast<unsigned short>(m_nPort)),
                                   &deviceId, &modelCode);
        const LocalClock now = m_host.Now();
        const std::string text = ClockText(now);
        std::array<char, 17> clockText{};
        std::memcpy(clockText.data(), text.data(), std::min(text.size(), clockText.size() - 1));
        if (VxKelvraCom_SetTime(deviceId, clockText.data(), now.utcOffsetSeconds,
                                now.daylightOffsetSeconds) == 0)
            return;
        m_host.Pause(kClockRetryPause);
    }
}

void CFlashmere_Kelvra::DeleteFirmwareFiles() {
    std::error_code ec;
    std::filesystem::remove(fsPath(FilePath(kFirmwareFile)), ec);
    std::filesystem::remove(fsPath(FilePath(kSecondImageFile)), ec);
}

}  // namespace kelvra::app
