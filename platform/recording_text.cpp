// The texts of a recording that the process's recording itself writes (its header line) and that
// every event line uses (quoted strings); shared by libKelvraPlatform.so and the layer's copies.
#include <cstdio>
#include <string>

#include "platform/recorder.h"

namespace kelvra::platform::detail {

std::string jsonQuoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", u);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string recordingHeader(const char* program, const char* version, int argc,
                            const char* const* argv, const std::string& startedUtc) {
    std::string args = "[";
    for (int i = 0; i < argc && argv != nullptr; ++i) {
        if (i > 0) args += ',';
        args += jsonQuoted(argv[i] != nullptr ? argv[i] : "");
    }
    args += ']';
    return "{\"format\":\"kelvra-session\",\"version\":1,\"program\":" +
           jsonQuoted(program != nullptr ? program : "") +
           ",\"programVersion\":" + jsonQuoted(version != nullptr ? version : "") +
           ",\"args\":" + args + ",\"started\":" + jsonQuoted(startedUtc) + "}";
}

}  // namespace kelvra::platform::detail
