// The one conversion between the libraries' 8-bit paths (text in the ANSI code page) and the
// UTF-16 of the system's wide calls.
#pragma once

#include <string>
#include <string_view>

namespace kelvra::platform::win32 {

// The UTF-16 form of an ANSI-code-page path; empty when `ansi` is empty or not valid text in
// the code page.
std::wstring widePath(std::string_view ansi);

// The ANSI-code-page form of a UTF-16 path; when a character has no place in the code page (it
// would otherwise turn into '?' and name another file), the form of the existing path's short
// (8.3) name, else empty.
std::string ansiPath(std::wstring_view wide);

}  // namespace kelvra::platform::win32
