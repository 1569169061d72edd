// The libraries' results in their own words (each library's text table), for the faces and tools
// that show them to a person; the faces add their advice. The same number means different things
// in the engine and in the device libraries, so each library has its own lookup.
#pragma once

#include <string_view>

namespace kelvra::app {

// The engine's (VxBrenloUpdate.h), "unknown result" for a code it does not give.
std::string_view EngineResultText(int code);
// The mode switch's (KelvraUpdate.h), its exchange codes included; "unknown result" likewise.
std::string_view ModeSwitchResultText(int code);
// The device command library's (VxKelvraCom.h), its exchange codes included; likewise.
std::string_view DeviceComResultText(int code);

}  // namespace kelvra::app
