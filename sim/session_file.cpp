// Reading a recorded session: each line parsed as JSON (nlohmann-json), held to the flat objects
// the recorder writes (strings, numbers, booleans, arrays of numbers or strings; no nested
// objects, no field twice), then the checks each kind of line needs.
#include "sim/session_file.h"

#include <nlohmann/json.hpp>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>

namespace kelvra::sim {
namespace {

using Json = nlohmann::json;

// Carries why a line is refused, but not where. parseLine, Fields and the two line readers throw
// it, and parseSession, which counts the lines, catches it and turns it into a SessionError or,
// for a cut last line, into the normal end of the session.
struct Bad {
    std::string message;
};

// One line as a flat JSON object.
Json parseLine(std::string_view line) {
    std::set<std::string> keys;
    bool twice = false;
    std::string repeated;
    // Fields are seen as they are parsed, so a field given twice is caught (the parsed object
    // keeps only one of them).
    const auto look = [&](int depth, Json::parse_event_t event, Json& value) {
        // The outermost object starts at depth 0, so a start any deeper is an object inside a
        // field or an array. Bad is not a Json::exception, so it passes the catch below with its
        // message unchanged.
        if (event == Json::parse_event_t::object_start && depth > 0)
            throw Bad{"nested objects are not part of a session line"};
        if (event == Json::parse_event_t::key && depth == 1 &&
            !keys.insert(value.get<std::string>()).second && !twice) {
            // Only noted here and thrown after the parse, so a line that is also broken JSON is
            // reported as broken JSON. The first repeated field is the one named.
            twice = true;
            repeated = value.get<std::string>();
        }
        // True keeps the value; false would make the parser drop it from the result.
        return true;
    };
    Json j;
    try {
        j = Json::parse(line.begin(), line.end(), look);
    } catch (const Json::exception& e) {
        // "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error ..."
        std::string what = e.what();
        const auto colon = what.find(": ");
        throw Bad{"not JSON: " + (colon == std::string::npos ? what : what.substr(colon + 2))};
    }
    if (!j.is_object()) throw Bad{"not a JSON object"};
    if (twice) throw Bad{"field \"" + repeated + "\" given twice"};
    // Objects were stopped during the parse, so this pass is left to refuse arrays, booleans and
    // nulls inside an array. A null directly in a field gets through here and fails at the type
    // check of the getter that reads it.
    for (const auto& [key, value] : j.items()) {
        if (!value.is_array()) continue;
        for (const auto& item : value)
            if (!item.is_string() && !item.is_number())
                throw Bad{"\"" + key + "\" holds a value that is neither a number nor a string"};
    }
    return j;
}

// Typed access to one line's fields, each error naming the field.
class Fields {
public:
    explicit Fields(Json o) : o_(std::move(o)) {}

