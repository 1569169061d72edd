// The clock commands: carrying the caller's clock text by the time the open took, and reading
// the logger's clock back as text.
#include "devicecom/clock.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "devicecom/codes.h"
#include "devicecom/command_table.h"
#include "devicecom/device_list.h"
#include "devicecom/operations.h"
#include "platform/system.h"

namespace kelvra::com {
namespace {

// Serves both to scan and to print. When scanning, the widths split digits that have no
// separators: "2021123123595999" gives 2021, 12, 31, 23, 59, 59 and 99.
constexpr const char* kClockFormat = "%04d%02d%02d%02d%02d%02d%02d";
constexpr const char* kDateTimeFormat = "%04d%02d%02d%02d%02d%02d";
constexpr std::size_t kDateTimeChars = 14;

}  // namespace

std::optional<std::string> AdjustClockText(std::string_view clockText, std::uint32_t elapsedMs) {
    if (clockText.size() < kClockTextLength) return std::nullopt;
    // sscanf needs a terminator, which a string_view does not promise, so the date and time are
    // scanned from a zero-filled copy.
    char head[kDateTimeChars + 1] = {};
    std::memcpy(head, clockText.data(), kDateTimeChars);
    std::tm tm{};
    const int numbers = std::sscanf(head, kDateTimeFormat, &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                                    &tm.tm_hour, &tm.tm_min, &tm.tm_sec);
    if (numbers < 6) return std::nullopt;
    // The hundredths are scanned apart from the rest, and two characters that hold no number count
    // as 0 instead of failing.
    char tail[3] = {clockText[14], clockText[15], '\0'};
    const long hundredths = std::strtol(tail, nullptr, 10);

    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    // With -1, mktime itself decides whether daylight saving applies on that date. It also
    // normalises fields out of range, so 31 April comes out as 1 May instead of being refused.
    tm.tm_isdst = -1;
    std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1)) return std::nullopt;

    // Summed in 64 bits, so a large elapsedMs cannot overflow. For "2021123123595999" and 25 ms
    // elapsed, 990 + 25 = 1015: one second is carried, the 15 ms left print as hundredths 01, and
    // the text becomes "2022010100000001".
    long long ms = static_cast<long long>(elapsedMs) + 10LL * hundredths;
    if (ms >= 1000) {
        t += static_cast<std::time_t>(ms / 1000);
        ms %= 1000;
    }
    std::tm local{};
    if (!platform::localTime(t, local)) return std::nullopt;
    char text[64];
    const int n = std::snprintf(text, sizeof text, kClockFormat, local.tm_year + 1900,
                                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                                local.tm_sec, static_cast<int>(ms / 10));
    // The format's widths are minimums, so a successful print has at least 16 characters; a
    // smaller count means snprintf failed.
    if (n < static_cast<int>(kClockTextLength)) return std::nullopt;
    return std::string(text, kClockTextLength);
}

std::optional<ClockRecord> MakeClockRecord(std::string_view clockText, std::int32_t utcOffset,
                                           std::int32_t daylightOffset) {
    if (clockText.size() < kClockTextLength) return std::nullopt;
    char text[kClockTextLength + 1] = {};
    std::memcpy(text, clockText.data(), kClockTextLength);
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, hundredths = 0;
    if (std::sscanf(text, kClockFormat, &year, &month, &day, &hour, &minute, &second,
                    &hundredths) != 7) {
        return std::nullopt;
    }
    // Each bound is checked on the low byte, the byte that goes on the wire.
    const auto low = [](int v) { return static_cast<std::uint8_t>(v); };
    // Only upper limits are checked, so a month or day of 0 passes. A signed field is caught
    // through the cast: a month of "-5" becomes 251 and is refused.
    if (low(month) > 12 || low(day) > 31 || low(hour) > 24 || low(minute) > 60 ||
        low(second) > 60 || low(hundredths) > 100) {
        return std::nullopt;
    }
    ClockRecord record{};
    writeLe16(record.data(), static_cast<std::uint16_t>(year));
    record[2] = low(month);
    record[3] = low(day);
    record[4] = low(hour);
    record[5] = low(minute);
    record[6] = low(second);
    record[7] = low(hundredths);
    // The cast keeps the two's complement bits, so an offset of -3600 s goes out as F0 F1 FF FF.
    writeLe32(record.data() + 8, static_cast<std::uint32_t>(utcOffset));
    writeLe32(record.data() + 12, static_cast<std::uint32_t>(daylightOffset));
    return record;
}

