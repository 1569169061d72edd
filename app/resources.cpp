// Resource script reader. The script is tokenised (names, numbers, strings, punctuation; comments
// and preprocessor lines dropped) and read statement by statement. Strings follow the resource
// compiler's rules: "" inside a string is one quote, and the escapes \n \t \\ \" are understood.
#include "app/resources.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "app/catalogue.h"

namespace kelvra::app {
namespace {

// What the Lexer hands to the Reader, one at a time. The line is where the token starts, which is
// what error messages report. The number is set only by the numeric branch, and the default kind
// End is what the Lexer returns once the script is used up.
struct Token {
    enum class Kind { Name, Number, String, Punct, End } kind = Kind::End;
    std::string text;  // name, punctuation, or the string's UTF-8 contents
    long number = 0;
    int line = 0;
};

class Lexer {
public:
    explicit Lexer(std::string_view s) : s_(s) {}

    // The first character picks the kind of token, and whatever fits no other kind becomes a
    // single punctuation character. At the end of the script each further call returns End again,
    // so the Reader may look at the token without checking the position.
    Token next() {
        skipSpaceAndComments();
        Token t;
        t.line = line_;
        if (at_ >= s_.size()) return t;
        const char c = s_[at_];
        // Tested before names, because the L of L"text" would otherwise be read as a name of its
        // own. The prefix is skipped and makes no difference to the contents.
        if (c == '"' || ((c == 'L' || c == 'l') && at_ + 1 < s_.size() && s_[at_ + 1] == '"')) {
            if (c != '"') ++at_;
            t.kind = Token::Kind::String;
            readString(t);
            return t;
        }
        if (std::isdigit(static_cast<unsigned char>(c)) ||
            (c == '-' && at_ + 1 < s_.size() &&
             std::isdigit(static_cast<unsigned char>(s_[at_ + 1])))) {
            const std::size_t start = at_;
            ++at_;
            while (at_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[at_])))) ++at_;
            t.kind = Token::Kind::Number;
            t.text = std::string(s_.substr(start, at_ - start));
            // The long suffix is cut off for the conversion only; text keeps it. Base 0 takes the
            // radix from the spelling: "0x50L" gives 80, "010" gives 8 and "-1" gives -1.
            std::string digits = t.text;
            if (!digits.empty() && (digits.back() == 'L' || digits.back() == 'l'))
                digits.pop_back();
            char* end = nullptr;
            t.number = std::strtol(digits.c_str(), &end, 0);
            if (end == nullptr || *end != '\0') t.kind = Token::Kind::Name;  // e.g. "1x"
            return t;
        }
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            const std::size_t start = at_;
            while (at_ < s_.size() &&
                   (std::isalnum(static_cast<unsigned char>(s_[at_])) || s_[at_] == '_'))
                ++at_;
            t.kind = Token::Kind::Name;
            t.text = std::string(s_.substr(start, at_ - start));
            return t;
        }
        t.kind = Token::Kind::Punct;
        t.text = std::string(1, c);
        ++at_;
        return t;
    }

    // Stays true once set, since next() itself has no way to report an error. The Reader asks
    // after each token.
    bool failed() const { return failed_; }

