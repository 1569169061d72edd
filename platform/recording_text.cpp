// The texts of a recording that the process's recording itself writes (its header line) and that
// every event line uses (quoted strings); shared by libKelvraPlatform.so and the layer's copies.
#include <string>

#include "common/json_text.h"
#include "platform/recorder.h"

namespace kelvra::platform::detail {

std::string jsonQuoted(const std::string& text) { return jsonText(text); }

std::string recordingHeader(const char* program, const char* version, int argc,
                            const char* const* argv, const std::string& startedUtc) {
    // The arguments a replay shows and the session tests run again; one that is not UTF-8 (a
    // Latin-1 file name) keeps its place, with U+FFFD for the bytes JSON cannot carry.
    JsonValue args = JsonValue::array();
    for (int i = 0; i < argc && argv != nullptr; ++i)
        args.push_back(argv[i] != nullptr ? argv[i] : "");
    JsonValue header;
    header["format"] = "kelvra-session";
    header["version"] = 1;
    header["program"] = program != nullptr ? program : "";
    header["programVersion"] = version != nullptr ? version : "";
    header["args"] = std::move(args);
    header["started"] = startedUtc;
    return jsonText(header);
}

}  // namespace kelvra::platform::detail
