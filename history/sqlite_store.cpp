// The SQLite store: one connection per store object, WAL so that readers never wait and writers
// queue behind a busy timeout, the schema migrated inside one immediate transaction (several
// programs opening a new file at once migrate it once).
#include "history/sqlite_store.h"

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "history/columns.h"
#include "history/rows.h"
#include "history/schema.h"

namespace kelvra::history {
namespace {

namespace fs = std::filesystem;

// 32 runs of a gang end within moments of each other, and a second program may write too:
// a writer waits this long for its turn before its record counts as not written.
constexpr int kBusyTimeoutMs = 30000;
constexpr std::chrono::milliseconds kBusyRetry{5};

// A prepared statement that finalizes itself.
class Statement {
public:
    Statement(sqlite3* db, const std::string& sql) {
        rc_ = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr);
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    bool ok() const { return rc_ == SQLITE_OK; }
    void bind(int n, const Cell& value) {
        if (value)
            sqlite3_bind_text(stmt_, n, value->c_str(), static_cast<int>(value->size()),
                              SQLITE_TRANSIENT);
        else
            sqlite3_bind_null(stmt_, n);
    }
    int step() { return sqlite3_step(stmt_); }
    Cell column(int n) {
        if (sqlite3_column_type(stmt_, n) == SQLITE_NULL) return std::nullopt;
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, n));
        return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, n)));
    }

private:
    sqlite3_stmt* stmt_ = nullptr;
    int rc_ = SQLITE_ERROR;
};

std::string question(int n) { return "?" + std::to_string(n); }

}  // namespace

SqliteStore::~SqliteStore() { sqlite3_close_v2(db_); }

bool SqliteStore::exec(const char* sql, std::string& error) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    error = path_ + ": " + (message ? message : sqlite3_errmsg(db_));
    sqlite3_free(message);
    return false;
}

bool SqliteStore::execWaiting(const char* sql, std::string& error) {
    // The busy handler does not cover every wait: switching a new file to WAL and a transaction's
    // start while another connection does so give SQLITE_BUSY at once. They are tried again
    // within the same limit.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    for (;;) {
        const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK) return true;
        if ((rc & 0xFF) != SQLITE_BUSY && (rc & 0xFF) != SQLITE_LOCKED) break;
        if (std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(kBusyRetry);
    }
    error = path_ + ": " + sqlite3_errmsg(db_);
    return false;
}

bool SqliteStore::open(const std::string& path, std::string& error, int upTo) {
    path_ = path;
    std::error_code ec;
    const fs::path file(path);
    if (file.has_parent_path() && !fs::exists(file.parent_path(), ec)) {
        fs::create_directories(file.parent_path(), ec);
        if (!ec)
            fs::permissions(file.parent_path(), fs::perms::owner_all, fs::perm_options::replace,
                            ec);
    }
    // A new file is made private before SQLite writes to it; its -wal and -shm files take its
    // permissions.
    if (!fs::exists(file, ec)) {
        std::ofstream{file, std::ios::app};
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write,
                        fs::perm_options::replace, ec);
    }
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        error = path + ": " + (db_ ? sqlite3_errmsg(db_) : "cannot open");
        return false;
    }
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    if (!execWaiting("PRAGMA journal_mode=WAL", error) || !exec("PRAGMA synchronous=NORMAL", error))
        return false;
    if (!execWaiting("BEGIN IMMEDIATE", error)) return false;
    const int version = schemaVersion();
    const auto run = [this](const std::string& sql, std::string& why) {
        return exec(sql.c_str(), why);
    };
    if (error = newerSchemaError(path, version);
        !error.empty() || !migrateSchema(version, upTo, "INTEGER", run, error)) {
        std::string ignored;
        exec("ROLLBACK", ignored);
        return false;
    }
    return exec("COMMIT", error);
}

int SqliteStore::schemaVersion() {
    Statement s(db_, "SELECT version FROM kelvra_schema");
    if (!s.ok() || s.step() != SQLITE_ROW) return 0;
    const Cell c = s.column(0);
    return c ? std::stoi(*c) : 0;
}

bool SqliteStore::insert(const Record& record, const std::string* spoolTarget, std::string& error) {
    if (!execWaiting("BEGIN IMMEDIATE", error)) return false;
    std::string sql = std::string("INSERT INTO records (") + kColumns + ") VALUES (";
    for (int i = 1; i <= kColumnCount; ++i) sql += (i > 1 ? ", " : "") + question(i);
    sql += ") ON CONFLICT (uuid) DO NOTHING";
    bool ok = false;
    {
        Statement s(db_, sql);
        const std::vector<Cell> row = toRow(record);
        if (s.ok()) {
            for (int i = 0; i < kColumnCount; ++i) s.bind(i + 1, row[static_cast<std::size_t>(i)]);
            ok = s.step() == SQLITE_DONE;
        }
    }
    if (ok && spoolTarget) {
        Statement s(db_, "INSERT INTO spool (uuid, target) VALUES (?1, ?2) ON CONFLICT DO NOTHING");
        s.bind(1, record.uuid);
        s.bind(2, *spoolTarget);
        ok = s.ok() && s.step() == SQLITE_DONE;
    }
    if (!ok) {
        error = path_ + ": " + sqlite3_errmsg(db_);
        std::string ignored;
        exec("ROLLBACK", ignored);
        return false;
    }
    return exec("COMMIT", error);
}

bool SqliteStore::add(const Record& record, std::string& error) {
    return insert(record, nullptr, error);
}

bool SqliteStore::addSpooled(const Record& record, const std::string& target, std::string& error) {
    return insert(record, &target, error);
}

bool SqliteStore::find(const Filter& filter, std::vector<Record>& records, std::string& error) {
    std::vector<std::string> params;
    Statement s(db_, selectStatement(filter, question, params));
    if (!s.ok()) {
        error = path_ + ": " + sqlite3_errmsg(db_);
        return false;
    }
    for (std::size_t i = 0; i < params.size(); ++i) s.bind(static_cast<int>(i + 1), params[i]);
    int rc;
    while ((rc = s.step()) == SQLITE_ROW) {
        std::vector<Cell> cells;
        for (int i = 0; i <= kColumnCount; ++i) cells.push_back(s.column(i));
        records.push_back(fromRow(cells));
    }
    if (rc != SQLITE_DONE) {
        error = path_ + ": " + sqlite3_errmsg(db_);
        return false;
    }
    return true;
}

bool SqliteStore::spooled(const std::string& target, std::vector<Record>& records,
                          std::string& error) {
    Statement s(db_, std::string("SELECT id, ") + kColumns +
                         " FROM records WHERE uuid IN (SELECT uuid FROM spool WHERE target = ?1)"
                         " ORDER BY id");
    if (!s.ok()) {
        error = path_ + ": " + sqlite3_errmsg(db_);
        return false;
    }
    s.bind(1, target);
    while (s.step() == SQLITE_ROW) {
        std::vector<Cell> cells;
        for (int i = 0; i <= kColumnCount; ++i) cells.push_back(s.column(i));
        records.push_back(fromRow(cells));
    }
    return true;
}

bool SqliteStore::unspool(const std::string& uuid, const std::string& target, std::string& error) {
    Statement s(db_, "DELETE FROM spool WHERE uuid = ?1 AND target = ?2");
    s.bind(1, uuid);
    s.bind(2, target);
    if (s.ok() && s.step() == SQLITE_DONE) return true;
    error = path_ + ": " + sqlite3_errmsg(db_);
    return false;
}

}  // namespace kelvra::history
