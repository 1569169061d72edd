// JSON as the toolkit writes it (kelvra's --json events, the session recorder's lines): objects
// keep their fields in the order added, one object a line, and one rule for text that is not
// UTF-8 (a file name of another encoding, an 8-bit argument): each byte that is no part of a
// valid UTF-8 sequence becomes U+FFFD, so every line stays JSON. Plain C++, no OS.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace kelvra {

using JsonValue = nlohmann::ordered_json;

// `value` as compact JSON text (UTF-8 kept as it is, not escaped).
inline std::string jsonText(const JsonValue& value) {
    return value.dump(-1, ' ', false, JsonValue::error_handler_t::replace);
}

}  // namespace kelvra