// Reads the first 8 bytes of the record and does not check their ranges. Even the largest values,
// a five-digit year and six three-digit bytes, make 23 characters and fit the buffer with their
// terminator.
std::array<char, kClockTextBuffer> ClockTextOf(const std::uint8_t* record) {
    std::array<char, kClockTextBuffer> text{};
    std::snprintf(text.data(), text.size(), kClockFormat, readLe16(record), record[2], record[3],
                  record[4], record[5], record[6], record[7]);
    return text;
}

int SetTime(std::uint32_t deviceId, const char* clockText, std::int32_t utcOffset,
            std::int32_t daylightOffset) {
    if (clockText == nullptr) return VXKELVRACOM_BAD_ARGUMENT;
    // Exactly 16 characters are read; a terminator among them means a shorter text, whose
    // buffer may end right behind it.
    for (std::size_t i = 0; i < kClockTextLength; ++i) {
        if (clockText[i] == '\0') return VXKELVRACOM_BAD_ARGUMENT;
    }
    // Taken before the lookup and the open, because the caller's text is already ageing while
    // these run.
    const std::uint32_t start = platform::tickMs();
    DeviceEntry* entry = FindDevice(deviceId);
    if (entry == nullptr) return VXKELVRACOM_UNKNOWN_DEVICE;
    std::uint32_t handle = 0;
    const int opened = link::OpenCommPort(static_cast<int>(entry->port.load()), handle);
    if (opened < 0) return opened;
    // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 is 32
    // ms.
    const std::uint32_t elapsedMs = platform::tickMs() - start;

    const std::string_view text(clockText, kClockTextLength);
    std::optional<ClockRecord> record;
    if (auto adjusted = AdjustClockText(text, elapsedMs)) {
        record = MakeClockRecord(*adjusted, utcOffset, daylightOffset);
    }
    // The text can only be adjusted once the open time is known, so a bad one is found with the
    // port already open, and the port must be closed on this path too.
    if (!record) {
        ClosePort(handle);
        return VXKELVRACOM_BAD_ARGUMENT;
    }

    // The payload is passed as a view of record, which therefore has to outlive the exchange. Run
    // is not used here because it would take the port number and not this open handle.
    const auto exchange = ExchangeOf(Cmd::SetClock, *record);
    std::array<std::uint8_t, kAckLength> answer{};
    std::size_t received = 0;
    const int rc = link::ExchangeOnOpenPort(handle, exchange, answer, received);
    ClosePort(handle);
    return rc;
}

int GetTime(std::uint32_t deviceId, char* clockText, int textLength, std::int32_t* utcOffset,
            std::int32_t* daylightOffset) {
    if (textLength < 0 || textLength > static_cast<int>(kClockTextBuffer))
        return VXKELVRACOM_BAD_ARGUMENT;
    // A null clockText is accepted with length 0, for a caller that wants only the offsets.
    if ((clockText == nullptr && textLength > 0) || !utcOffset || !daylightOffset) {
        return VXKELVRACOM_BAD_ARGUMENT;
    }
    std::array<std::uint8_t, Row(Cmd::GetClock).expects.max> answer{};
    const int rc = Run(deviceId, Cmd::GetClock, {}, answer);
    if (rc != 0) return rc;
    // The record starts behind the 5-byte frame head, so its offset fields at 8 and 12 are found
    // at 13 and 17 of the answer.
    const auto text = ClockTextOf(answer.data() + link::kFrameHead);
    // A length of 16 or less copies no terminator; from 17 on the zero bytes behind the digits end
    // the string.
    if (textLength > 0) std::memcpy(clockText, text.data(), static_cast<std::size_t>(textLength));
    *utcOffset = static_cast<std::int32_t>(readLe32(answer.data() + 13));
    *daylightOffset = static_cast<std::int32_t>(readLe32(answer.data() + 17));
    return 0;
}

}  // namespace kelvra::com
