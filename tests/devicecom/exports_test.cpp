// The shared library shows exactly its 25 exports: every name resolves, internals do not.
#include <dlfcn.h>
#include <gtest/gtest.h>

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

}  // namespace
