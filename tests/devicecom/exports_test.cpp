// The shared library shows exactly its 25 exports: every name resolves, internals do not; the
// command table's rows name them.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "devicecom/command_table.h"
#include "tests/common/exports_file.h"

namespace {

TEST(SharedLibrary, ShowsTheExportsAndHidesInternals) {
    void* library = dlopen(KELVRA_VXKELVRACOM_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    const std::set<std::string> exports = kelvra::test::exportNames(KELVRA_VXKELVRACOM_EXPORTS);
    EXPECT_EQ(exports.size(), 25u);
    for (const auto& name : exports) EXPECT_NE(dlsym(library, name.c_str()), nullptr) << name;
    // Nothing else is there to link by.
    EXPECT_EQ(kelvra::test::definedDynamicSymbols(KELVRA_VXKELVRACOM_PATH), exports);
    for (const char* internal : {"_ZN6kelvra3com10FindDeviceEj", "_ZN6kelvra3com11FreeDevicesEv",
                                 "_ZN6kelvra4link14LibraryStartupEv"}) {
        EXPECT_EQ(dlsym(library, internal), nullptr) << internal;
    }
    dlclose(library);
}

// Each row names an export that sends it, and every export has a row but the three that send no
// command (the port scan, the download's status and cancel).
TEST(CommandTable, RowsNameTheExports) {
    const std::set<std::string> exports = kelvra::test::exportNames(KELVRA_VXKELVRACOM_EXPORTS);
    std::set<std::string> handlers;
    for (const auto& row : kelvra::com::kCommands) {
        handlers.insert("VxKelvraCom_" + std::string(row.handler));
    }
    for (const auto& handler : handlers) EXPECT_EQ(exports.count(handler), 1u) << handler;
    const std::set<std::string> sendNothing{"VxKelvraCom_IsConnect", "VxKelvraCom_GetDlRcvStatus",
                                            "VxKelvraCom_CancelDownload"};
    for (const auto& name : exports) {
        EXPECT_EQ(handlers.count(name) + sendNothing.count(name), 1u) << name;
    }
}

}  // namespace
