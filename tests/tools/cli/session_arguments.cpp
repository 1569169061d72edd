// Checks and rewrites a recorded session's arguments for a test run (see the header).
#include "tests/tools/cli/session_arguments.h"

#include <algorithm>
#include <mutex>
#include <sstream>

#include "sim/session_file.h"
#include "tests/common/process.h"

namespace kelvra::test {

namespace fs = std::filesystem;

namespace {

// Options and positionals whose value names a file, by what kelvra does with it.
const std::set<std::string> kOutputOptions = {"--out", "--record"};
// Matched against an option's long name, so a short spelling is covered once longName has mapped
// it: -f counts as --firmware.
const std::set<std::string> kInputOptions = {"--firmware", "--settings"};
// These are the slot names the man page gives to positionals, not words a user types.
const std::set<std::string> kInputPositionals = {"file", "input"};

// Turns "\-\-out" into "--out" and drops three-character font changes such as "\fB". A lone
// backslash at the very end stays as it is.
std::string unescapeRoff(std::string_view text) {
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            if (text[i + 1] == 'f' && i + 2 < text.size()) {  // a font change
                // Together with the loop's own ++i this passes the backslash, the f and the font
                // letter.
                i += 2;
                continue;
            }
            plain += text[++i];  // "\-" and the like
            continue;
        }
        plain += text[i];
    }
    return plain;
}

// Takes a line already unescaped: "-o,--out TEXT" gives an option with two names and a value,
// "file" a positional. Positionals are appended in page order, which Checker::word relies on to
// fill them.
void addEntry(KelvraCommand& command, const std::string& line) {
    const auto space = line.find(' ');
    const std::string names = line.substr(0, space);
    if (names.empty()) return;
    if (names[0] != '-') {
        command.positionals.push_back(names);
        return;
    }
    KelvraOption option;
    std::istringstream list(names);
    for (std::string name; std::getline(list, name, ',');)
        if (!name.empty()) option.names.push_back(name);
    // The word after the space is not kept; that there is one is what marks an option with a
    // value.
    option.takesValue = space != std::string::npos;
    command.options.push_back(option);
}

// For the path "settings get" the keys tried are "settings get", "settings" and "", so the
// innermost definition of a name wins. The result points into the vocabulary and is null when no
// level has the name.
const KelvraOption* findOption(const KelvraVocabulary& vocabulary,
                               const std::vector<std::string>& path, const std::string& name) {
    // The command's own options, then those of the commands around it, then the program's.
    for (std::size_t depth = path.size() + 1; depth-- > 0;) {
        std::string key;
        for (std::size_t i = 0; i < depth; ++i) key += (i ? " " : "") + path[i];
        const auto command = vocabulary.find(key);
        if (command == vocabulary.end()) continue;
        for (const KelvraOption& option : command->second.options)
            if (std::find(option.names.begin(), option.names.end(), name) != option.names.end())
                return &option;
    }
    return nullptr;
}

std::string joined(const std::vector<std::string>& path) {
    std::string key;
    for (const auto& word : path) key += (key.empty() ? "" : " ") + word;
    return key;
}

// The first name stands in when there is no long one. addEntry stores at least one name per
// option, which front() needs.
std::string longName(const KelvraOption& option) {
    for (const auto& name : option.names)
        if (name.rfind("--", 0) == 0) return name;
    return option.names.front();
}

// The file name a recorded path comes down to; refused when there is none.
std::string fileName(const std::string& what, const std::string& value) {
    // "../../x.bin" comes down to "x.bin", while "/" and "dir/" have an empty last part. ".." is
    // its own last part and would lead out of the working folder, so it is refused by name.
    const std::string name = fs::path(value).filename().string();
    if (name.empty() || name == "." || name == "..")
        throw SessionRefused(what + " \"" + value + "\" names no file");
    return name;
}

// Walks one argument list from left to right, tracking the command in hand (path_) and how many of
// its positionals are filled (taken_). What an argument means depends on those before it. The
// result is moved out at the end, so each list needs a new Checker, and the vocabulary must
// outlive it.
class Checker {
public:
    Checker(const fs::path& beside, const KelvraVocabulary& vocabulary)
        : beside_(beside), vocabulary_(vocabulary) {}

