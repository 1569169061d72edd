// The udev rule that gives a logger's bridge its driver, run as udev would run it on emulated
// hardware: for each bridge id the rule's line for an added interface without a driver names
// kelvra-cp210x-bind with the ids; the program loads cp210x (a stand-in modprobe that records its
// call and, where the driver's table knows the ids, binds the interface as the kernel would) and
// hands the ids to the driver's new_id only when the interface is still without a driver.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/process.h"
#include "tests/hw/support.h"

namespace kelvra::hw::test {
namespace {

namespace fs = std::filesystem;
using kelvra::test::TempDir;

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// The arguments of the rule's RUN for an added, driverless interface of this product id.
std::string ruleRunFor(const std::string& pid) {
    std::ifstream rule(KELVRA_UDEV_DIR "/70-kelvra.rules");
    const std::regex run("RUN\\+=\"kelvra-cp210x-bind ([^\"]*)\"");
    for (std::string line; std::getline(rule, line);) {
        if (line.empty() || line[0] == '#') continue;
        if (line.find("ACTION==\"add\"") == std::string::npos) continue;
        if (line.find("ENV{DEVTYPE}==\"usb_interface\"") == std::string::npos) continue;
        if (line.find("DRIVER==\"\"") == std::string::npos) continue;
        if (line.find("ATTRS{idVendor}==\"0ccf\"") == std::string::npos) continue;
        if (line.find("ATTRS{idProduct}==\"" + pid + "\"") == std::string::npos) continue;
        std::smatch m;
        if (std::regex_search(line, m, run)) return m[1].str();
    }
    return {};
}

struct BindCase {
    const char* name;
    std::uint16_t pid;
    bool boundBefore;    // another rule or the hub already gave the interface a driver
    bool tableKnowsIds;  // loading cp210x binds the interface by its own table
    bool handsIds;       // the ids go to new_id
};
void PrintTo(const BindCase& c, std::ostream* os) { *os << c.name; }

class BindProgram : public Emulated {
protected:
    // A modprobe in front of the system's: it records its arguments, makes the driver's sysfs
    // folder appear (the module is loaded) and, when the table knows the ids, binds `devpath`.
    void fakeModprobe(const std::string& devpath, bool binds) {
        const fs::path tools = dir_.path() / "bin";
        fs::create_directories(tools);
        const std::string driver = bus_.root() + "/sys/bus/usb-serial/drivers/cp210x";
        std::ofstream script(tools / "modprobe");
        script << "#!/bin/sh\n"
               << "echo \"$*\" >> " << quoted((dir_.path() / "modprobe.log").string()) << "\n"
               << "mkdir -p " << quoted(driver) << "\n"
               << "touch " << quoted(driver + "/new_id") << "\n";
        if (binds) {
            script << "ln -s " << quoted(driver) << " "
                   << quoted(bus_.root() + "/sys" + devpath + "/driver") << "\n";
        }
        script.close();
        fs::permissions(tools / "modprobe", fs::perms::owner_all);
    }
    // Runs the bind script as the rule does, with the stand-in modprobe first on the PATH.
    int runBind(const std::string& devpath, std::vector<std::string> args) {
        args.insert(args.begin(), KELVRA_UDEV_DIR "/kelvra-cp210x-bind");
        const char* path = std::getenv("PATH");
        const kelvra::test::ProcessResult r = kelvra::test::run(
            {.program = "sh",
             .args = std::move(args),
             .env = {{"DEVPATH", devpath},
                     {"PATH", (dir_.path() / "bin").string() + ":" + (path ? path : "")}}});
        errors_ = r.err;
        return r.exit;
    }
    int runBind(const std::string& devpath, const std::string& line) {
        std::vector<std::string> words;
        std::istringstream in(line);
        for (std::string word; in >> word;) words.push_back(word);
        return runBind(devpath, words);
    }
    std::string errors_;  // the script's standard error in its last run
    std::string newId() const {
        return readAll(bus_.root() + "/sys/bus/usb-serial/drivers/cp210x/new_id");
    }
};

class DriverRule : public BindProgram, public ::testing::WithParamInterface<BindCase> {};

TEST_P(DriverRule, LoadsCp210xAndHandsItTheIdsOnlyWhenNeeded) {
    const BindCase& c = GetParam();
    const std::string devpath = bus_.addUnboundBridge({.tty = 0, .pid = c.pid});
    char pid[5];
    std::snprintf(pid, sizeof pid, "%04x", unsigned{c.pid});
    const std::string args = ruleRunFor(pid);
    ASSERT_EQ(args, std::string("0ccf ") + pid) << "no rule line for 0ccf:" << pid;

    if (c.boundBefore) {
        const std::string other = bus_.root() + "/sys/bus/usb/drivers/other";
        fs::create_directories(other);
        fs::create_directory_symlink(other, bus_.root() + "/sys" + devpath + "/driver");
    }
    fakeModprobe(devpath, c.tableKnowsIds);
    EXPECT_EQ(runBind(devpath, args), 0) << errors_;
    EXPECT_EQ(readAll(dir_.path() / "modprobe.log"), "-q cp210x\n");
    EXPECT_EQ(newId(), c.handsIds ? std::string("0ccf ") + pid + "\n" : "");
}

INSTANTIATE_TEST_SUITE_P(
    Bridges, DriverRule,
    ::testing::Values(BindCase{"de10_unknown_to_the_table", 0xde10, false, false, true},
                      BindCase{"de00_unknown_to_the_table", 0xde00, false, false, true},
                      BindCase{"0500_unknown_to_the_table", 0x0500, false, false, true},
                      BindCase{"de10_in_the_table", 0xde10, false, true, false},
                      BindCase{"de10_taken_by_another_driver", 0xde10, true, false, false}),
    [](const ::testing::TestParamInfo<BindCase>& p) { return std::string(p.param.name); });

// What udev's log shows when the program cannot do its work.
TEST_F(BindProgram, NamesWhatWentWrong) {
    const std::string devpath = bus_.addUnboundBridge({.tty = 0});
    // cp210x cannot be loaded (a kernel built without it): nothing is written.
    fs::create_directories(dir_.path() / "bin");
    std::ofstream(dir_.path() / "bin" / "modprobe") << "#!/bin/sh\nexit 1\n";
    fs::permissions(dir_.path() / "bin" / "modprobe", fs::perms::owner_all);
    EXPECT_EQ(runBind(devpath, "0ccf de10"), 1);
    EXPECT_NE(errors_.find("cannot load the cp210x driver"), std::string::npos);

    // Ids that are not four hex digits never reach new_id.
    EXPECT_EQ(runBind(devpath, std::vector<std::string>{"0ccf", "de10 ; x"}), 2);
    EXPECT_NE(errors_.find("usage:"), std::string::npos);
}

}  // namespace
}  // namespace kelvra::hw::test
