// The record's columns, in one order for both engines' inserts and selects.
#pragma once

namespace kelvra::history {

inline constexpr const char* kColumns =
    "uuid, started, ended, host, face, username, port, usb_path, device_id, model_code, "
    "firmware_name, firmware_path, firmware_size, firmware_sha256, firmware_version, verify, "
    "step, code, ok, cancelled, firmware_incomplete, engine_stage, flight_log";
inline constexpr int kColumnCount = 23;

}  // namespace kelvra::history