    SessionArguments check(const std::vector<std::string>& host) {
        for (std::size_t i = 0; i < host.size(); ++i) {
            const std::string& arg = host[i];
            if (arg == "--") throw SessionRefused("arguments after \"--\" are not replayed");
            // A lone "-" is no option here and is handled as a word.
            if (arg.size() > 1 && arg[0] == '-') {
                // option() returns 1 when it used the next argument as its value, which makes the
                // loop skip it.
                i += option(arg, i + 1 < host.size() ? &host[i + 1] : nullptr);
            } else {
                word(arg);
            }
        }
        return std::move(out_);
    }

private:
    // One option (and its value); the number of following arguments it took.
    std::size_t option(const std::string& arg, const std::string* next) {
        if (arg.rfind("--", 0) == 0) {
            const auto equals = arg.find('=');
            const std::string name = arg.substr(0, equals);
            const KelvraOption& o = known(name);
            if (!o.takesValue) {
                if (equals != std::string::npos)
                    throw SessionRefused("option " + name + " takes no value");
                out_.args.push_back(name);
                return 0;
            }
            if (equals != std::string::npos) {
                value(o, name, arg.substr(equals + 1));
                return 0;
            }
            if (next == nullptr) throw SessionRefused("option " + name + " lacks its value");
            // The next argument is the value even if it starts with a dash; value() joins it to
            // the option with "=", so it cannot turn into an option of its own.
            value(o, name, *next);
            return 1;
        }
        // Short options, getopt's way: flags may share one dash, and the first that takes a
        // value takes the rest of the word, or else the next argument.
        for (std::size_t k = 1; k < arg.size(); ++k) {
            const std::string name = std::string("-") + arg[k];
            const KelvraOption& o = known(name);
            if (!o.takesValue) {
                // Flags that shared a dash come out as separate arguments, in their short
                // spelling.
                out_.args.push_back(name);
                continue;
            }
            // With "-o/tmp/x" the option is found at k = 1 and the rest, "/tmp/x", is its value,
            // giving "--out=x". The next argument is left alone.
            if (k + 1 < arg.size()) {
                value(o, name, arg.substr(k + 1));
                return 0;
            }
            if (next == nullptr) throw SessionRefused("option " + name + " lacks its value");
            value(o, name, *next);
            return 1;
        }
        return 0;
    }

    const KelvraOption& known(const std::string& name) {
        // The lookup uses the commands read so far, so an option placed before its command is
        // judged by the outer level and refused there if unknown.
        const KelvraOption* o = findOption(vocabulary_, path_, name);
        if (o == nullptr) {
            const std::string where = path_.empty() ? "kelvra" : "kelvra " + joined(path_);
            throw SessionRefused("option " + name + " is not one of " + where);
        }
        return *o;
    }

    // An option's value, in the one spelling that cannot be read as anything else.
    void value(const KelvraOption& o, const std::string& name, const std::string& v) {
        // The option sets hold long names, so -o has to become --out before the lookups; otherwise
        // its path would pass through unchanged.
        const std::string spelled = longName(o);
        if (kOutputOptions.count(spelled)) {
            out_.args.push_back(spelled + "=" + fileName(name, v));
        } else if (kInputOptions.count(spelled)) {
            out_.args.push_back(spelled + "=" + input(name, v));
        } else {
            out_.args.push_back(spelled + "=" + v);
        }
    }

    // Notes the source beside the recording and returns the bare name, which fits the argument
    // because replayArguments copies the file into the working folder under that name.
    std::string input(const std::string& what, const std::string& v) {
        const std::string name = fileName(what, v);
        out_.inputs.push_back(beside_ / name);
        return name;
    }

    // A command, or a positional argument of the command in hand.
    void word(const std::string& arg) {
        const auto here = vocabulary_.find(joined(path_));
        // A subcommand goes before a positional, and a positional before a command of an outer
        // level. While a slot is free, a word that is also an outer command fills the slot.
        if (here != vocabulary_.end() && here->second.subcommands.count(arg)) {
            enter(path_, arg);
            return;
        }
        if (here != vocabulary_.end() && taken_ < here->second.positionals.size()) {
            const std::string& slot = here->second.positionals[taken_++];
            // The "./" keeps a file name such as "-q" from being read as an option. Other
            // positionals pass as recorded.
            out_.args.push_back(kInputPositionals.count(slot) ? "./" + input(slot, arg) : arg);
            return;
        }
        // Commands run in turn: a word may start the next command at any level above.
        for (std::size_t depth = path_.size(); depth-- > 0;) {
            // After "update", the word "clock" is looked up at depth 0, where outer is empty; if
            // the program has that command, the path becomes just "clock".
            std::vector<std::string> outer(path_.begin(), path_.begin() + depth);
            const auto up = vocabulary_.find(joined(outer));
            if (up != vocabulary_.end() && up->second.subcommands.count(arg)) {
                enter(outer, arg);
                return;
            }
        }
        throw SessionRefused("\"" + arg + "\" is not a command of kelvra" +
                             (path_.empty() ? "" : " " + joined(path_)));
    }

