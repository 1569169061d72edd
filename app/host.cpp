// Default local clock of the core: the C library's local time and zone offsets.
#include "app/host.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <exception>
#include <filesystem>
#include <mutex>

#include "platform/hostos/paths.h"

namespace kelvra::app {
namespace {

// Days from 1970-01-01 of a civil date (proleptic Gregorian).
long long daysFromCivil(long long y, unsigned m, unsigned d) {
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

long long secondsOf(const std::tm& t) {
    return daysFromCivil(t.tm_year + 1900LL, static_cast<unsigned>(t.tm_mon + 1),
                         static_cast<unsigned>(t.tm_mday)) *
               86400LL +
           t.tm_hour * 3600LL + t.tm_min * 60LL + t.tm_sec;
}

// Local time, offset east of UTC and the daylight flag at `when`.
bool localAt(std::time_t when, std::tm& local, long long& offset) {
    static std::mutex guard;  // the C library's buffers are shared (gang updates set clocks too)
    const std::lock_guard<std::mutex> lock(guard);
    const std::tm* l = std::localtime(&when);
    if (l == nullptr) return false;
    local = *l;
    const std::tm* g = std::gmtime(&when);
    if (g == nullptr) return false;
    const std::tm utc = *g;
    offset = secondsOf(local) - secondsOf(utc);
    return true;
}

}  // namespace

LocalClock SystemLocalClock() { return LocalClockAt(std::chrono::system_clock::now()); }

LocalClock LocalClockAt(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() %
        1000;
    LocalClock c;
    std::tm local{};
    long long offset = 0;
    if (!localAt(seconds, local, offset)) return c;
    c.year = local.tm_year + 1900;
    c.month = local.tm_mon + 1;
    c.day = local.tm_mday;
    c.hour = local.tm_hour;
    c.minute = local.tm_min;
    c.second = std::min(local.tm_sec, 59);
    c.millisecond = static_cast<int>(ms < 0 ? ms + 1000 : ms);
    c.utcOffsetSeconds = static_cast<int>(offset);
    if (local.tm_isdst > 0) {
        // The standard offset is the one of a day without daylight saving time: look for one in
        // the year that follows. Without one, daylight time is taken as one hour ahead.
        long long standard = offset - 3600;
        for (int month = 1; month <= 12; ++month) {
            std::tm other{};
            long long otherOffset = 0;
            if (localAt(seconds + static_cast<std::time_t>(month) * 30 * 86400, other,
                        otherOffset) &&
                other.tm_isdst == 0) {
                standard = otherOffset;
                break;
            }
        }
        c.utcOffsetSeconds = static_cast<int>(standard);
        c.daylightOffsetSeconds = static_cast<int>(offset - standard);
    }
    return c;
}

LocalClock Host::Now() { return SystemLocalClock(); }

std::string Host::ToLibraryText(const Text& text) {
    try {
        return hostos::libraryPath(std::filesystem::path(text));
    } catch (const std::exception&) {
        return {};  // a lone surrogate: no file's name
    }
}

}  // namespace kelvra::app
