// Resources compiled into a library and found under its module handle.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/byteorder.h"
#include "platform/resource.h"

namespace {

// Every test looks things up under its own handle of the fixture library, and pointers to resource
// data are used only while that handle is open.
class ResourceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        module_ = LoadLibraryA("serverfixture.dll");
        ASSERT_NE(nullptr, module_);
    }
    void TearDown() override { FreeLibrary(module_); }
    // Copies by the resource's size and not up to a zero, so embedded zero bytes survive. Callers
    // assert that r is not null first.
    std::string bytes(HRSRC r) {
        auto* p = static_cast<const char*>(LockResource(LoadResource(module_, r)));
        return std::string(p, SizeofResource(module_, r));
    }
    HMODULE module_ = nullptr;
};

TEST_F(ResourceTest, StringTablesByIdAndLanguage) {
    char buf[64];
    EXPECT_EQ(5, LoadStringA(module_, 1, buf, sizeof buf));
    EXPECT_STREQ("first", buf);
    // String tables come in blocks of 16 ids, so id 17 lies in block 17 / 16 + 1 = 2.
    EXPECT_EQ(34, LoadStringA(module_, 17, buf, sizeof buf));
    EXPECT_STREQ("in the second block: \"quoted\" caf\xE9", buf);
    EXPECT_EQ(4, LoadStringA(module_, 17, buf, 5)); // cut to the buffer
    EXPECT_STREQ("in t", buf);
    EXPECT_EQ(0, LoadStringA(module_, 2, buf, sizeof buf));
    EXPECT_EQ(0, LoadStringA(module_, 999, buf, sizeof buf));
    // A string table is found by its block number, not by a string id: block 1 holds ids 0 to 15.
    HRSRC de = FindResourceExA(module_, RT_STRING, MAKEINTRESOURCEA(1), 1031);
    ASSERT_NE(nullptr, de);
    // Each string follows a 16-bit length. The empty string 0 takes just its length word, so the
    // length of string 1 is at offset 2.
    EXPECT_EQ(5u,
              le_get16(static_cast<const unsigned char*>(LoadResource(module_, de)) + 2));
}

TEST_F(ResourceTest, DataBitmapsAndIconGroups) {
    // The length is given because the data starts with a zero byte, which would otherwise end the
    // string at once.
    const std::string blob("\0\1\2\3\4\5\6", 7);
    HRSRC r = FindResourceA(module_, "schema", RT_RCDATA); // names ignore case
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(blob, bytes(r));
    EXPECT_NE(nullptr,
              FindResourceA(module_, "#300", RT_RCDATA)); // any language when none is asked
    EXPECT_EQ(nullptr, FindResourceA(module_, "Missing", RT_RCDATA));
    EXPECT_EQ(nullptr, FindResourceA(module_, "Schema", RT_BITMAP));

    r = FindResourceA(module_, MAKEINTRESOURCEA(104), RT_BITMAP);
    ASSERT_NE(nullptr, r);
    std::string bmp = bytes(r);
    ASSERT_EQ(56u, bmp.size()); // the file header is gone
    // A bitmap info header begins with its own size, 40.
    EXPECT_EQ(40u, le_get32(reinterpret_cast<const unsigned char*>(bmp.data())));

    r = FindResourceA(module_, "TYPM_ICON", RT_GROUP_ICON);
    ASSERT_NE(nullptr, r);
    std::string group = bytes(r);
    // A 6-byte group header and one 14-byte entry make 20.
    ASSERT_EQ(20u, group.size());
    auto* g = reinterpret_cast<const unsigned char*>(group.data());
    EXPECT_EQ(1u, le_get16(g + 4));
    // The entry starts at offset 6, with the image size 8 bytes in, at 14, and the icon id 12
    // bytes in, at 18.
    WORD iconId = le_get16(g + 18);
    HRSRC icon = FindResourceA(module_, MAKEINTRESOURCEA(iconId), RT_ICON);
    ASSERT_NE(nullptr, icon);
    EXPECT_EQ(le_get32(g + 14), SizeofResource(module_, icon));
}

TEST_F(ResourceTest, OtherModulesDoNotSeeTheLibrarysResources) {
    EXPECT_EQ(nullptr, FindResourceA(nullptr, "Schema", RT_RCDATA));
    HMODULE self = platform::module_of_address(reinterpret_cast<const void*>(&LoadStringA));
    EXPECT_EQ(nullptr, FindResourceA(self, "Schema", RT_RCDATA));
    EXPECT_EQ(nullptr, FindResourceA(module_, nullptr, RT_RCDATA));
    EXPECT_EQ(nullptr, LoadResource(module_, nullptr));
}

} // namespace
