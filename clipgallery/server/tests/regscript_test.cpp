// The registration-script processor over the test library's scripts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/registry.h"
#include "server/regscript.h"

namespace {

// Only the last byte varies, so one number picks a test class: fixture_class(0x10) is
// {11111111-0000-0000-0000-000000000010}.
CLSID fixture_class(uint8_t last) {
    return {0x11111111, 0, 0, {0, 0, 0, 0, 0, 0, 0, last}};
}

// Each test gets a new temporary directory with its own registry file and its own handle on the
// fixture library, so keys written by one test cannot satisfy or break another.
class RegScriptTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the six X's, so the template has to be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/regscriptXXXXXX";
        dir_ = mkdtemp(tmpl);
        // The final 1 replaces a value inherited from the environment; without it the tests could
        // run against some other registry file.
        setenv("PLATFORM_REGISTRY", (dir_ + "/registry.dat").c_str(), 1);
        module_ = LoadLibraryA("serverfixture.dll");
        ASSERT_NE(nullptr, module_);
        char path[4096];
        GetModuleFileNameA(module_, path, sizeof path);
        windowsPath_ = path;
        // The registry values hold the module path with backslashes, so the expected path is
        // converted once here: /a/b becomes \a\b.
        for (auto& c : windowsPath_)
            if (c == '/') c = '\\';
    }
    void TearDown() override {
        FreeLibrary(module_);
        unsetenv("PLATFORM_REGISTRY");
        std::system(("rm -rf " + dir_).c_str());
    }
    // Joins the dumps of three roots in a fixed order, so a single string comparison notices an
    // added, lost or changed entry under them.
    static std::string everything() {
        return platform::registry_dump(HKEY_CLASSES_ROOT, nullptr) +
               platform::registry_dump(HKEY_CURRENT_USER, nullptr) +
               platform::registry_dump(HKEY_LOCAL_MACHINE, nullptr);
    }
    // RegCreateKeyA also makes missing parent keys, so a whole path can be given at once. An empty
    // name sets the key's default value. The fatal assertion needs a void function and leaves only
    // this helper, not the calling test.
    static void set_sz(HKEY root, const char* key, const char* name, const char* text) {
        HKEY k;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(root, key, &k));
        // The stored size of a REG_SZ value counts the terminating zero: "kept" is written as 5
        // bytes.
        RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                       DWORD(strlen(text) + 1));
        RegCloseKey(k);
    }
    std::string dir_, windowsPath_;
    HMODULE module_ = nullptr;
};

// Comparing the full text of the registry makes an unexpected key fail the test as surely as a
// missing one. The expected text lists parents before their children and names in alphabetical
// order, with the default value, shown as @, first.
TEST_F(RegScriptTest, RegistersEveryLineAndTheModuleUnderTheClassKey) {
    ASSERT_EQ(0u, RegisterFromScript(module_, nullptr, fixture_class(1), REGSCRIPT_CLASSKEY));
    // The + 1 keeps the separator: \tmp\lib.dll gives \tmp\.
    std::string dirPath = windowsPath_.substr(0, windowsPath_.find_last_of('\\') + 1);
    const std::string cls = "{11111111-0000-0000-0000-000000000001}";
    // The numbers 0xa0000000 and 0xffffffff lie above the signed 32-bit maximum 0x7fffffff, so a
    // reader that stops at that limit fails here. In the Icon text the escape \xE9 ends at the
    // following backslash, which is not a hex digit.
    EXPECT_EQ("[HKEY_CLASSES_ROOT]\n"
              "[HKEY_CLASSES_ROOT\\CLSID]\n"
              "[HKEY_CLASSES_ROOT\\CLSID\\" +
                  cls +
                  "]\n"
                  "  @ = REG_SZ \"FIXTURE\"\n"
                  "  \"Plain\" = REG_SZ \"value of the class key\"\n"
                  "[HKEY_CLASSES_ROOT\\CLSID\\" +
                  cls +
                  "\\InProcServer32]\n"
                  "  @ = REG_SZ \"" +
                  windowsPath_ +
                  "\"\n"
                  "  \"ThreadingModel\" = REG_SZ \"Apartment\"\n"
                  "[HKEY_CLASSES_ROOT\\CLSID\\" +
                  cls +
                  "\\ProgID]\n"
                  "  @ = REG_SZ \"Fixture.Prog\"\n"
                  "[HKEY_CLASSES_ROOT\\Fixture.Prog]\n"
                  "  @ = REG_SZ \"Fixture Object\"\n"
                  "[HKEY_CLASSES_ROOT\\Fixture.Prog\\CLSID]\n"
                  "  @ = REG_SZ \"" +
                  cls +
                  "\"\n"
                  "[HKEY_CURRENT_USER]\n"
                  "  \"Alone\" = REG_SZ \"no second backslash\"\n"
                  "[HKEY_CURRENT_USER\\NoSuchRoot]\n"
                  "[HKEY_CURRENT_USER\\NoSuchRoot\\Fixture]\n"
                  "  \"Value\" = REG_SZ \"under the current user\"\n"
                  "[HKEY_LOCAL_MACHINE]\n"
                  "[HKEY_LOCAL_MACHINE\\Software]\n"
                  "[HKEY_LOCAL_MACHINE\\Software\\FixtureVendor]\n"
                  "[HKEY_LOCAL_MACHINE\\Software\\FixtureVendor\\Providers]\n"
                  "[HKEY_LOCAL_MACHINE\\Software\\FixtureVendor\\Providers\\Fixture]\n"
                  "  \"Attributes\" = REG_DWORD 0xa0000000\n"
                  "  \"Icon\" = REG_SZ \"" +
                  windowsPath_ +
                  ",1 <@Other> caf\xE9\"\n"
                  "  \"Largest\" = REG_DWORD 0xffffffff\n"
                  "  \"Octal\" = REG_DWORD 0x00000008\n"
                  "  \"Where\" = REG_SZ \"" +
                  dirPath + "\"\n",
              everything());
    // The comparison above shows only that the written value equals dirPath; this line pins that
    // it ends with the separator.
    EXPECT_EQ('\\', dirPath.back());
}

