// The update history in one PostgreSQL database for a line of stations, through libpq: TLS,
// passwords and services as libpq offers them (its password file, service file, environment).
#pragma once

#include <string>

#include "history/store.h"

struct pg_conn;

namespace kelvra::history {

class PgStore : public Store {
public:
    // Connects and migrates the schema up to `upTo`. An address that holds a password is
    // refused: it would stand on a command line or in a unit file, readable by others.
    bool open(const std::string& location, std::string& error, int upTo = kSchemaVersion);
    ~PgStore() override;

    bool add(const Record& record, std::string& error) override;
    bool find(const Filter& filter, std::vector<Record>& records, std::string& error) override;
    std::string where() const override { return location_; }

private:
    bool exec(const std::string& sql, std::string& error);
    // The first value of a query's first row.
    bool value(const std::string& sql, std::string& out, std::string& error);
    std::string failure();
    pg_conn* conn_ = nullptr;
    std::string location_;
};

// True when a libpq address (URI or key=value) names a password.
bool holdsPassword(const std::string& location);

}  // namespace kelvra::history
