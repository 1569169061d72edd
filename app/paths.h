// Pure helpers of the adapter: the program folder, file paths, the version file's firmware
// version and the clock command's text. No library and no file access, so they are easy to test
// and to fuzz.
#pragma once

#include <string>
#include <string_view>

#include "app/host.h"
#include "app/text.h"

namespace kelvra::app {

inline constexpr char16_t kVersionMarker[] = u"#F#";

// The folder of a program path: cut at the last separator found at position 2 or later; a path
// without one stays whole. No trailing separator.
Text ProgramFolderOf(std::u16string_view programPath);
// Joins a folder and a file name with the platform's separator.
Text JoinPath(std::u16string_view folder, std::u16string_view name);
// The firmware version of a version file's contents: the last line holding the marker, without
// its first four characters (empty when no line holds it). Lines end at LF, a CR before it goes.
Text VersionFromFile(std::string_view contents);
// The clock command's text: year (blank-padded to 4), month, day, hour, minute, second and
// hundredths of a second (zero-padded to 2), 16 characters.
std::string ClockText(const LocalClock& clock);

}  // namespace kelvra::app
