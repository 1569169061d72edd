// The program's own resources, from the script embedded at build time.
#include "app/builtin_resources.h"

#include <cstddef>
#include <stdexcept>

namespace kelvra::app {

extern const char kBuiltinScript[];
extern const std::size_t kBuiltinScriptSize;

// The size is passed explicitly, so no terminating zero is searched for.
std::string_view BuiltinResourceScript() { return {kBuiltinScript, kBuiltinScriptSize}; }

const ResourceModule& BuiltinResources() {
    // Initialised once, even when threads race to the first call; if the lambda throws, the next
    // call runs it again.
    static const ResourceModule module = [] {
        ScriptError error;
        auto read = readResourceScript(BuiltinResourceScript(), &error);
        if (!read)
            throw std::logic_error("built-in resource script: line " + std::to_string(error.line) +
                                   ": " + error.message);
        // `*read` is an lvalue, so without the move the module would be copied.
        return std::move(*read);
    }();
    return module;
}

}  // namespace kelvra::app
