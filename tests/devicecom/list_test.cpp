// The connected-device list and the result-code table.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "devicecom/codes.h"
#include "devicecom/device_list.h"
#include "tests/common/header_codes.h"

namespace kelvra::com {
namespace {

TEST(DeviceList, NewEntryIsZeroedAndFoundByItsId) {
    EXPECT_EQ(FindDevice(0x1000), nullptr);
    DeviceEntry* entry = AddDevice(0x1000);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(FindDevice(0x1000), entry);
    EXPECT_EQ(entry->port.load(), 0u);
    EXPECT_EQ(entry->dlActive.load(), 0);
    EXPECT_EQ(entry->dlTotal.load(), 0u);
    EXPECT_EQ(entry->dlReceived.load(), 0u);
    EXPECT_EQ(entry->dlCancel.load(), 0);
    EXPECT_EQ(FindDevice(0x1001), nullptr);
}

TEST(DeviceList, FindOrAddKeepsOneEntryPerId) {
    DeviceEntry* first = FindOrAddDevice(0x2000);
    ASSERT_NE(first, nullptr);
    first->port.store(3);
    EXPECT_EQ(FindOrAddDevice(0x2000), first);
    EXPECT_EQ(FindDevice(0x2000)->port.load(), 3u);
}

// Readers walk the list while two threads add to it: every reader sees only whole entries and
// every id is there once at the end.
TEST(DeviceList, ReadersNeverSeeATornLinkWhileEntriesAreAdded) {
    constexpr std::uint32_t kBase = 0x30000;
    constexpr std::uint32_t kPerWriter = 500;
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::thread reader([&] {
        while (!done.load()) {
            for (std::uint32_t id = kBase; id < kBase + 2 * kPerWriter; id += 97) {
                if (DeviceEntry* e = FindDevice(id); e != nullptr && e->deviceId != id) ++bad;
            }
        }
    });
    std::vector<std::thread> writers;
    for (std::uint32_t w = 0; w < 2; ++w) {
        writers.emplace_back([w] {
            for (std::uint32_t i = 0; i < kPerWriter; ++i) {
                // Both writers try every id: FindOrAdd must not duplicate.
                FindOrAddDevice(kBase + (i + w * 7) % (2 * kPerWriter));
                FindOrAddDevice(kBase + kPerWriter + i);
            }
        });
    }
    for (auto& t : writers) t.join();
    done = true;
    reader.join();
    EXPECT_EQ(bad.load(), 0);
    for (std::uint32_t id = kBase; id < kBase + 2 * kPerWriter; ++id) {
        DeviceEntry* e = FindDevice(id);
        ASSERT_NE(e, nullptr) << id;
        for (DeviceEntry* later = e->next; later != nullptr; later = later->next) {
            ASSERT_NE(later->deviceId, id) << "duplicate entry";
        }
    }
}

TEST(ResultTexts, EveryCodeOnceWithAText) {
    std::set<int> seen;
    for (const auto& entry : kResultTexts) {
        EXPECT_TRUE(seen.insert(entry.code).second) << "duplicate " << entry.code;
        EXPECT_FALSE(entry.text.empty()) << entry.code;
        EXPECT_EQ(ResultText(entry.code), entry.text);
        EXPECT_LE(entry.code, 0);
    }
    // The exchange codes come from the transport's table, and neither table repeats the other.
    for (int code : link::ResultCodes()) {
        EXPECT_TRUE(seen.insert(code).second) << "in both tables: " << code;
        EXPECT_EQ(ResultText(code), link::ResultText(code));
    }
    // Every result the header names has a text, and every text is for one of those.
    test::ExpectTextsMatchHeader("VxKelvraCom.h", "VxKelvraComResult", kResultTexts, ResultText);
    const auto header = test::HeaderCodes("VxKelvraCom.h", "VxKelvraComResult");
    for (int code : link::ResultCodes()) {
        EXPECT_TRUE(std::any_of(header.begin(), header.end(),
                                [&](const auto& named) { return named.value == code; }))
            << code << " is not in VxKelvraCom.h";
    }
    EXPECT_EQ(ResultText(-9), "unknown result");
}

}  // namespace
}  // namespace kelvra::com
