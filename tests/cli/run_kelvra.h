// Runs the kelvra program as a user would (its own process, output captured in files) and reads
// its --json lines; shared by the command-line tool's tests.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/scoped.h"

namespace kelvra::test {

struct Outcome {
    int exit = -1;
    std::string out, err;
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

inline std::string shellQuote(const std::string& s) {
    std::string q = "'";
    for (const char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs `program args` in `dir` with no terminal attached; returns its exit code and output.
inline Outcome runProgram(const std::string& program, const std::string& args,
                          const std::filesystem::path& dir) {
    const std::string command = "cd " + shellQuote(dir.string()) + " && " + shellQuote(program) +
                                " " + args + " >out.txt 2>err.txt </dev/null";
    const int status = std::system(command.c_str());
    Outcome o;
    o.exit = status == -1 ? -1 : (status >> 8) & 0xFF;
    o.out = readText(dir / "out.txt");
    o.err = readText(dir / "err.txt");
    return o;
}

// A program started in the background; its pid and exit code land in files of `dir`.
class Background {
public:
    Background(const std::string& program, const std::string& args, std::filesystem::path dir)
        : dir_(std::move(dir)) {
        const std::string command = "cd " + shellQuote(dir_.string()) + " && (" +
                                    shellQuote(program) + " " + args +
                                    " >out.txt 2>err.txt </dev/null & echo $! >pid.txt; wait $!; "
                                    "echo $? >rc.tmp; mv rc.tmp rc.txt) &";
        std::system(command.c_str());
    }
    // Waits until `predicate(stdout so far)` holds; false after `limit`.
    template <typename Predicate>
    bool waitForOutput(Predicate predicate, std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (predicate(readText(dir_ / "out.txt"))) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    void signal(const std::string& name) {
        const std::string pid = readText(dir_ / "pid.txt");
        std::system(("kill -" + name + " " + pid).c_str());
    }
    // The exit code, or -1 when the program did not end within `limit`.
    int wait(std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (std::filesystem::exists(dir_ / "rc.txt"))
                return std::stoi(readText(dir_ / "rc.txt"));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        signal("KILL");
        return -1;
    }

private:
    std::filesystem::path dir_;
};

}  // namespace kelvra::test
