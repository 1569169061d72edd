// The firmware's private working copy: the engine converts a HEX file into an image beside it,
// so it is given a copy of the firmware in a private folder of the user's own, never the file
// in the program's (often read-only) folder. Only the firmware is copied; the folder and all the
// engine made in it go when the copy goes.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace kelvra::app {

class WorkingCopy {
public:
    // A firmware file larger than this is refused unread (a HEX file of a full 2 MiB image is
    // under 6 MiB).
    static constexpr std::size_t kMaxFirmwareBytes = 16u << 20;

    WorkingCopy() = default;
    ~WorkingCopy();
    WorkingCopy(const WorkingCopy&) = delete;
    WorkingCopy& operator=(const WorkingCopy&) = delete;

    // Reads `firmware` (a regular file, read as far as the limit) and writes it into a new
    // private folder. The copy keeps what the engine tells the file's kind by, the last three
    // letters of its name. False, with Error() saying why, when it cannot be read or copied.
    bool Make(const std::filesystem::path& firmware);

    const std::filesystem::path& File() const { return m_file; }
    const std::filesystem::path& Folder() const { return m_folder; }
    // The firmware's bytes as read.
    const std::string& Bytes() const { return m_bytes; }
    const std::string& Error() const { return m_error; }
    // True when the firmware itself could not be read (not the private folder made).
    bool Unreadable() const { return m_unreadable; }

private:
    std::filesystem::path m_folder;
    std::filesystem::path m_file;
    std::string m_bytes;
    std::string m_error;
    bool m_unreadable = false;
};

// The name of the copy: "firmware." with the original's last three letters in lower case when
// they are "hex" or "bin", else "firmware" (a kind the engine refuses, as it would the original).
std::string WorkingCopyName(const std::filesystem::path& firmware);

}  // namespace kelvra::app
