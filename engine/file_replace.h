// Files the engine leaves behind (the converted image, the flight log), written so that a reader
// never sees one half written and a link planted at the name is replaced, never followed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kelvra::engine {

// Writes `bytes` under a fresh, unguessable temporary name beside `path`, created exclusively
// (never an existing file or link), then renames it over `path`. False, with nothing left
// behind and `path` unchanged, when any of that fails.
bool ReplaceFile(const std::string& path, std::string_view bytes);

}  // namespace kelvra::engine
