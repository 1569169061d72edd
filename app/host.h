// What the updater's core needs from the program around it: message boxes, the program's path,
// the clock offer's pauses, the local clock and the 8-bit text the libraries take. The Qt dialog,
// the Win32 dialog and the command-line tool each provide one; tests provide a recording one.
#pragma once

#include <chrono>
#include <string>

#include "app/text.h"

namespace kelvra::app {

// An owner window as the face knows it (a QWidget*, an HWND, or nothing).
using WindowHandle = void*;

enum class Buttons { Ok, YesNo };
enum class Icon { None, Information };
// The answers carry the Windows numbers (IDOK, IDYES, IDNO).
enum class Answer { Ok = 1, Yes = 6, No = 7 };

// Local time with the zone's offsets, as the clock command wants them.
struct LocalClock {
    int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0, millisecond = 0;
    int utcOffsetSeconds = 0;       // standard offset east of UTC (UTC+9: 32400)
    int daylightOffsetSeconds = 0;  // added while daylight saving time is in effect, else 0
};

class Host {
public:
    virtual ~Host() = default;

    // A modal message box; returns the button pressed (Ok for an OK-only box).
    virtual Answer MessageBox(WindowHandle owner, const Text& text, const Text& caption,
                              Buttons buttons, Icon icon) = 0;
    // Full path of the running program, in the platform's own form.
    virtual Text ProgramPath() = 0;
    // The clock offer's wait between attempts. A window keeps painting meanwhile.
    virtual void Pause(std::chrono::milliseconds length) = 0;
    // The local time now, with the zone's offsets. The default reads the C library's clock.
    virtual LocalClock Now();
    // The 8-bit form of a path or text that the libraries take (UTF-8 on POSIX, the ANSI code
    // page on Windows). Empty when it cannot be converted.
    virtual std::string ToLibraryText(const Text& text);
};

// The C library's local time and zone: what Host::Now() gives by default.
LocalClock SystemLocalClock();
// The same at any instant.
LocalClock LocalClockAt(std::chrono::system_clock::time_point when);

}  // namespace kelvra::app
