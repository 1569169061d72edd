// The program's own resources: the resource script compiled into the program, read once.
#pragma once

#include <string_view>

#include "app/resources.h"

namespace kelvra::app {

// The script text of the program's own (Japanese) resources.
std::string_view BuiltinResourceScript();
// Those resources, read on first use. The script is part of the build, so it always reads.
const ResourceModule& BuiltinResources();

}  // namespace kelvra::app