// A round trip: the snapshot is taken after the foreign entries are planted, and registering
// followed by unregistering has to lead back to exactly that text.
TEST_F(RegScriptTest, UnregisteringRemovesWhatTheScriptLeftEmptyAndKeepsTheRest) {
    // Keys the script touches that also hold other things.
    set_sz(HKEY_CLASSES_ROOT, "Fixture.Prog", "Foreign", "kept");
    // This value sits on a key in the middle of the script's path, so removal of empty keys has to
    // stop there.
    set_sz(HKEY_LOCAL_MACHINE, "Software\\FixtureVendor", "Other", "kept");
    // A second child under Providers: once the script's Fixture key is gone, Providers still has a
    // subkey and must stay.
    set_sz(HKEY_LOCAL_MACHINE, "Software\\FixtureVendor\\Providers\\Neighbour", "", "kept");
    // CLSID is shared by classes, so removing the fixture's class must leave this one and their
    // common parent.
    set_sz(HKEY_CLASSES_ROOT, "CLSID\\{22222222-0000-0000-0000-000000000000}", "", "another class");
    const std::string before = everything();

    ASSERT_EQ(0u, RegisterFromScript(module_, nullptr, fixture_class(1), REGSCRIPT_CLASSKEY));
    // Without this check, a registering run that wrote nothing would pass the equality test that
    // follows.
    ASSERT_NE(before, everything());
    ASSERT_EQ(0u, RegisterFromScript(module_, nullptr, fixture_class(1),
                                     REGSCRIPT_CLASSKEY | REGSCRIPT_UNREGISTER));
    // HKEY_CURRENT_USER had nothing: the values the script wrote on its root stay
    // deleted and the root itself is not a key to remove.
    EXPECT_EQ(before, everything());

    // Unregistering again (nothing there) still succeeds and changes nothing.
    EXPECT_EQ(0u, RegisterFromScript(module_, nullptr, fixture_class(1),
                                     REGSCRIPT_CLASSKEY | REGSCRIPT_UNREGISTER));
    EXPECT_EQ(before, everything());
}

TEST_F(RegScriptTest, BadScriptsEndTheRunWithTheirStatus) {
    // The cls byte goes to fixture_class and status is the expected result. The rows share one
    // registry and their order matters: class 3 is registered before it is unregistered, and the
    // Fixture3 check after the loop relies on both runs.
    struct Case {
        uint8_t cls;
        DWORD flags;
        DWORD status;
    } cases[] = {
        {2, 0, REGSCRIPT_E_NUMBER},
        {3, 0, REGSCRIPT_E_NOEQUALS},
        {3, REGSCRIPT_UNREGISTER, REGSCRIPT_E_NOEQUALS},
        {4, 0, REGSCRIPT_E_LOADRESOURCE},
        {6, 0, REGSCRIPT_E_NORESOURCE},
        {0x10, 0, REGSCRIPT_E_NUMBER},
        {0x11, 0, REGSCRIPT_E_NUMBER},
        {0x12, 0, REGSCRIPT_E_NUMBER},
        {0x13, 0, REGSCRIPT_E_NUMBER},
        {0x14, 0, REGSCRIPT_E_NUMBER},
    };
    for (const auto& c : cases) {
        // The cast makes a failure message show a number instead of a character; it is decimal, so
        // class 0x10 appears as 16.
        SCOPED_TRACE(int(c.cls));
        // A mismatch does not stop the loop, so one run reports every row that fails.
        EXPECT_EQ(c.status, RegisterFromScript(module_, nullptr, fixture_class(c.cls), c.flags));
    }
    // The lines before a bad one were written and stay (no roll-back); the ones after were not.
    HKEY k;
    // Fatal on failure, because k has no value unless the key was opened.
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, "Fixture2", 0, KEY_READ, &k));
    // With null type, data and size, the query only asks whether the value exists.
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(k, "Good", nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND,
              RegQueryValueExA(k, "After", nullptr, nullptr, nullptr, nullptr));
    RegCloseKey(k);
    // An early end prunes nothing: the unregistering run of case 3 left Fixture3 in place.
    EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, "Fixture3", 0, KEY_READ, &k));
    RegCloseKey(k);
    // The key of a bad number line is made before its value is read; the value is not written.
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, "Fixture10", 0, KEY_READ, &k));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExA(k, "N", nullptr, nullptr, nullptr, nullptr));
    RegCloseKey(k);
}

