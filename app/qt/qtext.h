// The core's UTF-16 text as QString and back.
#pragma once

#include <QString>

#include "app/text.h"

namespace kelvra::app::qt {

inline QString toQString(const Text& text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

inline Text fromQString(const QString& text) {
    return Text(reinterpret_cast<const char16_t*>(text.utf16()),
                static_cast<std::size_t>(text.size()));
}

}  // namespace kelvra::app::qt
