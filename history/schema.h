// The history's schema, one step per version, written once for both engines: the few words that
// differ ({ID}: the row number's type) are filled in by each store.
#pragma once

#include <string>
#include <vector>

namespace kelvra::history {

// The statements that take a schema from version n-1 to n are step n (index n-1).
const std::vector<std::vector<std::string>>& schemaSteps();
// A step's statement for one engine: {ID} becomes `idType`.
std::string schemaStatement(const std::string& statement, const std::string& idType);

}  // namespace kelvra::history
