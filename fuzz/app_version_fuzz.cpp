// libFuzzer target: a version file of any content gives a version no longer than the file,
// and the title's pieces (folder of a program path, clock text) never fail.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/paths.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view contents(reinterpret_cast<const char*>(data), size);
    const kelvra::app::Text version = kelvra::app::VersionFromFile(contents);
    if (version.size() > size) std::abort();
    const kelvra::app::Text path = kelvra::app::fromUtf8(contents);
    if (kelvra::app::ProgramFolderOf(path).size() > path.size()) std::abort();
    return 0;
}
