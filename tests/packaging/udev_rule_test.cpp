// The udev rule for real loggers: the seat's user gets the bridge's tty and USB device (uaccess),
// ModemManager leaves the line alone, and no rule opens either to everyone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/process.h"

namespace {

const std::string kRule = KELVRA_UDEV_RULE;

std::vector<std::string> RuleLines() {
    std::ifstream in(kRule);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] != '#') lines.push_back(line);
    }
    return lines;
}

bool Has(const std::string& line, const std::string& part) {
    return line.find(part) != std::string::npos;
}

class UdevRule : public ::testing::TestWithParam<const char*> {};

// Each bridge, as USB device and as tty: tagged for the seat, ignored by ModemManager.
TEST_P(UdevRule, GrantsTheSeatUserBothNodes) {
    const std::string pid = GetParam();
    for (const std::string subsystem : {"usb", "tty"}) {
        const std::string attrs = subsystem == "usb" ? "ATTR{" : "ATTRS{";
        bool found = false;
        for (const std::string& line : RuleLines()) {
            if (!Has(line, "SUBSYSTEM==\"" + subsystem + "\"")) continue;
            if (!Has(line, attrs + "idVendor}==\"0ccf\"")) continue;
            if (!Has(line, attrs + "idProduct}==\"" + pid + "\"")) continue;
            found = true;
            EXPECT_TRUE(Has(line, "TAG+=\"uaccess\"")) << line;
            EXPECT_TRUE(Has(line, "ENV{ID_MM_DEVICE_IGNORE}=\"1\"")) << line;
        }
        EXPECT_TRUE(found) << subsystem << " " << pid;
    }
}

INSTANTIATE_TEST_SUITE_P(Bridges, UdevRule, ::testing::Values("de00", "de10", "0500"));

// No world access: no mode with bits for others, no group everybody is in.
TEST(UdevRuleFile, OpensNothingToEveryone) {
    const std::regex mode("MODE:?=\"0?([0-7])([0-7])([0-7])\"");
    for (const std::string& line : RuleLines()) {
        std::smatch m;
        if (std::regex_search(line, m, mode)) {
            EXPECT_EQ(m[3].str(), "0") << line;
        }
        EXPECT_FALSE(Has(line, "GROUP=\"users\"")) << line;
        EXPECT_FALSE(Has(line, "GROUP=\"plugdev\"")) << line;
        EXPECT_FALSE(Has(line, "OWNER=")) << line;
    }
}

// uaccess becomes an ACL in 73-seat-late.rules: the rule must sort before it.
TEST(UdevRuleFile, RunsBeforeSeatLate) {
    const std::string name = kRule.substr(kRule.find_last_of('/') + 1);
    EXPECT_LT(std::stoi(name.substr(0, 2)), 73) << name;
    EXPECT_TRUE(name.ends_with(".rules"));
}

// udev's own checker, where the installed udevadm has one.
TEST(UdevRuleFile, PassesUdevadmVerify) {
    using kelvra::test::run;
    if (run({.program = "udevadm", .args = {"verify", "--help"}}).exit != 0) {
        GTEST_SKIP() << "udevadm verify not available";
    }
    const kelvra::test::ProcessResult r =
        run({.program = "udevadm", .args = {"verify", "--no-style", kRule}});
    EXPECT_EQ(r.exit, 0) << r.describe() << "\n" << r.out << r.err;
}

}  // namespace
