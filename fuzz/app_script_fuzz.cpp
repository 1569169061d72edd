// libFuzzer target: a resource script of any shape (a resource bundle is one) must read or be
// refused, never crash; what reads holds only numbers and texts within the script's own size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/resources.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view script(reinterpret_cast<const char*>(data), size);
    kelvra::app::ScriptError error;
    const auto module = kelvra::app::readResourceScript(script, &error);
    if (!module) {
        if (error.line < 1) std::abort();
        return 0;
    }
    for (const auto& [id, text] : module->strings)
        if (text.size() > size) std::abort();
    for (const auto& [id, dialog] : module->dialogs)
        if (dialog.controls.size() > size) std::abort();
    return 0;
}