private:
    void skipSpaceAndComments() {
        // A "#" starts a preprocessor line only when nothing but blanks precedes it on its line;
        // elsewhere it becomes a punctuation token.
        bool lineStart = at_ == 0 || s_[at_ - 1] == '\n';
        while (at_ < s_.size()) {
            const char c = s_[at_];
            if (c == '\n') {
                ++line_;
                ++at_;
                lineStart = true;
            } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
                ++at_;
            } else if (c == '#' && lineStart) {
                while (at_ < s_.size() && s_[at_] != '\n') ++at_;
            } else if (c == '/' && at_ + 1 < s_.size() && s_[at_ + 1] == '/') {
                while (at_ < s_.size() && s_[at_] != '\n') ++at_;
            } else if (c == '/' && at_ + 1 < s_.size() && s_[at_ + 1] == '*') {
                at_ += 2;
                while (at_ + 1 < s_.size() && !(s_[at_] == '*' && s_[at_ + 1] == '/')) {
                    if (s_[at_] == '\n') ++line_;
                    ++at_;
                }
                // An unterminated comment ends the loop one short of the end, and adding 2 would
                // then pass it. The clamp keeps at_ within the script.
                at_ = std::min(at_ + 2, s_.size());
            } else if (static_cast<unsigned char>(c) == 0xEF &&
                       s_.substr(at_, 3) == "\xEF\xBB\xBF") {
                at_ += 3;  // byte order mark
            } else {
                return;
            }
            if (c != '\n' && c != ' ' && c != '\t' && c != '\r') lineStart = false;
        }
    }

    // Copies up to the closing quote and resolves escapes on the way. A string may not run over a
    // line end: a raw newline or the end of the script sets failed_ and leaves the text read so
    // far in the token.
    void readString(Token& t) {
        ++at_;  // opening quote
        for (;;) {
            if (at_ >= s_.size() || s_[at_] == '\n') {
                failed_ = true;  // unterminated
                return;
            }
            const char c = s_[at_++];
            if (c == '"') {
                // A quote directly followed by another is contents, not the end: "a ""b""" yields
                // a "b".
                if (at_ < s_.size() && s_[at_] == '"') {
                    t.text.push_back('"');
                    ++at_;
                    continue;
                }
                return;
            }
            if (c == '\\' && at_ < s_.size()) {
                const char e = s_[at_++];
                switch (e) {
                    case 'n':
                        t.text.push_back('\n');
                        break;
                    case 't':
                        t.text.push_back('\t');
                        break;
                    case 'r':
                        t.text.push_back('\r');
                        break;
                    case 'a':
                        t.text.push_back('\b');
                        break;
                    case '0':
                        t.text.push_back('\0');
                        break;
                    default:
                        t.text.push_back(e);
                        break;  // \\ and \" and the rest as themselves
                }
                continue;
            }
            t.text.push_back(c);
        }
    }

    std::string_view s_;
    std::size_t at_ = 0;
    int line_ = 1;
    bool failed_ = false;
};

// Only the token's letters are raised to capitals, so name must be given in capitals. The kind
// test keeps a quoted "END" from closing a block, and the size test keeps std::equal within name.
bool isName(const Token& t, std::string_view name) {
    if (t.kind != Token::Kind::Name || t.text.size() != name.size()) return false;
    return std::equal(t.text.begin(), t.text.end(), name.begin(), [](char a, char b) {
        return std::toupper(static_cast<unsigned char>(a)) == b;
    });
}

// A recursive descent parser with one token of lookahead in tok_. The first error clears ok_ for
// good. After that the helpers return 0 or an empty value, often without consuming a token, so a
// loop that did not test ok_ could spin forever.
class Reader {
public:
    explicit Reader(std::string_view script) : lex_(script) { advance(); }

    // Moves the module out, so a Reader serves for one call. After an error the caller gets
    // nullopt, not the part read so far.
    std::optional<ResourceModule> read(ScriptError* error) {
        while (ok_ && tok_.kind != Token::Kind::End) statement();
        if (!ok_) {
            if (error) *error = error_;
            return std::nullopt;
        }
        return std::move(module_);
    }

private:
    void advance() {
        tok_ = lex_.next();
        if (lex_.failed()) fail("unterminated string");
    }

    // Only the first error is kept, as later ones tend to follow from it. For an unterminated
    // string tok_ is already the broken token, so the line is the one where the string opens.
    void fail(std::string message) {
        if (!ok_) return;
        ok_ = false;
        error_ = {tok_.line, std::move(message)};
    }

