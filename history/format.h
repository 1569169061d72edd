// A record as `kelvra history` prints it: one JSON object, one CSV row, one line of a table.
#pragma once

#include <string>

#include "history/record.h"

namespace kelvra::history {

// One line of JSON; the flight log only when `withFlightLog`.
std::string toJson(const Record& record, bool withFlightLog);
// The CSV header and a row (RFC 4180 quoting; no flight log, it is many lines).
std::string csvHeader();
std::string toCsv(const Record& record);

}  // namespace kelvra::history
