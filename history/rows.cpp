// Records to and from rows of text, the filters of `kelvra history` as SQL, and the small
// helpers of a record (its time, its id).
#include "history/rows.h"

#include <chrono>
#include <cstdio>
#include <random>

#include "history/columns.h"

namespace kelvra::history {
namespace {

std::string flag(bool b) { return b ? "1" : "0"; }
std::int64_t number(const Cell& c) {
    if (!c || c->empty()) return 0;
    try {
        return std::stoll(*c);
    } catch (...) {
        return 0;
    }
}
std::string text(const Cell& c) { return c ? *c : std::string(); }

}  // namespace

std::string deviceIdText(std::uint32_t id) {
    char s[16];
    std::snprintf(s, sizeof s, "0x%08X", static_cast<unsigned>(id));
    return s;
}

std::string utcText(std::chrono::system_clock::time_point when) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    const std::int64_t secs = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    // The UTC calendar from days since the epoch (Howard Hinnant's civil-from-days): gmtime is
    // not thread-safe, and its safe forms differ between systems.
    std::int64_t days = secs >= 0 ? secs / 86400 : (secs - 86399) / 86400;
    const std::int64_t rest = secs - days * 86400;
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t doe = days - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    char s[96];
    std::snprintf(s, sizeof s, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03lldZ",
                  static_cast<long long>(y), static_cast<long long>(m), static_cast<long long>(d),
                  static_cast<long long>(rest / 3600), static_cast<long long>(rest / 60 % 60),
                  static_cast<long long>(rest % 60), static_cast<long long>(ms - secs * 1000));
    return s;
}

std::string utcNow() { return utcText(std::chrono::system_clock::now()); }

std::string newUuid() {
    static thread_local std::mt19937_64 gen([] {
        std::random_device rd;
        std::seed_seq seq{rd(), rd(), rd(), rd(), rd(), rd(), rd(), rd()};
        return std::mt19937_64(seq);
    }());
    std::uint64_t hi = gen(), lo = gen();
    hi = (hi & ~0xF000ull) | 0x4000ull;        // version 4
    lo = (lo & ~(3ull << 62)) | (2ull << 62);  // the RFC 4122 variant
    char s[40];
    std::snprintf(s, sizeof s, "%08llx-%04llx-%04llx-%04llx-%012llx",
                  static_cast<unsigned long long>(hi >> 32),
                  static_cast<unsigned long long>((hi >> 16) & 0xFFFF),
                  static_cast<unsigned long long>(hi & 0xFFFF),
                  static_cast<unsigned long long>(lo >> 48),
                  static_cast<unsigned long long>(lo & 0xFFFFFFFFFFFFull));
    return s;
}

std::vector<Cell> toRow(const Record& r) {
    return {r.uuid,
            r.started,
            r.ended,
            r.host,
            r.face,
            r.user,
            std::to_string(r.port),
            r.usbPath,
            r.deviceId ? Cell(std::to_string(*r.deviceId)) : Cell(),
            std::to_string(r.modelCode),
            r.firmwareName,
            r.firmwarePath,
            std::to_string(r.firmwareSize),
            r.firmwareSha256,
            r.version,
            flag(r.verify),
            r.step,
            std::to_string(r.code),
            flag(r.ok),
            flag(r.cancelled),
            flag(r.firmwareMayBeIncomplete),
            std::to_string(r.engineStage),
            r.flightLog};
}

Record fromRow(const std::vector<Cell>& c) {
    Record r;
    if (c.size() != static_cast<std::size_t>(kColumnCount) + 1) return r;
    r.id = number(c[0]);
    r.uuid = text(c[1]);
    r.started = text(c[2]);
    r.ended = text(c[3]);
    r.host = text(c[4]);
    r.face = text(c[5]);
    r.user = text(c[6]);
    r.port = static_cast<int>(number(c[7]));
    r.usbPath = text(c[8]);
    if (c[9]) r.deviceId = static_cast<std::uint32_t>(number(c[9]));
    r.modelCode = static_cast<int>(number(c[10]));
    r.firmwareName = text(c[11]);
    r.firmwarePath = text(c[12]);
    r.firmwareSize = number(c[13]);
    r.firmwareSha256 = text(c[14]);
    r.version = text(c[15]);
    r.verify = number(c[16]) != 0;
    r.step = text(c[17]);
    r.code = static_cast<int>(number(c[18]));
    r.ok = number(c[19]) != 0;
    r.cancelled = number(c[20]) != 0;
    r.firmwareMayBeIncomplete = number(c[21]) != 0;
    r.engineStage = static_cast<int>(number(c[22]));
    r.flightLog = text(c[23]);
    return r;
}

std::string whereClause(const Filter& f, const std::function<std::string(int)>& placeholder,
                        std::vector<std::string>& params) {
    std::string where;
    const auto add = [&](const std::string& condition, const std::string& value) {
        params.push_back(value);
        std::string c = condition;
        c.replace(c.find('?'), 1, placeholder(static_cast<int>(params.size())));
        where += (where.empty() ? " WHERE " : " AND ") + c;
    };
    if (f.id) add("id = ?", std::to_string(*f.id));
    if (f.deviceId) add("device_id = ?", std::to_string(*f.deviceId));
    if (!f.firmwareSha256.empty()) add("firmware_sha256 = ?", f.firmwareSha256);
    if (!f.version.empty()) add("firmware_version = ?", f.version);
    if (!f.host.empty()) add("host = ?", f.host);
    if (!f.face.empty()) add("face = ?", f.face);
    if (f.ok) add("ok = ?", *f.ok ? "1" : "0");
    if (!f.since.empty()) add("started >= ?", f.since);
    // A date alone means up to its end: every time of that day sorts below "<date>~".
    if (!f.until.empty()) add("started <= ?", f.until.size() == 10 ? f.until + "~" : f.until);
    return where;
}

std::string selectStatement(const Filter& f, const std::function<std::string(int)>& placeholder,
                            std::vector<std::string>& params) {
    std::string sql = std::string("SELECT id, ") + kColumns + " FROM records" +
                      whereClause(f, placeholder, params) + " ORDER BY started DESC, id DESC";
    if (f.limit > 0) sql += " LIMIT " + std::to_string(f.limit);
    return sql;
}

}  // namespace kelvra::history