    // The path comes by value because word() may pass path_ itself, which is replaced here. taken_
    // restarts since the new command has its own slots.
    void enter(std::vector<std::string> at, const std::string& command) {
        at.push_back(command);
        path_ = std::move(at);
        taken_ = 0;
        out_.args.push_back(command);
    }

    fs::path beside_;
    const KelvraVocabulary& vocabulary_;
    std::vector<std::string> path_;
    std::size_t taken_ = 0;
    SessionArguments out_;
};

}  // namespace

KelvraVocabulary parseKelvraManPage(std::string_view roff) {
    KelvraVocabulary vocabulary;
    // Points into the map; std::map keeps its elements in place, so the insertions further down do
    // not invalidate it. Null means the current section holds no entries to read.
    KelvraCommand* current = nullptr;
    bool entry = false;
    std::istringstream lines{std::string(roff)};
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(".SH", 0) == 0) {
            // A bare ".SH" is shorter than four characters, and substr would throw for a start
            // beyond the end.
            const std::string section =
                unescapeRoff(line.substr(std::min<std::size_t>(4, line.size())));
            current = section == "GLOBAL OPTIONS" ? &vocabulary[""] : nullptr;
            continue;
        }
        if (line.rfind(".SS ", 0) == 0) {
            const std::string path = unescapeRoff(line.substr(4));
            current = &vocabulary[path];
            const auto space = path.rfind(' ');
            // "settings get" adds "get" to "settings", and "update" adds itself to the program's
            // entry "". The parent's entry is created if its own heading has not been read yet.
            vocabulary[space == std::string::npos ? "" : path.substr(0, space)].subcommands.insert(
                space == std::string::npos ? path : path.substr(space + 1));
            continue;
        }
        if (line == ".TP") {
            entry = true;
            continue;
        }
        if (entry && current != nullptr && line.rfind(".B ", 0) == 0)
            addEntry(*current, unescapeRoff(line.substr(3)));
        // An entry is the line that follows .TP; clearing the mark keeps a later .B in the
        // description from being read as an option.
        entry = false;
    }
    return vocabulary;
}

const KelvraVocabulary& kelvraVocabulary(const std::string& program) {
    static std::mutex lock;
    static std::map<std::string, KelvraVocabulary> read;
    // Held while the program runs, so threads asking at the same time wait for one reading instead
    // of starting their own.
    const std::lock_guard<std::mutex> hold(lock);
    const auto known = read.find(program);
    if (known != read.end()) return known->second;
    const ProcessResult man = run({.program = program, .args = {"--help-man"}});
    if (man.exit != 0 || man.out.empty())
        throw std::runtime_error(program + " --help-man failed: " + man.err);
    // The reference stays valid as later programs are added, since std::map does not move its
    // elements. A failed run throws before this and stores nothing, so the next call tries again.
    return read[program] = parseKelvraManPage(man.out);
}

SessionArguments checkSessionArguments(const std::vector<std::string>& recorded,
                                       const fs::path& besideRecording,
                                       const KelvraVocabulary& vocabulary) {
    return Checker(besideRecording, vocabulary).check(sim::hostArguments(recorded));
}

std::vector<std::string> replayArguments(const std::string& program,
                                         const std::vector<std::string>& recorded,
                                         const fs::path& besideRecording, const fs::path& workDir) {
    // The whole list is checked before the first copy, so a refused session leaves workDir
    // untouched.
    SessionArguments checked =
        checkSessionArguments(recorded, besideRecording, kelvraVocabulary(program));
    for (const fs::path& input : checked.inputs) {
        // With an error code copy_file reports failure without throwing, and the loop goes on to
        // the next input.
        std::error_code ec;
        fs::copy_file(input, workDir / input.filename(), fs::copy_options::overwrite_existing, ec);
        // A missing input is kelvra's to report, as it would for the user.
    }
    return std::move(checked.args);
}

}  // namespace kelvra::test