    bool isPunct(char c) const { return tok_.kind == Token::Kind::Punct && tok_.text[0] == c; }
    void skipComma() {
        if (isPunct(',')) advance();
    }
    bool isBegin() const { return isName(tok_, "BEGIN") || isPunct('{'); }
    bool isEnd() const { return isName(tok_, "END") || isPunct('}'); }

    long number() {
        if (tok_.kind != Token::Kind::Number) {
            fail("number expected");
            return 0;
        }
        const long n = tok_.number;
        advance();
        return n;
    }
    // The range spans signed and unsigned 16-bit values, so both -1 and 65535 pass and stay
    // different ints, while 70000 is an error.
    int smallNumber() {
        const long n = number();
        if (n < -32768 || n > 65535) fail("number out of range");
        return static_cast<int>(n);
    }
    // The text is moved out before advance() replaces the token. An empty result can mean an empty
    // string or an error; ok_ tells them apart.
    std::string string() {
        if (tok_.kind != Token::Kind::String) {
            fail("string expected");
            return {};
        }
        std::string s = std::move(tok_.text);
        advance();
        return s;
    }
    void expectBegin() {
        if (!isBegin()) return fail("BEGIN expected");
        advance();
    }

    // Style expression: names and numbers joined by "|", with NOT. Names are kept, NOT names
    // dropped from the list.
    std::vector<std::string> styles() {
        std::vector<std::string> out;
        for (;;) {
            bool negate = false;
            if (isName(tok_, "NOT")) {
                negate = true;
                advance();
            }
            if (tok_.kind == Token::Kind::Name) {
                if (negate) {
                    // NOT removes only names listed before it in the same expression: "WS_BORDER |
                    // NOT WS_BORDER" leaves nothing, while the reverse order keeps the style.
                    // Spelling and case must match.
                    out.erase(std::remove(out.begin(), out.end(), tok_.text), out.end());
                } else {
                    out.push_back(tok_.text);
                }
                advance();
            } else if (tok_.kind == Token::Kind::Number) {
                // Numeric styles are accepted but not kept, so "0x1 | WS_TABSTOP" yields just
                // WS_TABSTOP.
                advance();
            } else {
                fail("style expected");
                return out;
            }
            if (!isPunct('|')) return out;
            advance();
        }
    }

    // LANGUAGE and STRINGTABLE stand alone; the other statements start with an id and name their
    // type second. Each branch leaves tok_ on the first token after its statement.
    void statement() {
        if (isName(tok_, "LANGUAGE")) {
            advance();
            const int primary = smallNumber();
            skipComma();
            number();
            module_.language = primary;
            return;
        }
        if (isName(tok_, "STRINGTABLE")) {
            advance();
            while (ok_ && !isBegin() && tok_.kind == Token::Kind::Name) advance();  // options
            stringTable();
            return;
        }
        if (tok_.kind != Token::Kind::Number && tok_.kind != Token::Kind::Name) {
            return fail("resource statement expected");
        }
        // Copied, because the next advance() overwrites tok_ and the id is needed after the type
        // has been read.
        const Token id = tok_;
        advance();
        if (id.kind != Token::Kind::Number || id.number < 0 || id.number > 65535) {
            return fail("resources are named by number");
        }
        const int number = static_cast<int>(id.number);
        if (isName(tok_, "ICON")) {
            advance();
            module_.icons[number] = string();
        } else if (isName(tok_, "DIALOGEX") || isName(tok_, "DIALOG")) {
            advance();
            dialog(number);
        } else if (isName(tok_, "VERSIONINFO")) {
            advance();
            // The manifest type may be written by name or as the number 24. As with icons, only
            // the file name is stored; the file is not opened here.
            versionInfo();
        } else if (isName(tok_, "RT_MANIFEST") ||
                   (tok_.kind == Token::Kind::Number && tok_.number == 24)) {
            advance();
            module_.manifests[number] = string();
        } else {
            fail("unknown resource type");
        }
    }

