// The shared library as a program loads it: exactly the exports are visible.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/system.h"
#include "tests/common/exports_file.h"

namespace {

TEST(Library, ShowsOnlyItsExports) {
    const std::string path = kelvra::platform::hostProgramDir() + "/libVxBrenloUpdate.so";
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    const std::set<std::string> exports =
        kelvra::test::exportNames(KELVRA_SOURCE_DIR "/engine/VxBrenloUpdate.exports");
    EXPECT_EQ(exports.size(), 6u);
    for (const auto& name : exports) EXPECT_NE(dlsym(lib, name.c_str()), nullptr) << name;
    EXPECT_EQ(kelvra::test::definedDynamicSymbols(path), exports);
    // Internal operations stay inside.
    EXPECT_EQ(dlsym(lib, "_ZN6kelvra6engine15ConvertHexToBinEPKc"), nullptr);
    EXPECT_EQ(dlsym(lib, "ConvertHexToBin"), nullptr);

    // A refused run through the loaded library still publishes the thread's state.
    using Update = int (*)(const char*, int, const char*, const char*, int, int);
    using Status = void (*)(int*, int*);
    auto update = reinterpret_cast<Update>(dlsym(lib, "VxBrenloUpdate"));
    auto status = reinterpret_cast<Status>(dlsym(lib, "VxBrenloUpdate_GetStatus"));
    std::thread([&] {
        int stage = 77, progress = 88;
        status(&stage, &progress);
        EXPECT_EQ(stage, 77);
        EXPECT_EQ(update("fw.txt", 1, "p", "s", 512, 1), -2);
        status(&stage, &progress);
        EXPECT_EQ(stage, 0);
        EXPECT_EQ(progress, 0);
    }).join();
    dlclose(lib);
}

}  // namespace
