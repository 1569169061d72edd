// The shared library shows exactly its 25 exports: every name resolves, internals do not.
#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

// Loads the built library at run time and looks its symbols up by name, as a client without the
// import would.
constexpr const char* kExports[] = {
    "VxKelvraCom_IsConnect",
    "VxKelvraCom_GetConctDevice",
    "VxKelvraCom_GetDeviceInfo",
    "VxKelvraCom_GetDeviceName",
    "VxKelvraCom_GetCurrent",
    "VxKelvraCom_SetTime",
    "VxKelvraCom_GetTime",
    "VxKelvraCom_RecStart",
    "VxKelvraCom_RecStop",
    "VxKelvraCom_SyncRecStart",
    "VxKelvraCom_SyncRecStop",
    "VxKelvraCom_GetSetTable",
    "VxKelvraCom_SetSetTable",
    "VxKelvraCom_ResetCPU",
    "VxKelvraCom_ResetFuctory",
    "VxKelvraCom_CallOver",
    "VxKelvraCom_AssignSlave",
    "VxKelvraCom_GetDataHeader",
    "VxKelvraCom_DownloadRecData",
    "VxKelvraCom_GetDlRcvStatus",
    "VxKelvraCom_CancelDownload",
    "VxKelvraCom_DeleteRecData",
    "VxKelvraCom_GetSlvDevInfo",
    "VxKelvraCom_GetSlvDataHeader",
    "VxKelvraCom_SlvDownloadRecData",
};

TEST(SharedLibrary, ShowsTheExportsAndHidesInternals) {
    // RTLD_NOW resolves undefined functions during the load, so a missing dependency fails here
    // and not at a later call.
    void* library = dlopen(KELVRA_VXKELVRACOM_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    // Catches a name added to or dropped from the table without a matching change of the count.
    EXPECT_EQ(std::size(kExports), 25u);
    for (const char* name : kExports) EXPECT_NE(dlsym(library, name), nullptr) << name;
    // These are C++ names in their mangled form, because dlsym compares raw symbol names. If a
    // signature changes, its string must follow, or the lookup finds nothing and the check passes
    // without testing anything.
    for (const char* internal : {"_ZN6kelvra3com10FindDeviceEj", "_ZN6kelvra3com11FreeDevicesEv",
                                 "_ZN6kelvra4link14LibraryStartupEv"}) {
        EXPECT_EQ(dlsym(library, internal), nullptr) << internal;
    }
    dlclose(library);
}

}  // namespace
