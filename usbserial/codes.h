// Results of the link library (VxBrenloUsbSerialEx.h) in words, for logs and tools; the
// transport that interprets them lives in devicelink/.
#pragma once

#include <array>
#include <string_view>

#include "VxBrenloUsbSerialEx.h"

namespace kelvra::usbserial {

// VxBrenloUsbSerialEx_FlushComm's result when the side was emptied (it is a count-like success,
// not one of the results below).
inline constexpr int kFlushDone = 1;

struct CodeText {
    int code;
    std::string_view text;
};

inline constexpr std::array<CodeText, 6> kResultTexts{{
    {VXBRENLOUSBSERIALEX_OK, "success"},
    {VXBRENLOUSBSERIALEX_FAILED,
     "bad or closed handle, bad argument, or the port's line could not be set up"},
    {VXBRENLOUSBSERIALEX_NO_DEVICE, "no device with that identifier is present"},
    {VXBRENLOUSBSERIALEX_NO_PORT, "the port does not exist"},
    {VXBRENLOUSBSERIALEX_WRITE_FAILED, "the write failed"},
    {VXBRENLOUSBSERIALEX_BUSY, "the port is held by another program or handle"},
}};

// Text of a result of the link library's exports; "unknown result" for any other.
inline std::string_view ResultText(int code) {
    for (const auto& entry : kResultTexts) {
        if (entry.code == code) return entry.text;
    }
    return "unknown result";
}

}  // namespace kelvra::usbserial