    // Several tables in one script add to the same map, and a repeated id takes the later text.
    // The comma between id and text may be left out.
    void stringTable() {
        expectBegin();
        while (ok_ && !isEnd()) {
            if (tok_.kind == Token::Kind::End) return fail("END expected");
            const int id = smallNumber();
            skipComma();
            const std::string text = string();
            // Without this test a failed entry would be stored as an empty text.
            if (ok_) module_.strings[id] = fromUtf8(text);
        }
        if (ok_) advance();
    }

    // The template is built locally and enters the module only after its closing END, so a broken
    // dialog is never stored. A second dialog with the same number replaces the first.
    void dialog(int resourceId) {
        DialogTemplate d;
        d.x = smallNumber();
        skipComma();
        d.y = smallNumber();
        skipComma();
        d.cx = smallNumber();
        skipComma();
        d.cy = smallNumber();
        if (isPunct(',')) {  // help id
            advance();
            number_or_skip();
        }
        // The options may come in any order or be absent, which leaves the defaults of
        // DialogTemplate. An option given twice takes the later value.
        while (ok_ && !isBegin()) {
            if (isName(tok_, "STYLE")) {
                advance();
                d.styles = styles();
            } else if (isName(tok_, "EXSTYLE")) {
                advance();
                d.exStyles = styles();
            } else if (isName(tok_, "CAPTION")) {
                advance();
                d.caption = fromUtf8(string());
            } else if (isName(tok_, "FONT")) {
                advance();
                d.fontPointSize = smallNumber();
                skipComma();
                d.fontName = fromUtf8(string());
                // These extra font values are read only to get past them; point size and face name
                // are what the template keeps.
                while (ok_ && isPunct(',')) {  // weight, italic, character set
                    advance();
                    number();
                }
            } else if (isName(tok_, "LANGUAGE")) {
                advance();
                smallNumber();
                skipComma();
                number();
            } else {
                return fail("dialog option expected");
            }
        }
        expectBegin();
        while (ok_ && !isEnd()) {
            if (tok_.kind == Token::Kind::End) return fail("END expected");
            d.controls.push_back(control());
        }
        if (!ok_) return;
        advance();
        module_.dialogs[resourceId] = std::move(d);
    }

    void number_or_skip() {
        if (tok_.kind == Token::Kind::Number) advance();
    }