    // True for a field holding null as well, so an optional field with a wrong value is refused by
    // its getter and not taken as absent.
    bool has(std::string_view key) const { return o_.contains(key); }
    std::string text(std::string_view key) const {
        const Json& v = find(key);
        if (!v.is_string()) throw Bad{"\"" + std::string(key) + "\" is not a string"};
        return v.get<std::string>();
    }
    double real(std::string_view key) const {
        const Json& v = find(key);
        if (!v.is_number()) throw Bad{"\"" + std::string(key) + "\" is not a number"};
        const double d = v.get<double>();
        if (!std::isfinite(d)) throw Bad{"\"" + std::string(key) + "\" is not a number"};
        return d;
    }
    // Goes through double, so 3.0 counts as 3 and 3.5 is refused. The limits passed in this file
    // are all small enough for a double to hold exactly. The range test has to come before the
    // cast, because converting a double that does not fit is undefined.
    long long integer(std::string_view key, long long min, long long max) const {
        const double d = real(key);
        if (d != std::floor(d) || d < static_cast<double>(min) || d > static_cast<double>(max))
            throw Bad{"\"" + std::string(key) + "\" is out of range (" + std::to_string(min) +
                      " to " + std::to_string(max) + ")"};
        return static_cast<long long>(d);
    }
    // The reference points into this object's own JSON, so it must not outlive the Fields it came
    // from.
    const Json& array(std::string_view key) const {
        const Json& v = find(key);
        if (!v.is_array()) throw Bad{"\"" + std::string(key) + "\" is not an array"};
        return v;
    }

private:
    const Json& find(std::string_view key) const {
        const auto it = o_.find(key);
        if (it == o_.end()) throw Bad{"\"" + std::string(key) + "\" is missing"};
        return *it;
    }
    Json o_;
};

struct KindName {
    SessionEvent::Kind kind;
    const char* name;
};
// Serves both directions: readEvent looks a kind up by name, sessionKindName finds the name again.
// A new kind needs a row here and a larger array size, or its lines are refused as unknown.
constexpr std::array<KindName, 9> kKinds{{
    {SessionEvent::Kind::Open, "open"},
    {SessionEvent::Kind::Write, "write"},
    {SessionEvent::Kind::Read, "read"},
    {SessionEvent::Kind::Purge, "purge"},
    {SessionEvent::Kind::Close, "close"},
    {SessionEvent::Kind::Latch, "latch"},
    {SessionEvent::Kind::Discover, "discover"},
    {SessionEvent::Kind::Product, "product"},
    {SessionEvent::Kind::Serial, "serial"},
}};

// Two digits make one byte, in either case: "0aFF" gives 0x0A, 0xFF. An empty string gives no
// bytes and is valid.
std::vector<std::uint8_t> hexField(const Fields& f) {
    const std::string hex = f.text("hex");
    if (hex.size() % 2 != 0) throw Bad{"\"hex\" has an odd number of digits"};
    std::vector<std::uint8_t> bytes(hex.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        unsigned v = 0;
        // The end pointer matters as much as the error code: for "1g" the conversion stops after
        // the 1 and reports success, one character short. The position in the message counts from
        // 1, so a bad third pair is reported at digit 5.
        const auto [end, ec] = std::from_chars(hex.data() + 2 * i, hex.data() + 2 * i + 2, v, 16);
        if (ec != std::errc{} || end != hex.data() + 2 * i + 2)
            throw Bad{"bad hex in \"hex\" at digit " + std::to_string(2 * i + 1)};
        bytes[i] = static_cast<std::uint8_t>(v);
    }
    return bytes;
}

// The length test refuses short forms such as "10c", which would convert without error, and keeps
// the value within 16 bits for the cast.
std::uint16_t hexId(const Fields& f, std::string_view key) {
    const std::string s = f.text(key);
    unsigned v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
    if (s.size() != 4 || ec != std::errc{} || end != s.data() + s.size())
        throw Bad{"\"" + std::string(key) + "\" is not 4 hex digits"};
    return static_cast<std::uint16_t>(v);
}

constexpr long long kMaxTimeMs = 1e12;

// The format and version are settled before any other field is read, so a foreign file or another
// version is refused as such and not for a field it lacks. "args" must be present but may be
// empty; the three texts stay empty when absent.
void readHeader(const Fields& f, Session& session) {
    if (!f.has("format") || f.text("format") != "kelvra-session")
        throw Bad{"not a kelvra session recording (the first line names no \"kelvra-session\")"};
    session.version = static_cast<int>(f.integer("version", 0, 1000));
    if (session.version != 1)
        throw Bad{"session format version " + std::to_string(session.version) +
                  " is not known (this kelvra-sim reads version 1)"};
    if (f.has("program")) session.program = f.text("program");
    if (f.has("programVersion")) session.programVersion = f.text("programVersion");
    if (f.has("started")) session.started = f.text("started");
    for (const auto& item : f.array("args")) {
        if (!item.is_string()) throw Bad{"\"args\" holds a value that is not a string"};
        session.args.push_back(item.get<std::string>());
    }
}

// Reads the shared fields first, then those of the kind. Fields that the kind does not use are
// ignored, and their members keep the defaults.
SessionEvent readEvent(const Fields& f) {
    SessionEvent e;
    const std::string kind = f.text("kind");
    bool known = false;
    for (const auto& k : kKinds) {
        if (kind == k.name) {
            e.kind = k.kind;
            known = true;
        }
    }
    if (!known) throw Bad{"unknown kind \"" + kind + "\""};
    e.t = f.real("t");
    if (e.t < 0 || e.t > kMaxTimeMs) throw Bad{"\"t\" is out of range"};
    if (f.has("ms")) {
        e.ms = f.real("ms");
        if (e.ms < 0 || e.ms > kMaxTimeMs) throw Bad{"\"ms\" is out of range"};
    }
    using K = SessionEvent::Kind;
    // A discover concerns no single port, so its port stays 0; a close carries no result, so that
    // stays 0 too.
    if (e.kind != K::Discover) e.port = static_cast<int>(f.integer("port", 1, 255));
    if (e.kind != K::Close) e.result = static_cast<int>(f.integer("result", -1000000, 1000000000));
    switch (e.kind) {
        case K::Open:
            e.baud = static_cast<std::uint32_t>(f.integer("baud", 0, 0xFFFFFFFFll));
            e.parity = static_cast<int>(f.integer("parity", -1000, 1000));
            e.stopBits = static_cast<int>(f.integer("stop", -1000, 1000));
            e.byteSize = static_cast<int>(f.integer("bits", -1000, 1000));
            break;
        case K::Write:
            e.bytes = hexField(f);
            // Only a positive result is a byte count to compare: 3 with "0a0b" is refused, while
            // zero or a negative result is accepted whatever the bytes are.
            if (e.result > 0 && static_cast<std::size_t>(e.result) != e.bytes.size())
                throw Bad{"\"result\" does not match the bytes in \"hex\""};
            break;
        case K::Read:
            e.bytes = hexField(f);
            e.want = static_cast<std::size_t>(f.integer("want", 0, 1ll << 31));
            e.limitMs = static_cast<std::uint32_t>(f.integer("limit", 0, 0xFFFFFFFFll));
            if (e.bytes.size() > e.want) throw Bad{"more bytes in \"hex\" than \"want\""};
            if (e.result > 0 && static_cast<std::size_t>(e.result) != e.bytes.size())
                throw Bad{"\"result\" does not match the bytes in \"hex\""};
            // Left unset when the field is absent, which keeps "not recorded" apart from a first
            // byte after 0 ms.
            if (f.has("first")) {
                const double first = f.real("first");
                if (first < 0 || first > kMaxTimeMs) throw Bad{"\"first\" is out of range"};
                e.first = first;
            }
            break;
        case K::Purge:
            e.which = static_cast<int>(f.integer("which", -1000000, 1000000));
            break;
        case K::Close:
            break;
        case K::Latch:
            e.mask = static_cast<std::uint16_t>(f.integer("mask", 0, 0xFFFF));
            e.word = static_cast<std::uint16_t>(f.integer("word", 0, 0xFFFF));
            break;
        case K::Discover:
            e.vid = hexId(f, "vid");
            e.pid = hexId(f, "pid");
            for (const auto& item : f.array("ports")) {
                // An item that is not a number becomes 0, which the range test below then refuses
                // with the same message.
                const double d = item.is_number() ? item.get<double>() : 0;
                if (d != std::floor(d) || d < 1 || d > 255)
                    throw Bad{"\"ports\" holds a port out of 1..255"};
                e.ports.push_back(static_cast<int>(d));
            }
            break;
        case K::Product:
        case K::Serial:
            // With any other result the text stays unset, even if the line has one; with result 0
            // a missing text is an error.
            if (e.result == 0) e.text = f.text("text");
            break;
    }
    return e;
}

}  // namespace

// For example, --simulate 2 --sim-recorded x -v -- --sim-a becomes -v -- --sim-a: from "--" on,
// everything is copied untouched, the marker included.
std::vector<std::string> hostArguments(const std::vector<std::string>& recorded) {
    std::vector<std::string> args;
    for (std::size_t i = 0; i < recorded.size(); ++i) {
        const std::string& arg = recorded[i];
        if (arg == "--") {
            args.insert(args.end(), recorded.begin() + static_cast<long>(i), recorded.end());
            break;
        }
        if (arg == "--simulate") {
            // Its number is optional: only digits that follow belong to it.
            const bool number =
                i + 1 < recorded.size() && !recorded[i + 1].empty() &&
                recorded[i + 1].find_first_not_of("0123456789") == std::string::npos;
            if (number) ++i;
            continue;
        }
        // These two take a value, so the next argument goes as well. They must be tested before
        // the "--sim-" prefix below, which would drop the option alone and leave its value behind
        // as a host argument. As the last argument, the extra step merely ends the loop.
        if (arg == "--sim-recorded" || arg == "--sim-faulty") {
            ++i;
            continue;
        }
        if (arg.rfind("--simulate=", 0) == 0 || arg.rfind("--sim-", 0) == 0) continue;
        args.push_back(arg);
    }
    return args;
}

const char* sessionKindName(SessionEvent::Kind kind) {
    for (const auto& k : kKinds) {
        if (k.kind == kind) return k.name;
    }
    return "?";
}

// Walks the text line by line: the first line that is not blank must be the header, each later one
// an event. The first bad line ends the parse without a session, so a caller never gets a partly
// filled one alongside an error.
std::optional<Session> parseSession(std::string_view text, SessionError& error) {
    if (text.size() > kMaxSessionFile) {
        error = {0, "the file is larger than " + std::to_string(kMaxSessionFile >> 20) + " MiB"};
        return std::nullopt;
    }
    Session session;
    bool header = false;
    int number = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        // Blank lines are counted too, so the numbers in errors and events match what an editor
        // shows.
        ++number;
        const std::size_t eol = text.find('\n', at);
        const bool cut = eol == std::string_view::npos;
        // A carriage return before the line end stays in the line; JSON treats it as white space,
        // so files with CRLF ends parse as well.
        const std::string_view line = text.substr(at, cut ? std::string_view::npos : eol - at);
        at = cut ? text.size() : eol + 1;
        // Tested before the parse and outside the try, so an overlong last line is refused even
        // when it was cut off.
        if (line.size() > kMaxSessionLine) {
            error = {number,
                     "the line is longer than " + std::to_string(kMaxSessionLine >> 20) + " MiB"};
            return std::nullopt;
        }
        if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
        try {
            Fields fields(parseLine(line));
            if (!header) {
                readHeader(fields, session);
                header = true;
            } else {
                SessionEvent event = readEvent(fields);
                event.line = number;
                session.events.push_back(std::move(event));
            }
        } catch (const Bad& bad) {
            // The last line of a run killed while writing it: everything before it stands.
            if (cut && header) break;
            error = {number, bad.message};
            return std::nullopt;
        }
    }
    // Also reached when the file holds nothing but blank lines.
    if (!header) {
        error = {0, "the file is empty: no session header"};
        return std::nullopt;
    }
    return session;
}

std::optional<Session> readSessionFile(const std::string& path, SessionError& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = {0, "cannot open the file"};
        return std::nullopt;
    }
    std::string text;
    std::array<char, 1 << 16> chunk;
    // The last, short read fails but still delivers bytes, which gcount() reveals. A file of
    // 100000 bytes comes as 65536, then 34464, then 0, which ends the loop.
    while (in.read(chunk.data(), chunk.size()) || in.gcount() > 0) {
        text.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
        // Checked after each chunk, so memory use stops at most one chunk past the limit, even for
        // input that never ends.
        if (text.size() > kMaxSessionFile) {
            error = {0,
                     "the file is larger than " + std::to_string(kMaxSessionFile >> 20) + " MiB"};
            return std::nullopt;
        }
    }
    return parseSession(text, error);
}

}  // namespace kelvra::sim
