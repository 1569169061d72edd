// Port discovery on a virtual bus.
#include <gtest/gtest.h>

#include <array>

#include "VxBrenloUpdate.h"
#include "platform/serial.h"
#include "sim_fixture.h"

namespace kelvra::engine {
namespace {

using Table = std::array<unsigned short, 256>;

// Checks which ports of a virtual bus the two table functions mark for a product id. Each test
// fills the table with a value first, so that untouched entries stand out from written ones, then
// compares the returned count with the ports that marked collects.
class Discovery : public test::SimBus {
protected:
    static Table filled(unsigned short v) {
        Table t;
        t.fill(v);
        return t;
    }
    // Collects the indexes holding 1 and reports any other value than 0 without stopping, so one
    // call checks all 256 entries.
    static std::vector<int> marked(const Table& t) {
        std::vector<int> out;
        for (int n = 0; n < 256; ++n) {
            if (t[n] == 1)
                out.push_back(n);
            else
                EXPECT_EQ(t[n], 0) << n;
        }
        return out;
    }
};

TEST_F(Discovery, MarksOpenableLoggerPorts) {
    addLogger(3);
    addLogger(10);
    sim::UsbIdentity foreign;
    foreign.pid = 0x0500;
    bus_->addSilentPort(12, foreign);

    Table t = filled(7);  // every entry is overwritten
    EXPECT_EQ(VxBrenloUpdate_ComTable_PID(0xDE10, t.data()), 2);
    EXPECT_EQ(marked(t), (std::vector<int>{3, 10}));
    // Bits above 15 of the product id do not count.
    t = filled(7);
    // 0xABCDE10 & 0xFFFF is 0xDE10, the same id as before.
    EXPECT_EQ(VxBrenloUpdate_ComTable_PID(0xABCDE10, t.data()), 2);
    EXPECT_EQ(marked(t), (std::vector<int>{3, 10}));
    // The default product id finds the other device.
    t = filled(7);
    EXPECT_EQ(VxBrenloUpdate_ComTable(t.data()), 1);
    EXPECT_EQ(marked(t), (std::vector<int>{12}));
}

TEST_F(Discovery, BusyAndUnpluggedPortsAreNotMarked) {
    addLogger(3);
    addLogger(4);
    platform::SerialHandle held = platform::kInvalidHandle;
    // Holding port 3 leaves the device present but not openable, so only port 4 counts.
    ASSERT_EQ(platform::serialOpen(3, {}, held), 0);
    Table t = filled(0);
    EXPECT_EQ(VxBrenloUpdate_ComTable_PID(0xDE10, t.data()), 1);
    EXPECT_EQ(marked(t), (std::vector<int>{4}));

    bus_->unplug(4);
    t = filled(9);
    // Port 3 is still held, so a matching device exists but none can be opened. That gives 0 and a
    // cleared table, not -1.
    EXPECT_EQ(VxBrenloUpdate_ComTable_PID(0xDE10, t.data()), 0);
    EXPECT_EQ(marked(t), std::vector<int>{});
    platform::serialClose(held);
}

TEST_F(Discovery, NoSuchDeviceLeavesTheTable) {
    addLogger(3);
    Table t = filled(7);
    // With no matching device the result is -1 and every entry keeps its 7, so a caller must check
    // the result before reading the table.
    EXPECT_EQ(VxBrenloUpdate_ComTable_PID(0x1234, t.data()), -1);
    EXPECT_EQ(t, filled(7));
    EXPECT_EQ(VxBrenloUpdate_ComTable(t.data()), -1);
    EXPECT_EQ(t, filled(7));
}

}  // namespace
}  // namespace kelvra::engine
