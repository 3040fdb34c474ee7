// Loading libraries by name: the entry point sees attach and detach and can
// refuse the load; unknown module handles are refused, never followed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "platform/kernel.h"
#include "platform/module.h"

namespace {

// Tests that load the small probe library under several spellings of its name and watch its entry
// point through the counter it exports and an environment variable. Loads are counted: only the
// first attaches and only the last free detaches. The second test covers unknown handles and
// missing names.
TEST(Module, EntryPointSeesAttachAndDetachAndCanRefuse) {
    setenv("PROBE_REFUSE", "1", 1);
    EXPECT_EQ(nullptr, LoadLibraryA("C:\\Windows\\PROBE.DLL"));
    EXPECT_EQ(1114u, GetLastError());
    EXPECT_EQ(nullptr, GetModuleHandleA("probe.dll")) << "a refused module is not kept";
    unsetenv("PROBE_REFUSE");

    HMODULE m = LoadLibraryA("probe");
    ASSERT_NE(nullptr, m);
    auto* attached = reinterpret_cast<int*>(GetProcAddress(m, "probe_attached"));
    ASSERT_NE(nullptr, attached);
    EXPECT_EQ(1, *attached);
    EXPECT_EQ(m, LoadLibraryA("probe.dll")) << "a second load shares the module";
    EXPECT_EQ(1, *attached) << "and does not attach again";
    EXPECT_EQ(m, GetModuleHandleA("PROBE.DLL"));
    char path[4096];
    ASSERT_GT(GetModuleFileNameA(m, path, sizeof path), 0u);
    EXPECT_NE(nullptr, std::strstr(path, "libprobe.so"));
    EXPECT_EQ(nullptr, GetProcAddress(m, "no_such_export"));
    EXPECT_EQ(DWORD(ERROR_PROC_NOT_FOUND), GetLastError());
    // Cleared first, so that finding it later can only be the work of the frees below.
    unsetenv("PROBE_DETACHED");
    // Two loads succeeded, so two frees are needed.
    EXPECT_TRUE(FreeLibrary(m));
    EXPECT_EQ(nullptr, std::getenv("PROBE_DETACHED")) << "still loaded once more";
    EXPECT_TRUE(FreeLibrary(m));
    EXPECT_NE(nullptr, std::getenv("PROBE_DETACHED")) << "the last free detaches";
    EXPECT_EQ(nullptr, GetModuleHandleA("probe.dll"));
}

TEST(Module, UnknownHandlesAndMissingLibraries) {
    char path[64];
    // The address of a local is readable memory but no module, so it has to be refused by lookup.
    int local = 0;
    EXPECT_EQ(0u, GetModuleFileNameA(reinterpret_cast<HMODULE>(&local), path, sizeof path));
    EXPECT_EQ(DWORD(ERROR_INVALID_HANDLE), GetLastError());
    EXPECT_EQ(nullptr, LoadLibraryA("no_such_library.dll"));
    EXPECT_EQ(DWORD(ERROR_MOD_NOT_FOUND), GetLastError());
    EXPECT_EQ(nullptr, LoadLibraryA(nullptr));
    // The directory and extension are dropped, the name is lowered, then "lib" and ".so" are
    // added.
    EXPECT_STREQ("libqlgview7.so", platform::library_file_name("C:\\x\\QLGVIEW7.DLL").c_str());
    EXPECT_STREQ("libfoo.so", platform::library_file_name("foo").c_str());
}

} // namespace
