// One row of the update history: which firmware went onto which logger, when, from where, and
// how the run ended. The same fields in SQLite and PostgreSQL, and in `kelvra history`'s output.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvra::history {

struct Record {
    std::int64_t id = 0;         // the row's number in the store it was read from
    std::string uuid;            // chosen where the record was made: the same record in every store
    std::string started, ended;  // UTC, "2027-01-04T02:55:00.123Z"
    std::string host, face, user;
    int port = 0;                           // COM number, 0: none chosen
    std::string usbPath;                    // the bridge's USB path ("1-1.4"), empty: unknown
    std::optional<std::uint32_t> deviceId;  // the logger's id; none: it did not answer
    int modelCode = 0;
    std::string firmwareName;        // the file's name, without its folder
    std::string firmwarePath;        // where it was taken from
    std::int64_t firmwareSize = -1;  // -1: the file could not be read
    std::string firmwareSha256;      // lower-case hex, empty: not read
    std::string version;             // from UpDateMng.txt, empty: none
    bool verify = true;
    std::string step;  // what ended the run: engine, mode_switch, cancel, firmware_check, ...
    int code = 0;
    bool ok = false;
    bool cancelled = false;
    bool firmwareMayBeIncomplete = false;
    int engineStage = 0;
    std::string flightLog;  // the flight log's text
};

// What `kelvra history` asks for; empty fields match everything.
struct Filter {
    std::optional<std::uint32_t> deviceId{};
    std::string firmwareSha256{}, version{}, host{}, face{};
    std::optional<bool> ok{};
    std::string since{}, until{};  // compared with the start time as text (a date or a full time)
    std::optional<std::int64_t> id{};
    int limit = 0;  // 0: all
};

// "0x1234ABCD" for a device id.
std::string deviceIdText(std::uint32_t id);
// The current UTC time and a new random UUID (version 4).
std::string utcText(std::chrono::system_clock::time_point when);
std::string utcNow();
std::string newUuid();

}  // namespace kelvra::history
