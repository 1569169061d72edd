// The firmware's private working copy.
#include "app/working_copy.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <system_error>

#include "platform/hostos/work_folder.h"

namespace kelvra::app {

namespace fs = std::filesystem;

namespace {

// A name for messages, whatever its characters.
std::string shownName(const fs::path& path) {
    const std::u8string text = path.filename().u8string();
    return std::string(text.begin(), text.end());
}

// The folders of the copies alive now. A program can end while a run holds one (Qt ends the
// program on the spot when its display goes away, with no destructor on the way); what is left
// then is removed as the program exits.
struct LiveFolders {
    std::mutex guard;
    std::set<fs::path> folders;
};

LiveFolders& liveFolders() {
    static LiveFolders* live = [] {
        auto* made = new LiveFolders;  // never destroyed: runs on other threads may outlast exit
        std::atexit([] {
            LiveFolders& l = liveFolders();
            const std::lock_guard<std::mutex> lock(l.guard);
            for (const fs::path& folder : l.folders) hostos::removePrivateWorkFolder(folder);
            l.folders.clear();
        });
        return made;
    }();
    return *live;
}

}  // namespace

std::string WorkingCopyName(const fs::path& firmware) {
    const auto name = firmware.filename().native();
    if (name.size() < 3) return "firmware";
    std::string last;
    for (std::size_t i = name.size() - 3; i < name.size(); ++i) {
        const auto c = name[i];
        if (static_cast<unsigned long>(c) > 0x7F) return "firmware";
        last.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    return last == "hex" || last == "bin" ? "firmware." + last : "firmware";
}

WorkingCopy::~WorkingCopy() {
    if (m_folder.empty()) return;
    hostos::removePrivateWorkFolder(m_folder);
    LiveFolders& live = liveFolders();
    const std::lock_guard<std::mutex> lock(live.guard);
    live.folders.erase(m_folder);
}

bool WorkingCopy::Make(const fs::path& firmware) {
    const std::string shown = shownName(firmware);
    std::error_code ec;
    // A device, a pipe or a folder is no firmware file (and /dev/zero would never end).
    if (firmware.empty() || !fs::is_regular_file(firmware, ec)) {
        m_unreadable = true;
        m_error =
            ec ? "cannot read " + shown + ": " + ec.message() : "not a firmware file: " + shown;
        return false;
    }
    std::ifstream in(firmware, std::ios::binary);
    if (!in) {
        m_unreadable = true;
        m_error = "cannot read " + shown;
        return false;
    }
    // Read in pieces up to one byte past the limit: a buffer of the whole limit would be filled
    // with zeros first, which costs every run (every logger of a gang) tens of milliseconds.
    m_bytes.clear();
    std::array<char, 64 * 1024> piece;
    while (m_bytes.size() <= kMaxFirmwareBytes && in) {
        const std::size_t want = std::min(piece.size(), kMaxFirmwareBytes + 1 - m_bytes.size());
        in.read(piece.data(), static_cast<std::streamsize>(want));
        m_bytes.append(piece.data(), static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) {
        m_unreadable = true;
        m_error = "cannot read " + shown;
        return false;
    }
    if (m_bytes.size() > kMaxFirmwareBytes) {
        m_unreadable = true;
        m_error = shown + " is too large for a firmware file";
        return false;
    }
    m_folder = hostos::makePrivateWorkFolder(m_error);
    if (m_folder.empty()) return false;
    {
        LiveFolders& live = liveFolders();
        const std::lock_guard<std::mutex> lock(live.guard);
        live.folders.insert(m_folder);
    }
    m_file = m_folder / WorkingCopyName(firmware);
    if (!hostos::writePrivateFile(m_file, m_bytes, m_error)) {
        m_file.clear();
        return false;
    }
    return true;
}

}  // namespace kelvra::app
