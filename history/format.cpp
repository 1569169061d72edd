// JSON through nlohmann-json (every text field escaped as JSON wants, invalid UTF-8 replaced),
// CSV quoted where a field holds a comma, a quote or a line break.
#include "history/format.h"

#include <nlohmann/json.hpp>

namespace kelvra::history {
namespace {

// A field without a comma, quote or line break comes back as it is, an empty one included.
// Otherwise it is wrapped in quotes and each inner quote doubled: a"b,c becomes "a""b,c".
std::string quoted(const std::string& field) {
    if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
    std::string s = "\"";
    for (const char c : field) {
        if (c == '"') s += '"';
        s += c;
    }
    return s + "\"";
}

}  // namespace

std::string toJson(const Record& r, bool withFlightLog) {
    // ordered_json prints the keys in the order they are assigned below; the plain json type would
    // sort them by name.
    nlohmann::ordered_json j;
    j["id"] = r.id;
    j["uuid"] = r.uuid;
    j["started"] = r.started;
    j["ended"] = r.ended;
    j["host"] = r.host;
    j["face"] = r.face;
    j["user"] = r.user;
    j["port"] = r.port;
    j["usb_path"] = r.usbPath;
    // A missing id becomes null, so it stays distinct from an id of 0; toCsv leaves the field
    // empty instead.
    if (r.deviceId)
        j["device_id"] = deviceIdText(*r.deviceId);
    else
        j["device_id"] = nullptr;
    j["model_code"] = r.modelCode;
    j["firmware"] = r.firmwareName;
    j["firmware_path"] = r.firmwarePath;
    j["firmware_size"] = r.firmwareSize;
    j["firmware_sha256"] = r.firmwareSha256;
    j["version"] = r.version;
    j["verify"] = r.verify;
    j["step"] = r.step;
    j["code"] = r.code;
    j["ok"] = r.ok;
    j["cancelled"] = r.cancelled;
    j["firmware_may_be_incomplete"] = r.firmwareMayBeIncomplete;
    j["engine_stage"] = r.engineStage;
    if (withFlightLog) j["flight_log"] = r.flightLog;
    // Indent -1 keeps the object on one line, since line breaks inside the flight log are escaped.
    // The replace handler matters because the default one throws on invalid UTF-8, and one odd
    // file name would then cost the whole record.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// These 22 names must stay in step with the fields array in toCsv, which nothing checks. Neither
// this nor a row ends in a line break.
std::string csvHeader() {
    return "id,started,ended,host,face,user,port,usb_path,device_id,model_code,firmware,"
           "firmware_size,firmware_sha256,version,verify,step,code,ok,cancelled,"
           "firmware_may_be_incomplete,engine_stage,uuid";
}

std::string toCsv(const Record& r) {
    const std::string fields[] = {std::to_string(r.id),
                                  r.started,
                                  r.ended,
                                  r.host,
                                  r.face,
                                  r.user,
                                  std::to_string(r.port),
                                  r.usbPath,
                                  r.deviceId ? deviceIdText(*r.deviceId) : "",
                                  std::to_string(r.modelCode),
                                  r.firmwareName,
                                  std::to_string(r.firmwareSize),
                                  r.firmwareSha256,
                                  r.version,
                                  r.verify ? "1" : "0",
                                  r.step,
                                  std::to_string(r.code),
                                  r.ok ? "1" : "0",
                                  r.cancelled ? "1" : "0",
                                  r.firmwareMayBeIncomplete ? "1" : "0",
                                  std::to_string(r.engineStage),
                                  r.uuid};
    std::string row;
    // An empty row marks the first field, which works because the id comes first and is never
    // empty text. With a possibly empty field in front, its comma would be lost and the columns
    // would shift.
    for (const std::string& f : fields) row += (row.empty() ? "" : ",") + quoted(f);
    return row;
}

}  // namespace kelvra::history