// Class 2 has no language script, and its run with REGSCRIPT_LANG gives the same number error as
// without the flag. That error shows that the plain script was found and run.
TEST_F(RegScriptTest, LanguageFlagPrefersTheLanguageScript) {
    auto which = [] {
        HKEY k;
        // Starting from an empty string, the lambda returns "" when the key or the value is
        // missing, which matches neither expected text.
        char buf[64] = "";
        DWORD size = sizeof buf;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, "Fixture5", 0, KEY_READ, &k) == ERROR_SUCCESS) {
            RegQueryValueExA(k, "Which", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size);
            RegCloseKey(k);
        }
        return std::string(buf);
    };
    ASSERT_EQ(0u, RegisterFromScript(module_, nullptr, fixture_class(5), 0));
    EXPECT_EQ("plain script", which());
    // Both runs write the same value, so this one must replace "plain script" for the next check
    // to pass.
    ASSERT_EQ(0u, RegisterFromScript(module_, nullptr, fixture_class(5), REGSCRIPT_LANG));
    EXPECT_EQ("language script", which());
    // Falls back to the plain name when there is no language script.
    EXPECT_EQ(REGSCRIPT_E_NUMBER,
              RegisterFromScript(module_, nullptr, fixture_class(2), REGSCRIPT_LANG));
}

// Here self is the module that contains RegisterFromScript. It has no script for class 1, which
// lets the test tell the module that supplies the script from the one whose path is registered.
TEST_F(RegScriptTest, ResourceModuleAndModulePathFailures) {
    // The script is looked up in the resource module, the path of the other one is written.
    HMODULE self = platform::module_of_address(reinterpret_cast<const void*>(&RegisterFromScript));
    // With a null second argument the script is sought in the first module, and the lookup fails.
    EXPECT_EQ(REGSCRIPT_E_NORESOURCE, RegisterFromScript(self, nullptr, fixture_class(1), 0));
    EXPECT_EQ(0u, RegisterFromScript(self, module_, fixture_class(1), REGSCRIPT_CLASSKEY));
    HKEY k;
    ASSERT_EQ(ERROR_SUCCESS,
              RegOpenKeyExA(HKEY_CLASSES_ROOT,
                            "CLSID\\{11111111-0000-0000-0000-000000000001}\\InProcServer32", 0,
                            KEY_READ, &k));
    char buf[4096];
    DWORD size = sizeof buf;
    // A null name reads the default value, which under InProcServer32 is the module path.
    RegQueryValueExA(k, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size);
    RegCloseKey(k);
    EXPECT_NE(windowsPath_, buf);
    // The inequality alone would accept any wrong path. Searching for a bare file name also avoids
    // depending on which kind of slash was stored.
    EXPECT_NE(nullptr, std::strstr(buf, "server_tests"));
}

TEST_F(RegScriptTest, DamagedRegistryFileGivesAStatusAndStaysAsItWas) {
    std::string file = dir_ + "/registry.dat";
    // SetUp makes only the directory, so this call creates the registry file before the library
    // first needs it.
    FILE* f = fopen(file.c_str(), "wb");
    fputs("garbage, not a registry", f);
    // Closing flushes the text; until then the library could find an empty file.
    fclose(f);
    EXPECT_EQ(DWORD(ERROR_CANTOPEN),
              RegisterFromScript(module_, nullptr, fixture_class(1), REGSCRIPT_CLASSKEY));
    // Unlike registering, unregistering reports success on the same damaged file.
    EXPECT_EQ(0u, RegisterFromScript(module_, nullptr, fixture_class(1),
                                     REGSCRIPT_CLASSKEY | REGSCRIPT_UNREGISTER));
    // The file is read only after both runs, so the comparison covers both. The text has 23
    // characters and the buffer takes up to 63, so bytes appended to it would show too.
    f = fopen(file.c_str(), "rb");
    char buf[64] = "";
    fgets(buf, sizeof buf, f);
    fclose(f);
    EXPECT_STREQ("garbage, not a registry", buf);
}

} // namespace