    // The order is text, id, then class and styles for CONTROL only, then position and size, then
    // optional styles. After an error the remaining helpers yield zeros and empty strings, and
    // dialog() drops the whole template, so no step here needs its own check.
    ControlTemplate control() {
        ControlTemplate c;
        if (tok_.kind != Token::Kind::Name) {
            fail("control statement expected");
            return c;
        }
        c.statement = tok_.text;
        // Raised to capitals so that the test for CONTROL below, and later comparisons, need only
        // one spelling.
        std::transform(c.statement.begin(), c.statement.end(), c.statement.begin(),
                       [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
        advance();
        c.text = fromUtf8(string());
        skipComma();
        c.id = smallNumber();
        skipComma();
        if (c.statement == "CONTROL") {
            c.className = string();
            skipComma();
            c.styles = styles();
            skipComma();
        }
        c.x = smallNumber();
        skipComma();
        c.y = smallNumber();
        skipComma();
        c.cx = smallNumber();
        skipComma();
        c.cy = smallNumber();
        if (isPunct(',')) {
            advance();
            // Trailing styles are added to those a CONTROL statement gave before its position. An
            // extended style after them is checked for syntax and dropped.
            auto more = styles();
            c.styles.insert(c.styles.end(), more.begin(), more.end());
            if (isPunct(',')) {  // extended style
                advance();
                styles();
            }
        }
        return c;
    }

    // Before BEGIN come fields of a name and one or more numbers, such as FILEVERSION 1,2,0,5.
    // Fields other than the two versions are parsed the same way and dropped, so each of them
    // needs a number too.
    void versionInfo() {
        VersionInfo v;
        while (ok_ && !isBegin()) {
            if (tok_.kind != Token::Kind::Name) return fail("version field expected");
            const bool file = isName(tok_, "FILEVERSION");
            const bool product = isName(tok_, "PRODUCTVERSION");
            advance();
            std::vector<int> numbers;
            for (;;) {
                numbers.push_back(static_cast<int>(number()));
                if (!ok_ || !isPunct(',')) break;
                advance();
            }
            if (file) v.fileVersion = numbers;
            if (product) v.productVersion = numbers;
        }
        versionBlock(v, 0);
        if (ok_) module_.version = std::move(v);
    }

    // Calls itself for each nested BLOCK. Block names are dropped and all values land in one map,
    // so a key that occurs in two blocks keeps the later text. The depth limit bounds the
    // recursion: eight levels inside the outermost block are read, a ninth is an error.
    void versionBlock(VersionInfo& v, int depth) {
        if (depth > 8) return fail("blocks nested too deep");
        expectBegin();
        while (ok_ && !isEnd()) {
            if (isName(tok_, "BLOCK")) {
                advance();
                string();
                versionBlock(v, depth + 1);
            } else if (isName(tok_, "VALUE")) {
                advance();
                const std::string key = string();
                // With several strings after one key the last one stays. Numbers are skipped, so a
                // value such as "Translation", 0x409, 1200 leaves no entry.
                while (ok_ && isPunct(',')) {
                    advance();
                    if (tok_.kind == Token::Kind::String) {
                        v.strings[key] = fromUtf8(string());
                    } else {
                        number();
                    }
                }
            } else {
                return fail("BLOCK or VALUE expected");
            }
        }
        if (ok_) advance();
    }

    Lexer lex_;
    Token tok_;
    bool ok_ = true;
    ScriptError error_;
    ResourceModule module_;
};

// Not owned: the module set here must outlive its use by the lookups below.
const ResourceModule* g_active = nullptr;

}  // namespace

// Compares the spelling exactly as the script wrote it, case included.
bool ControlTemplate::hasStyle(std::string_view name) const {
    return std::find(styles.begin(), styles.end(), name) != styles.end();
}

// The first match in template order wins when controls share an id. The pointer goes into the
// controls vector and is invalid once that vector grows or the template is destroyed.
const ControlTemplate* DialogTemplate::control(int id) const {
    for (const auto& c : controls)
        if (c.id == id) return &c;
    return nullptr;
}

bool DialogTemplate::hasStyle(std::string_view name) const {
    return std::find(styles.begin(), styles.end(), name) != styles.end();
}

// Null means the id is absent, which differs from an entry with empty text. The pointer refers to
// the module's own map entry.
const Text* ResourceModule::string(int id) const {
    const auto it = strings.find(id);
    return it == strings.end() ? nullptr : &it->second;
}

const DialogTemplate* ResourceModule::dialog(int id) const {
    const auto it = dialogs.find(id);
    return it == dialogs.end() ? nullptr : &it->second;
}

// The script need only live for this call, since tokens copy their text and the returned module
// holds no views into it.
std::optional<ResourceModule> readResourceScript(std::string_view script, ScriptError* error) {
    return Reader(script).read(error);
}

// Null is allowed and leaves no module active. The pointer is swapped without a lock.
void setResourceModule(const ResourceModule* module) { g_active = module; }
const ResourceModule* resourceModule() { return g_active; }

// Returns a copy, so the text stays valid after the active module changes. No active module and an
// unknown id both give an empty text; a caller that must tell them apart uses resourceModule().
Text LoadText(int id) {
    if (g_active == nullptr) return {};
    const Text* text = g_active->string(id);
    return text ? *text : Text();
}

Text LoadModelText(int id) { return replaceAll(LoadText(id), u"%s", kModelName); }

}  // namespace kelvra::app
