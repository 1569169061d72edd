// Text of the updater: UTF-16 strings (the catalogue's and the dialog's), with the conversions and
// the two placeholder fills the catalogue uses ("%s" for the model name, "%d" for a number).
#pragma once

#include <string>
#include <string_view>

namespace kelvra::app {

using Text = std::u16string;

// UTF-8 <-> UTF-16. Malformed input becomes U+FFFD; nothing throws.
Text fromUtf8(std::string_view utf8);
std::string toUtf8(std::u16string_view text);

// Every "%s" replaced by `value`, scanning left to right without overlaps.
Text replaceAll(std::u16string_view text, std::u16string_view what, std::u16string_view value);
// The text used as a format with one integer: the first "%d" becomes the number, "%%" a percent
// sign; any other "%" is kept as it stands.
Text formatInt(std::u16string_view format, int value);

}  // namespace kelvra::app
