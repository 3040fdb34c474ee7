// The editing exports: naming, opening and closing, reading, writing, listing and
// deleting entries, and the list helper.
#include <algorithm>
#include <cstring>
#include <string>

#include "testdb.h"

using namespace mctest;

namespace {

// Drives the session calls through the C interface, mostly on a new store file in a temporary
// folder. Set-up names the file and opens it, because the edit calls take no handle and work on
// the one open session; tear-down closes without saving, so edits last only where a test calls
// CloseDB. Tests write with SetDBInfo and read back through get(). The list helper needs no
// database, and the session test names, opens and closes by itself because those calls are what it
// checks.
class EditTest : public ::testing::Test {
  protected:
    void SetUp() override {
        db = dir.file("edit.db");
        ASSERT_EQ(SetDBName(db.c_str()), 1);
        ASSERT_NE(OpenDB(), 0u);
    }
    void TearDown() override { CloseNoSaveDB(); }
    // The arguments are copied into writable strings because the export upper-cases the group in
    // place. A null stays null rather than becoming "", since the first null argument decides
    // whether groups, sections or items are listed.
    std::string get(const char* g, const char* s, const char* i, int size = 4096) {
        std::string gb = g ? g : "", sb = s ? s : "", ib = i ? i : "";
        std::string buf(size_t(size), '#');
        int n = GetDBInfo(g ? gb.data() : nullptr, s ? sb.data() : nullptr, i ? ib.data() : nullptr,
                          buf.data(), size);
        // The result must equal the text length without the terminator, so "COPY;BEEP;" returns
        // 10. The '#' filling exposes a call that leaves the buffer untouched: strlen would then
        // run through to size.
        EXPECT_EQ(size_t(n), std::strlen(buf.c_str()));
        return buf.c_str();
    }
    TempDir dir;
    std::string db;
};

TEST_F(EditTest, SetGetListAndDeleteThroughEveryForm) {
    // Each form creates (or finds) the entries down to its level.
    int copy = SetDBInfo("COPY", nullptr, nullptr, nullptr);
    EXPECT_NE(copy, 0xFFFF);
    EXPECT_EQ(SetDBInfo("COPY", nullptr, nullptr, nullptr), copy) << "found again";
    EXPECT_NE(SetDBInfo("COPY", "Templates", nullptr, nullptr), 0xFFFF);
    EXPECT_NE(SetDBInfo("COPY", "Templates", "Global", nullptr), 0xFFFF);
    // With a text, 0 means success; without one the call returns a value for the entry and 0xFFFF
    // means failure.
    EXPECT_EQ(SetDBInfo("COPY", "Templates", "Standard", "COPY(A:CharExp)"), 0);
    EXPECT_EQ(SetDBInfo("BEEP", "Plain", "1", "Sound.Beep()"), 0) << "makes all three levels";

    EXPECT_EQ(get(nullptr, nullptr, nullptr), "COPY;BEEP;");
    EXPECT_EQ(get("copy", nullptr, nullptr), "Templates;");
    EXPECT_EQ(get("copy", "Templates", nullptr), "Global;Standard;");
    EXPECT_EQ(get("copy", "Templates", "Standard"), "COPY(A:CharExp)");
    // An item made without a text reads as "", just like the missing names below, so only the
    // listing above shows that it exists.
    EXPECT_EQ(get("copy", "Templates", "Global"), "");
    EXPECT_EQ(get("PASTE", nullptr, nullptr), "");
    EXPECT_EQ(get("COPY", "Nothing", nullptr), "");
    EXPECT_EQ(get("COPY", "Templates", "Nothing"), "");

    // Saved by CloseDB and there after reopening.
    ASSERT_EQ(CloseDB(), 0);
    ASSERT_NE(OpenDB(), 0u);
    EXPECT_EQ(get("BEEP", "Plain", "1"), "Sound.Beep()");

    EXPECT_EQ(DelDBInfo("COPY", "Templates", "Nothing"), 3);
    EXPECT_EQ(DelDBInfo("COPY", "Nothing", nullptr), 3);
    EXPECT_EQ(DelDBInfo("PASTE", nullptr, nullptr), 3);
    EXPECT_EQ(DelDBInfo(nullptr, nullptr, nullptr), 3);
    EXPECT_EQ(DelDBInfo("COPY", "Templates", "Global"), 0);
    EXPECT_EQ(get("COPY", "Templates", nullptr), "Standard;");
    EXPECT_EQ(DelDBInfo("COPY", "Templates", nullptr), 0);
    EXPECT_EQ(get("COPY", nullptr, nullptr), "");
    EXPECT_EQ(DelDBInfo("BEEP", nullptr, nullptr), 0);
    EXPECT_EQ(get(nullptr, nullptr, nullptr), "COPY;");
    // Closing without saving forgets the deletes.
    ASSERT_EQ(CloseNoSaveDB(), 0);
    ASSERT_NE(OpenDB(), 0u);
    EXPECT_EQ(get(nullptr, nullptr, nullptr), "COPY;BEEP;");
}

TEST_F(EditTest, SetStopsAtTheFirstStepThatFails) {
    std::string tooLong(120, 'N');
    EXPECT_EQ(SetDBInfo(tooLong.c_str(), "S", "I", "v"), 0xFFFF);
    EXPECT_EQ(SetDBInfo("G", tooLong.c_str(), "I", "v"), 0xFFFF);
    // Each call fails one level deeper: the first leaves nothing, the second leaves G, and this
    // one adds S below it.
    EXPECT_EQ(SetDBInfo("G", "S", tooLong.c_str(), "v"), 0xFFFF);
    EXPECT_EQ(SetDBInfo(nullptr, nullptr, nullptr, nullptr), 0xFFFF);
    // Nothing below a failed level was made, nor anything from the failed calls
    // but the levels above the failure.
    EXPECT_EQ(get(nullptr, nullptr, nullptr), "G;");
    EXPECT_EQ(get("G", nullptr, nullptr), "S;");
    EXPECT_EQ(get("G", "S", nullptr), "");
}

TEST_F(EditTest, GroupNamesAreUpperCasedInPlace) {
    SetDBInfo("COPY", "Templates", nullptr, nullptr);
    // An array, not a literal, because IsGroup writes to its argument even when the group is not
    // found.
    char name[] = "copy";
    EXPECT_EQ(IsGroup(name), 1);
    EXPECT_STREQ(name, "COPY");
    char other[] = "paste";
    EXPECT_EQ(IsGroup(other), 0);
    EXPECT_STREQ(other, "PASTE");
    EXPECT_EQ(IsGroup(nullptr), 0);
    char group[] = "copy", section[] = "Templates";
    char buf[64];
    GetDBInfo(group, section, nullptr, buf, sizeof buf);
    EXPECT_STREQ(group, "COPY");
    EXPECT_STREQ(section, "Templates") << "only the group is upper-cased";
}

TEST_F(EditTest, ListsAndTextsAreCutToTheCallersBuffer) {
    SetDBInfo("ALPHA", nullptr, nullptr, nullptr);
    SetDBInfo("BETA", nullptr, nullptr, nullptr);
    SetDBInfo("GAMMA", "S", "I", "0123456789");
    // "ALPHA;BETA;GAMMA;" needs 18 bytes; only whole names are written.
    const struct {
        // The size counts the terminator: "ALPHA;BETA;" is 11 characters, so 12 holds it and 11
        // falls back to "ALPHA;", while 6 cannot hold even "ALPHA;" with its end.
        int size;
        const char* expected;
    } lists[] = {{18, "ALPHA;BETA;GAMMA;"},
                 {17, "ALPHA;BETA;"},
                 {12, "ALPHA;BETA;"},
                 {11, "ALPHA;"},
                 {6, ""},
                 {1, ""}};
    for (const auto& c : lists)
        EXPECT_EQ(get(nullptr, nullptr, nullptr, c.size), c.expected) << c.size;
    EXPECT_EQ(get("GAMMA", "S", "I", 11), "0123456789");
    // A text is cut at any character, unlike a list: 5 bytes take four digits and the terminator.
    EXPECT_EQ(get("GAMMA", "S", "I", 5), "0123");
    char untouched[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(GetDBInfo(nullptr, nullptr, nullptr, untouched, 0), 0);
    EXPECT_EQ(untouched[0], 'x');
    EXPECT_EQ(GetDBInfo(nullptr, nullptr, nullptr, nullptr, 100), 0);
    // Longer than the usual 120 entries: the list is still complete.
    for (int k = 0; k < 130; ++k)
        SetDBInfo("MANY", ("S" + std::to_string(k)).c_str(), nullptr, nullptr);
    // The 130 names take 540 bytes with their separators (10 of 3, 90 of 4 and 30 of 5), so 4096
    // cannot be what cuts the list.
    std::string many = get("MANY", nullptr, nullptr, 4096);
    EXPECT_EQ(std::count(many.begin(), many.end(), ';'), 130);
    EXPECT_EQ(many.substr(many.size() - 5), "S129;");
}

TEST(ListItem, TakesTheFirstNameAndItsLength) {
    const struct {
        const char* list;
        int result;
        const char* name;
        WORD length;
    } cases[] = {
        {"COPY;BEEP;", 0, "COPY", 4}, {";rest;", 0, "", 0}, {"single;", 0, "single", 6},
        {"no separator", -1, "", 99}, {"", -1, "", 99},
    };
    for (const auto& c : cases) {
        char out[MC_LIST_NAME_SIZE] = "junk";
        // The starting values show what a failure touches: with no ';' the name is emptied but the
        // length keeps its 99. An empty first name, as in ";rest;", is a success of length 0.
        WORD length = 99;
        EXPECT_EQ(GetDBListItem(out, c.list, &length), c.result) << c.list;
        EXPECT_STREQ(out, c.name) << c.list;
        EXPECT_EQ(length, c.length) << c.list;
    }
    // A name longer than the out buffer is cut; its full length lets the caller
    // step over it.
    std::string list = std::string(150, 'n') + ";next;";
    char out[MC_LIST_NAME_SIZE];
    WORD length = 0;
    EXPECT_EQ(GetDBListItem(out, list.c_str(), &length), 0);
    EXPECT_EQ(std::strlen(out), size_t(MC_LIST_NAME_SIZE - 1));
    EXPECT_EQ(length, 150);
    // The returned length, not strlen(out), finds the next name: 150 + 1 passes the ';', while the
    // length of the cut copy would lead back into the first name.
    EXPECT_EQ(GetDBListItem(out, list.c_str() + length + 1, &length), 0);
    EXPECT_STREQ(out, "next");
    EXPECT_EQ(GetDBListItem(out, nullptr, &length), -1);
}

TEST(Session, NamesOpeningAndTranslationsBesideAnOpenSession) {
    TempDir dir;
    EXPECT_TRUE(DllMain(nullptr, 1, nullptr)) << "the base library was found and attached";
    std::string longName(261, 'x');
    EXPECT_EQ(SetDBName(longName.c_str()), 0);
    EXPECT_EQ(OpenDB(), 0u) << "the too-long name was forgotten";
    EXPECT_EQ(SetDBName(std::string(260, 'x').c_str()), 1);
    EXPECT_EQ(SetDBName(nullptr), 0);

    std::string sample = build_sample(dir);
    ASSERT_EQ(SetDBName(sample.c_str()), 1);
    DWORD h = OpenDB();
    ASSERT_NE(h, 0u);
    EXPECT_EQ(OpenDB(), h) << "an open session is kept, not replaced";
    EXPECT_EQ(SetDBInfo("NEWCMD", "Templates", "Standard", "NEWCMD()"), 0);
    // A translation opens the saved file on its own handle and leaves the session.
    EXPECT_EQ(translate("BEEP()"), "Sound.Beep()\n");
    char name[] = "NEWCMD";
    // CheckConversion reads the saved file as translate does, so NEWCMD counts only after the
    // CloseDB below; IsGroup asks the open session.
    EXPECT_EQ(CheckConversion(name), 0) << "unsaved edits are not in the file yet";
    EXPECT_EQ(IsGroup(name), 1) << "but the session still has them";
    EXPECT_EQ(CloseDB(), 0);
    EXPECT_EQ(CheckConversion(name), 1);
    EXPECT_EQ(CloseDB(), 1) << "nothing open any more: the store refuses the handle";
}

} // namespace
