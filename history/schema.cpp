// Version 1: the records table and the version table. Version 2: indexes for the lookups that
// `kelvra history` filters by (logger, firmware, time) and the spool of records still to be sent
// to a shared database. A store at version n runs the steps after n, in one transaction.
#include "history/schema.h"

#include "history/store.h"

namespace kelvra::history {

const std::vector<std::vector<std::string>>& schemaSteps() {
    static const std::vector<std::vector<std::string>> steps = {
        {
            "CREATE TABLE records ("
            " id {ID} PRIMARY KEY,"
            " uuid TEXT NOT NULL UNIQUE,"
            " started TEXT NOT NULL, ended TEXT NOT NULL,"
            " host TEXT NOT NULL, face TEXT NOT NULL, username TEXT NOT NULL,"
            " port INTEGER NOT NULL, usb_path TEXT NOT NULL,"
            " device_id BIGINT, model_code INTEGER NOT NULL,"
            " firmware_name TEXT NOT NULL, firmware_path TEXT NOT NULL,"
            " firmware_size BIGINT NOT NULL, firmware_sha256 TEXT NOT NULL,"
            " firmware_version TEXT NOT NULL, verify INTEGER NOT NULL,"
            " step TEXT NOT NULL, code INTEGER NOT NULL, ok INTEGER NOT NULL,"
            " cancelled INTEGER NOT NULL, firmware_incomplete INTEGER NOT NULL,"
            " engine_stage INTEGER NOT NULL, flight_log TEXT NOT NULL)",
            "CREATE TABLE kelvra_schema (version INTEGER NOT NULL)",
            "INSERT INTO kelvra_schema (version) VALUES (0)",
        },
        {
            "CREATE INDEX records_device ON records (device_id)",
            "CREATE INDEX records_firmware ON records (firmware_sha256)",
            "CREATE INDEX records_started ON records (started)",
            "CREATE TABLE spool (uuid TEXT NOT NULL, target TEXT NOT NULL,"
            " PRIMARY KEY (uuid, target))",
        },
    };
    return steps;
}

std::string schemaStatement(const std::string& statement, const std::string& idType) {
    std::string s = statement;
    if (const auto at = s.find("{ID}"); at != std::string::npos) s.replace(at, 4, idType);
    return s;
}

std::string newerSchemaError(const std::string& where, int version) {
    if (version <= kSchemaVersion) return {};
    return where + ": the history's schema (version " + std::to_string(version) +
           ") is newer than this program's (" + std::to_string(kSchemaVersion) + "); update kelvra";
}

bool migrateSchema(int from, int upTo, const std::string& idType,
                   const std::function<bool(const std::string&, std::string&)>& exec,
                   std::string& error) {
    const auto& steps = schemaSteps();
    for (int v = from + 1; v <= upTo; ++v) {
        for (const std::string& s : steps[static_cast<std::size_t>(v - 1)])
            if (!exec(schemaStatement(s, idType), error)) return false;
        if (!exec("UPDATE kelvra_schema SET version = " + std::to_string(v), error)) return false;
    }
    return true;
}

}  // namespace kelvra::history
