// Texts for Windows error codes, with the fix for the usual problems. Internal to platform/win32.
#pragma once

#include <cstdint>
#include <string>

namespace kelvra::platform::win32 {

// "<what> on <path>: <system text>", or a hint for absent and busy ports.
std::string describeError(std::uint32_t error, const std::string& what, const std::string& path);
// The system's text of an error code, without the line end, in the ANSI code page.
std::string systemErrorText(std::uint32_t error);
// The same text in UTF-8, for messages that name paths in UTF-8.
std::string systemErrorTextUtf8(std::uint32_t error);

}  // namespace kelvra::platform::win32
