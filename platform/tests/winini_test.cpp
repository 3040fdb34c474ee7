// WIN.INI strings, the version query, OEM conversions and 16:16 pointers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/oemcp.h"
#include "platform/profile.h"
#include "platform/sysversion.h"
#include "platform/thunk.h"

namespace {

// Pins down exact results for fixed input, including lengths, cut-off text and single converted
// bytes. The profile tests read a small file that the fixture writes and names in
// PLATFORM_WIN_INI; the version test switches its answer through another variable and unsets it at
// the end. The conversion and pointer tests need no setup and undo their own mappings.
class WinIniTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/wininiXXXXXX";
        dir_ = mkdtemp(tmpl);
        ini_ = dir_ + "/win.ini";
        // The temporary stream is destroyed at the end of this statement, so the file is complete
        // before a test reads it. The blanks around MAPI and its value must be trimmed for the
        // lookup to give "1".
        std::ofstream(ini_) << "; comment\n[Mail]\n  MAPI = 1 \nCMCDLLNAME32=Other.DLL\n"
                               "CMC=abc\n[x400mail]\nExecutable=C:\\mail\\x400.exe\n";
        setenv("PLATFORM_WIN_INI", ini_.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("PLATFORM_WIN_INI");
        std::system(("rm -rf " + dir_).c_str());
    }
    std::string dir_, ini_;
};

TEST_F(WinIniTest, StringsIgnoreCaseAndFallBackToTheDefault) {
    struct Case {
        const char *section, *key, *def, *want;
    } cases[] = {
        {"MAIL", "mapi", "", "1"},
        {"X400MAIL", "Executable", "", "C:\\mail\\x400.exe"},
        {"Mail", "CMCDLLNAME32", "CMC32.DLL", "Other.DLL"},
        {"Mail", "Missing", "dflt", "dflt"},
        {"Nowhere", "MAPI", "", ""},
    };
    for (auto& c : cases) {
        // The buffer starts with text so that an empty result proves the call wrote a terminator.
        char buf[64] = "junk";
        DWORD n = GetProfileStringA(c.section, c.key, c.def, buf, sizeof buf);
        EXPECT_STREQ(c.want, buf) << c.section << "/" << c.key;
        EXPECT_EQ(std::strlen(c.want), n);
    }
}

TEST_F(WinIniTest, CutToTheBufferAndListsOfNames) {
    char small[5];
    // Five bytes hold four characters and the terminator, and the returned length counts only the
    // four.
    EXPECT_EQ(4u, GetProfileStringA("x400mail", "Executable", "", small, sizeof small));
    EXPECT_STREQ("C:\\m", small);
    char list[64];
    // A null key lists the section's key names, each with its terminator: 5 + 13 + 4 = 22
    // characters. One more zero ends the list and is not counted in n, so n + 1 gives the 23 bytes
    // compared.
    DWORD n = GetProfileStringA("Mail", nullptr, "", list, sizeof list);
    EXPECT_EQ(std::string("MAPI\0CMCDLLNAME32\0CMC\0", 23), std::string(list, n + 1));
}

TEST_F(WinIniTest, IntegersAndAMissingFile) {
    EXPECT_EQ(1u, GetProfileIntA("Mail", "MAPI", 7));
    // The default 7 applies only when the key or the file is missing. A key whose text has no
    // digits gives 0.
    EXPECT_EQ(0u, GetProfileIntA("Mail", "CMC", 7)); // no digits
    EXPECT_EQ(7u, GetProfileIntA("Mail", "Nothing", 7));
    setenv("PLATFORM_WIN_INI", (dir_ + "/absent.ini").c_str(), 1);
    EXPECT_EQ(7u, GetProfileIntA("Mail", "MAPI", 7));
    unsetenv("PLATFORM_WIN_INI");
    char buf[8];
    EXPECT_EQ(0u, GetProfileStringA("Mail", "MAPI", "", buf, sizeof buf));
}

// The top bit of the version is clear on NT and set otherwise, and the lowest byte is the major
// version.
TEST(VersionTest, NtUnlessTheSettingSaysOtherwise) {
    unsetenv("PLATFORM_WINDOWS_NT");
    EXPECT_EQ(0u, GetVersion() & 0x80000000u);
    EXPECT_EQ(4u, GetVersion() & 0xFF);
    setenv("PLATFORM_WINDOWS_NT", "0", 1);
    EXPECT_NE(0u, GetVersion() & 0x80000000u);
    setenv("PLATFORM_WINDOWS_NT", "1", 1);
    EXPECT_EQ(0u, GetVersion() & 0x80000000u);
    unsetenv("PLATFORM_WINDOWS_NT");
}

TEST(OemTest, AnsiAndOemRoundTripAndUnmappedBecomeQuestionMarks) {
    EXPECT_EQ(437u, GetOEMCP());
    const char ansi[] = "C:\\caf\xE9\\\xC4rger \xDF.txt"; // café, Ärger, ß
    char oem[sizeof ansi];
    ASSERT_TRUE(CharToOemA(ansi, oem));
    EXPECT_STREQ("C:\\caf\x82\\\x8Erger \xE1.txt", oem);
    char back[sizeof ansi];
    ASSERT_TRUE(OemToCharA(oem, back));
    EXPECT_STREQ(ansi, back);
    char euro[] = "\x80x"; // the euro sign has no OEM form
    // Source and target are the same buffer, so the conversion has to work in place. The count of
    // 2 leaves out the terminator.
    ASSERT_TRUE(CharToOemBuffA(euro, euro, 2));
    EXPECT_EQ('?', euro[0]);
    EXPECT_EQ('x', euro[1]);
}

TEST(ThunkTest, SegmentedPointersMapBackAndUnconnectedCallsFail) {
    int a = 1, b = 2;
    // The low 16 bits are the offset and start at 0, so adding 2 to the segmented pointer moves
    // two bytes within the same mapping.
    SEGPTR pa = MapLS(&a), pb = MapLS(&b);
    EXPECT_NE(pa, pb);
    EXPECT_EQ(0u, pa & 0xFFFF);
    EXPECT_EQ(&a, MapSL(pa));
    EXPECT_EQ(reinterpret_cast<char*>(&b) + 2, MapSL(pb + 2));
    EXPECT_EQ(0u, MapLS(nullptr));
    EXPECT_EQ(nullptr, MapSL(0));
    UnMapLS(pa);
    EXPECT_EQ(nullptr, MapSL(pa));
    UnMapLS(pb);

    THUNKDATA32 data{"nothing", 3, nullptr, nullptr};
    EXPECT_FALSE(
        ThunkConnect32(&data, "NOSUCHPARTNER16.DLL", "x.dll", nullptr, DLL_PROCESS_ATTACH));
    DWORD args[1] = {0};
    // The failed connect leaves no target to call, and the call must answer with all bits set.
    EXPECT_EQ(0xFFFFFFFFu, platform::thunk_call(&data, 0, args));
}

} // namespace
