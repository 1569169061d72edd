// The second chance of a refused first latch write, seen from the CP210x runtime: the test double
// beside this program exists as CP210xRuntime.dll and CP210xRuntime6.dll, records every latch
// write in the order the libraries make them and refuses them when told. A first write refused
// by CP210xRuntime.dll is made once more through CP210xRuntime6.dll, and only that once.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "VxBrenloUpdate.h"
#include "tests/windows/support.h"

namespace kelvra::windows_test {
namespace {

constexpr int kLoggerPort = 3;
const char* const kProduct = "Vantrel USB-UART Controller";
const std::string kFirst = "CP210xRuntime.dll";
const std::string kSecond = "CP210xRuntime6.dll";

// Steers the runtime doubles for one case and reads back the writes they saw.
class RuntimeCalls {
public:
    explicit RuntimeCalls(const std::string& refuse) : log_(programDir() + "\\runtime-calls.txt") {
        std::remove(log_.c_str());
        ::SetEnvironmentVariableA("KELVRA_RUNTIME_CALLS", log_.c_str());
        ::SetEnvironmentVariableA("KELVRA_RUNTIME_REFUSE", refuse.c_str());
    }
    ~RuntimeCalls() {
        ::SetEnvironmentVariableA("KELVRA_RUNTIME_CALLS", nullptr);
        ::SetEnvironmentVariableA("KELVRA_RUNTIME_REFUSE", nullptr);
        std::remove(log_.c_str());
    }
    RuntimeCalls(const RuntimeCalls&) = delete;
    RuntimeCalls& operator=(const RuntimeCalls&) = delete;

    std::vector<std::string> lines() const {
        std::istringstream in(readFile(log_));
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

private:
    std::string log_;
};

// One of the runtimes moved aside for the lifetime of the object: a machine with the other alone.
class WithoutRuntime {
public:
    explicit WithoutRuntime(const std::string& name)
        : dll_(programDir() + "\\" + name), aside_(dll_ + ".aside") {
        moved_ = ::MoveFileExA(dll_.c_str(), aside_.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
    }
    ~WithoutRuntime() {
        if (moved_) ::MoveFileExA(aside_.c_str(), dll_.c_str(), MOVEFILE_REPLACE_EXISTING);
    }
    WithoutRuntime(const WithoutRuntime&) = delete;
    WithoutRuntime& operator=(const WithoutRuntime&) = delete;
    bool moved() const { return moved_; }

private:
    std::string dll_, aside_;
    bool moved_ = false;
};

std::string call(const std::string& library, const char* write, bool ok) {
    return library + " " + write + (ok ? " ok" : " refused");
}

struct RetryCase {
    const char* name;
    const char* refuse;
    const char* missing;  // the runtime not there, or ""

    int result;
    std::vector<std::string> calls;
};

class LatchRetry : public ::testing::TestWithParam<RetryCase> {};

// The pulse of VxBrenloUpdate_Reset(port, 1, 1): mask 0001, latch word 1, then 0.
TEST_P(LatchRetry, ResetPulse) {
    const RetryCase& c = GetParam();
    RuntimeCalls calls(c.refuse);
    std::unique_ptr<WithoutRuntime> aside;
    if (*c.missing != '\0') {
        aside = std::make_unique<WithoutRuntime>(c.missing);
        ASSERT_TRUE(aside->moved());
    }
    EXPECT_EQ(VxBrenloUpdate_Reset(kLoggerPort, 1, 1), c.result);
    EXPECT_EQ(calls.lines(), c.calls);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LatchRetry,
    ::testing::Values(
        RetryCase{"FirstRuntimeTakesIt",
                  "",
                  "",
                  0,
                  {call(kFirst, "0001 0001", true), call(kFirst, "0001 0000", true)}},
        RetryCase{"SecondRuntimeUnusedWhileTheFirstWorks",
                  "CP210xRuntime6.dll",
                  "",
                  0,
                  {call(kFirst, "0001 0001", true), call(kFirst, "0001 0000", true)}},
        RetryCase{"SecondRuntimeTakesTheRetryAndTheRest",
                  "CP210xRuntime.dll",
                  "",
                  0,
                  {call(kFirst, "0001 0001", false), call(kSecond, "0001 0001", true),
                   call(kSecond, "0001 0000", true)}},
        RetryCase{"BothRefuse",
                  "CP210xRuntime.dll;CP210xRuntime6.dll",
                  "",
                  -9,
                  {call(kFirst, "0001 0001", false), call(kSecond, "0001 0001", false)}},
        RetryCase{"OnlyTheFirstRuntimeTriesOnce",
                  "CP210xRuntime.dll",
                  "CP210xRuntime6.dll",
                  -9,
                  {call(kFirst, "0001 0001", false)}},
        RetryCase{"OnlyTheSecondRuntimeTriesOnce",
                  "CP210xRuntime6.dll",
                  "CP210xRuntime.dll",
                  -9,
                  {call(kSecond, "0001 0001", false)}},
        RetryCase{"SecondRuntimeAloneDoesItAll",
                  "",
                  "CP210xRuntime.dll",
                  0,
                  {call(kSecond, "0001 0001", true), call(kSecond, "0001 0000", true)}}),
    [](const auto& param) { return std::string(param.param.name); });

// A whole update with the older runtime refusing: each latch sequence (entry, leave) tries its
// first write through CP210xRuntime.dll once, then goes on through CP210xRuntime6.dll.
TEST(LatchRetryUpdate, EachSequenceGetsItsOwnSecondChance) {
    const std::string hex = writeHexBeside("Tessiv.hex", 1024);
    RuntimeCalls calls(kFirst);
    EXPECT_EQ(VxBrenloUpdate(hex.c_str(), kLoggerPort, kProduct, "0001", 512, 1), 0);
    EXPECT_EQ(calls.lines(), (std::vector<std::string>{
                                 call(kFirst, "0003 0000", false), call(kSecond, "0003 0000", true),
                                 call(kSecond, "0003 0002", true), call(kSecond, "0003 0003", true),
                                 call(kFirst, "0003 0002", false), call(kSecond, "0003 0002", true),
                                 call(kSecond, "0003 0000", true)}));
}

}  // namespace
}  // namespace kelvra::windows_test
