// A record as a row of text cells (both engines take and give every value as text; a missing
// device id is NULL), and the WHERE clause of a filter with its parameters.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "history/record.h"

namespace kelvra::history {

using Cell = std::optional<std::string>;

// The cells of kColumns, in order.
std::vector<Cell> toRow(const Record& record);
// A record from "id" followed by the cells of kColumns.
Record fromRow(const std::vector<Cell>& cells);
// " WHERE ..." (or empty) for `filter`; `placeholder(n)` writes the n-th parameter (1-based).
std::string whereClause(const Filter& filter, const std::function<std::string(int)>& placeholder,
                        std::vector<std::string>& params);
// The whole select: "SELECT id, <columns> FROM records" + where + newest first + limit.
std::string selectStatement(const Filter& filter,
                            const std::function<std::string(int)>& placeholder,
                            std::vector<std::string>& params);

}  // namespace kelvra::history
