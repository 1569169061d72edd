// The arguments of a recorded session, checked before a test runs kelvra with them. Recordings
// come from users' bug reports, so their arguments are outside input: only kelvra's own commands
// and options pass, every file kelvra would write lands in the test's working folder, and every
// file it would read is the one of that name beside the recording, copied into that folder.
//
// kelvra's vocabulary is read from its man page (`kelvra --help-man`), which its help makes, so
// the check knows every command and option kelvra has, and nothing more:
//   .SS settings get          a command path
//   .TP
//   .B \-o,\-\-out TEXT       an option's names; a word after them: it takes a value
//   .B file                   a positional argument
#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kelvra::test {

struct KelvraOption {
    std::vector<std::string> names;  // "-o", "--out"
    bool takesValue = false;
};

struct KelvraCommand {
    std::vector<KelvraOption> options;
    std::vector<std::string> positionals;  // in order
    std::set<std::string> subcommands;
};

// Command paths ("" for the program itself, "settings get") to what each accepts.
using KelvraVocabulary = std::map<std::string, KelvraCommand>;

KelvraVocabulary parseKelvraManPage(std::string_view roff);

// `program --help-man`, parsed; read once per program and process.
const KelvraVocabulary& kelvraVocabulary(const std::string& program);

// A session whose arguments a test must not run; what() names the argument and why.
struct SessionRefused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct SessionArguments {
    std::vector<std::string> args;              // to run in the working folder
    std::vector<std::filesystem::path> inputs;  // beside the recording: copy into that folder
};

// The recorded arguments as a test runs them: without the simulator's options (the replay is the
// logger), outputs (--out, -o, --record, in every spelling) by their file name in the working
// folder, inputs (--firmware, --settings, the input files of settings set and hex2bin) by their
// file name, to be copied there from beside the recording. Throws SessionRefused for an unknown
// command or option, a missing value, a file name that is no name, or arguments after "--".
SessionArguments checkSessionArguments(const std::vector<std::string>& recorded,
                                       const std::filesystem::path& besideRecording,
                                       const KelvraVocabulary& vocabulary);

// checkSessionArguments with the vocabulary of `program`, the inputs copied into `workDir`.
std::vector<std::string> replayArguments(const std::string& program,
                                         const std::vector<std::string>& recorded,
                                         const std::filesystem::path& besideRecording,
                                         const std::filesystem::path& workDir);

}  // namespace kelvra::test
