// COM port discovery on a virtual bus folder.
#include <gtest/gtest.h>

#include <vector>

#include "platform/discovery.h"
#include "support.h"

namespace kelvra::platform {
namespace {

using test::writeFile;
using test::fs::path;

// Entry i stands for COM i+1, so a flag at index 11 is listed as 12.
std::vector<int> marked(const PortFlags& flags) {
    std::vector<int> coms;
    for (std::size_t i = 0; i < flags.size(); ++i) {
        if (flags[i]) coms.push_back(static_cast<int>(i) + 1);
    }
    return coms;
}

class VbusDiscovery : public ::testing::Test {
protected:
    // COM1, COM12 and COM200 carry the ids vid 0ccf and pid de10, while COM2 differs only in its
    // pid. The remaining folders must stay unmarked because of a missing line, a number outside 1
    // to 255, or a name that is not COM plus a number.
    VbusDiscovery() {
        port(1, "vid=0ccf\npid=de10\nproduct=Tessiv\n");
        port(2, "vid=0ccf\npid=0500\n");
        port(12, "product=Tessiv\npid=de10\nvid=0ccf\n");  // order does not matter
        port(200, "vid=0ccf\r\npid=de10\r\n");             // CRLF lines
        port(3, "vid=0ccf\n");                             // no pid line
        port(0, "vid=0ccf\npid=de10\n");                   // not a COM number
        port(256, "vid=0ccf\npid=de10\n");
        writeFile(dir_.path() / "COMx/usb", "vid=0ccf\npid=de10\n");
        writeFile(dir_.path() / "notes/usb", "vid=0ccf\npid=de10\n");
    }
    void port(int n, const std::string& usb) {
        writeFile(dir_.path() / ("COM" + std::to_string(n)) / "usb", usb);
    }
    test::TempDir dir_;
};

TEST_F(VbusDiscovery, MarksTheComFoldersWithMatchingIds) {
    PortFlags flags;
    // Starting with every flag set shows that the call also clears the entries that do not match.
    flags.fill(true);
    EXPECT_EQ(listUsbPortsVbus(dir_.str(), 0x0ccf, 0xde10, flags), kDiscoveryOk);
    EXPECT_EQ(marked(flags), (std::vector<int>{1, 12, 200}));
    // The flags of the first search are passed in again; 1, 12 and 200 must disappear, leaving
    // only 2.
    EXPECT_EQ(listUsbPortsVbus(dir_.str(), 0x0ccf, 0x0500, flags), kDiscoveryOk);
    EXPECT_EQ(marked(flags), (std::vector<int>{2}));
}

TEST_F(VbusDiscovery, NoMatchIsNoDevice) {
    PortFlags flags;
    flags.fill(true);
    EXPECT_EQ(listUsbPortsVbus(dir_.str(), 0x1234, 0xde10, flags), kDiscoveryNoDevice);
    EXPECT_TRUE(marked(flags).empty());
    // A bus folder that does not exist gives the same result as one without a match.
    EXPECT_EQ(listUsbPortsVbus(dir_.str() + "/absent", 0x0ccf, 0xde10, flags), kDiscoveryNoDevice);
}

TEST_F(VbusDiscovery, TheEnvironmentSelectsTheVirtualBus) {
    test::EnvVar bus("KELVRA_VBUS", dir_.str());
    PortFlags flags{};
    EXPECT_EQ(listUsbPorts(0x0ccf, 0xde10, flags), kDiscoveryOk);
    EXPECT_EQ(marked(flags), (std::vector<int>{1, 12, 200}));
}

}  // namespace
}  // namespace kelvra::platform
