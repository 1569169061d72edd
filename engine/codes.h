// The engine's results (VxBrenloUpdate.h) in words, for programs that show them to a person; the
// faces add their own advice. The run log's lines are the driver's, not these.
#pragma once

#include <array>
#include <string_view>

#include "VxBrenloUpdate.h"

namespace kelvra::engine {

struct CodeText {
    int code;
    std::string_view text;
};

inline constexpr std::array<CodeText, 19> kResultTexts{{
    {VXBRENLOUPDATE_OK, "success"},
    {VXBRENLOUPDATE_BAD_ARGUMENT, "bad argument (the firmware path is too long or unusable)"},
    {VXBRENLOUPDATE_BAD_FILE_TYPE, "the firmware file's name does not end in hex or bin"},
    {VXBRENLOUPDATE_CONVERT_FAILED, "the firmware file could not be converted"},
    {VXBRENLOUPDATE_PORT_BUSY, "the port is in use"},
    {VXBRENLOUPDATE_PORT_FAILED, "the port cannot be opened"},
    {VXBRENLOUPDATE_NO_PRODUCT_STRING, "the bridge's product string cannot be read"},
    {VXBRENLOUPDATE_NO_SERIAL_NUMBER, "the bridge's serial number cannot be read"},
    {VXBRENLOUPDATE_WRONG_DEVICE, "the device on this port is not a Tessiv logger"},
    {VXBRENLOUPDATE_BRIDGE_UNREACHABLE, "the bridge's latch pins cannot be reached"},
    {VXBRENLOUPDATE_ENTER_MODE_FAILED, "entering programming mode failed"},
    {VXBRENLOUPDATE_SYNC_FAILED, "synchronisation with the bootloader failed"},
    {VXBRENLOUPDATE_BAUD_CHANGE_FAILED, "the baud-rate change failed"},
    {VXBRENLOUPDATE_SIGNATURE_FAILED, "the silicon signature is wrong or unreadable"},
    {VXBRENLOUPDATE_ERASE_FAILED, "erasing the flash failed"},
    {VXBRENLOUPDATE_PROGRAM_FAILED, "programming failed or was cancelled"},
    {VXBRENLOUPDATE_VERIFY_FAILED, "verifying failed or was cancelled"},
    {VXBRENLOUPDATE_LEAVE_MODE_FAILED, "leaving programming mode failed"},
    {VXBRENLOUPDATE_SECOND_LATCH_FAILED, "the second latch write failed"},
}};

// Text of a result of VxBrenloUpdate or VxBrenloUpdate_Reset; "unknown result" for any other.
inline std::string_view ResultText(int code) {
    for (const auto& entry : kResultTexts) {
        if (entry.code == code) return entry.text;
    }
    return "unknown result";
}

}  // namespace kelvra::engine
