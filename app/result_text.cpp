// The libraries' text tables behind one set of lookups for the faces (result_text.h).
#include "app/result_text.h"

#include "devicecom/codes.h"
#include "engine/codes.h"
#include "modeswitch/codes.h"

namespace kelvra::app {

std::string_view EngineResultText(int code) { return engine::ResultText(code); }
std::string_view ModeSwitchResultText(int code) { return modeswitch::ResultText(code); }
std::string_view DeviceComResultText(int code) { return com::ResultText(code); }

}  // namespace kelvra::app
