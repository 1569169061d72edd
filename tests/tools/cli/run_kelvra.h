// Runs the kelvra program as a user would (its own process, no terminal, output captured) and
// reads its --json lines; shared by the command-line tool's tests.
#pragma once

#include <nlohmann/json.hpp>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/common/process.h"
#include "tests/common/scoped.h"

namespace kelvra::test {

struct Outcome : ProcessResult {
    Outcome() = default;
    Outcome(ProcessResult r) : ProcessResult(std::move(r)) {}
    // The --json lines of standard output; a line that is not JSON fails the test that reads it.
    std::vector<nlohmann::json> events() const {
        std::vector<nlohmann::json> list;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);)
            if (!line.empty()) list.push_back(nlohmann::json::parse(line));
        return list;
    }
    std::vector<nlohmann::json> events(const std::string& kind) const {
        std::vector<nlohmann::json> list;
        for (const auto& e : events())
            if (e.value("event", "") == kind) list.push_back(e);
        return list;
    }
};

inline std::string readText(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// `s` quoted for a shell script that a test runs on purpose (sh -c).
inline std::string shellQuote(const std::string& s) {
    std::string q = "'";
    for (const char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// A command line's words, split at spaces. No quoting: an argument with a space in it is given
// as a word of its own.
inline std::vector<std::string> words(std::string_view line) {
    std::vector<std::string> list;
    std::istringstream in{std::string(line)};
    for (std::string word; in >> word;) list.push_back(word);
    return list;
}

// `words` followed by `more`, e.g. words("update --firmware") + a path with spaces.
inline std::vector<std::string> operator+(std::vector<std::string> words,
                                          const std::vector<std::string>& more) {
    words.insert(words.end(), more.begin(), more.end());
    return words;
}

// Runs `program args` in `dir`; its exit code and output.
inline Outcome runProgram(const std::string& program, std::vector<std::string> args,
                          const std::filesystem::path& dir) {
    return run({.program = program, .args = std::move(args), .dir = dir});
}

// A program started in the background.
class Background {
public:
    Background(const std::string& program, std::vector<std::string> args,
               const std::filesystem::path& dir)
        : process_({.program = program, .args = std::move(args), .dir = dir}) {}
    // Waits until `predicate(stdout so far)` holds; false after `limit`.
    template <typename Predicate>
    bool waitForOutput(Predicate predicate, std::chrono::seconds limit) {
        return process_.waitForOutput(predicate, limit);
    }
    void signal(int number) { process_.signal(number); }
    // The exit code (128 + the signal that ended it), or -1 when the program did not end within
    // `limit`: it is killed then.
    int wait(std::chrono::seconds limit) {
        if (const auto result = process_.wait(limit)) return result->status();
        process_.signal(SIGKILL);
        process_.wait();
        return -1;
    }
    std::string out() const { return process_.out(); }
    std::string err() const { return process_.err(); }

private:
    Process process_;
};

}  // namespace kelvra::test
