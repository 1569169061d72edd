// The update history in an SQLite file: WAL mode and a busy timeout, so many runs of one gang
// and other programs write at once; the file private to its owner (0600).
#pragma once

#include <string>
#include <vector>

#include "history/store.h"

struct sqlite3;

namespace kelvra::history {

class SqliteStore : public Store {
public:
    // Opens the file (creating it and its folder), migrating its schema up to `upTo`
    // (kSchemaVersion; tests make older files). false with `error` when it cannot.
    bool open(const std::string& path, std::string& error, int upTo = kSchemaVersion);
    ~SqliteStore() override;

    bool add(const Record& record, std::string& error) override;
    bool find(const Filter& filter, std::vector<Record>& records, std::string& error) override;
    std::string where() const override { return path_; }

    // The spool of a shared database: records kept here that are still to be sent there.
    bool addSpooled(const Record& record, const std::string& target, std::string& error);
    bool spooled(const std::string& target, std::vector<Record>& records, std::string& error);
    bool unspool(const std::string& uuid, const std::string& target, std::string& error);
    int schemaVersion();

private:
    bool exec(const char* sql, std::string& error);
    bool execWaiting(const char* sql, std::string& error);
    bool insert(const Record& record, const std::string* spoolTarget, std::string& error);
    sqlite3* db_ = nullptr;
    std::string path_;
};

}  // namespace kelvra::history
