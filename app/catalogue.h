// Catalogue lookups of the updater: every text it shows is loaded by number from the active
// resource module, and "%s" in a text stands for the model name.
#pragma once

#include "app/resources.h"
#include "app/text.h"

namespace kelvra::app {

inline constexpr char16_t kModelName[] = u"Tessiv";

// Makes `module` the active resource module (nullptr: none, every lookup gives nothing). The
// module must outlive its use; the program sets it once at start-up.
void setResourceModule(const ResourceModule* module);
const ResourceModule* resourceModule();

// The text with that number from the active module; empty when it holds no such text.
Text LoadText(int id);
// LoadText(id) with every "%s" replaced by the model name, left to right without overlaps.
Text LoadModelText(int id);

}  // namespace kelvra::app
