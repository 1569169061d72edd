// A library's export names as its .exports file lists them (the one list the Windows build's
// export tables are made from), and the names a built shared library defines for the dynamic
// linker, for tests that hold the two together.
#pragma once

#include <stdio.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace kelvra::test {

// The names of an .exports file: the first word of each line that is not a comment. Exports by
// ordinal only (NONAME) are left out: they have no name to link by.
inline std::set<std::string> exportNames(const std::string& exportsFile) {
    std::set<std::string> names;
    std::ifstream in(exportsFile);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string name;
        if (!(words >> name) || name[0] == '#' || line.find("NONAME") != std::string::npos)
            continue;
        names.insert(name);
    }
    return names;
}

// The global symbols `library` defines in its dynamic symbol table (nm -D --defined-only), but
// the implementation's own ("__" first: a sanitizer's, the toolchain's).
inline std::set<std::string> definedDynamicSymbols(const std::string& library) {
    std::set<std::string> names;
    FILE* nm = ::popen(("nm -D --defined-only '" + library + "'").c_str(), "r");
    if (nm == nullptr) return names;
    char line[512];
    while (std::fgets(line, sizeof line, nm) != nullptr) {
        std::istringstream words(line);
        std::string address, type, name;
        if (!(words >> address >> type >> name)) continue;
        const bool global = type == "T" || type == "D" || type == "B" || type == "R" || type == "W";
        if (global && !name.starts_with("__")) names.insert(name);
    }
    ::pclose(nm);
    return names;
}

}  // namespace kelvra::test
