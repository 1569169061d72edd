// Where records are kept: an SQLite file (the default, per user or per station) or one
// PostgreSQL database for a line of stations. Each store creates its schema and migrates it
// forward when it opens; a record is written in one transaction and never twice (its uuid).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "history/record.h"

namespace kelvra::history {

// The schema's versions: 1 the first table, 2 its lookup indexes and the spool of records still
// to be sent to a shared database.
inline constexpr int kSchemaVersion = 2;

class Store {
public:
    virtual ~Store() = default;
    // Adds a record; a record whose uuid is there already is left as it is (true).
    virtual bool add(const Record& record, std::string& error) = 0;
    // Records matching the filter, newest first.
    virtual bool find(const Filter& filter, std::vector<Record>& records, std::string& error) = 0;
    // Where the store is, for messages (a PostgreSQL address without its password).
    virtual std::string where() const = 0;
};

// Opens (creating and migrating) the store `location` names: a postgresql:// or postgres://
// address or a libpq key=value string ("service=line"), else an SQLite file's path. Null with
// `error` set when it cannot be opened.
std::unique_ptr<Store> openStore(const std::string& location, std::string& error);
// The local SQLite file: the service's state folder
// ($STATE_DIRECTORY, systemd's StateDirectory=) or the user's ($XDG_STATE_HOME/kelvra).
std::string defaultLocation();
// Where a program keeps its history unless told otherwise: $KELVRA_HISTORY, else the local file.
std::string configuredLocation();
bool isPostgresLocation(const std::string& location);
// The location that keeps no history at all.
inline constexpr char kNoHistory[] = "none";

}  // namespace kelvra::history
