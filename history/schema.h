// The history's schema, one step per version, written once for both engines: the few words that
// differ ({ID}: the row number's type) are filled in by each store.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kelvra::history {

// The statements that take a schema from version n-1 to n are step n (index n-1).
const std::vector<std::vector<std::string>>& schemaSteps();
// A step's statement for one engine: {ID} becomes `idType`.
std::string schemaStatement(const std::string& statement, const std::string& idType);
// Why a history of schema `version` cannot be opened by this program, when it is newer than
// kSchemaVersion ("<where>: the history's schema (version 3) is newer than ..."); empty otherwise.
std::string newerSchemaError(const std::string& where, int version);
// Takes a history of schema `from` to `upTo`: every statement of each step, then the version it
// reached, each through `exec` (the store's own, inside the store's transaction); false at the
// first that fails, with the store's reason in `error`.
bool migrateSchema(int from, int upTo, const std::string& idType,
                   const std::function<bool(const std::string&, std::string&)>& exec,
                   std::string& error);

}  // namespace kelvra::history
