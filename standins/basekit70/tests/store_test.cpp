// The item store: entries and their ids, reading back after reopening, refusal
// of damaged files, buffers that are too small, and saves that survive a crash.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "basekit70/itemstore.h"
#include "basekit70/shared.h"

namespace fs = std::filesystem;

namespace {

// Exercises the item store through its exported calls on real files, then the shared-folder and
// cancel calls. Each fixture test gets an empty folder of its own, and the helpers turn the
// sized-buffer calls into strings and name lists that compare directly. Several tests close and
// reopen the store, so that they check what reached the disk and not what was in memory. The crash
// tests fork: the child saves and is stopped or killed, while the parent inspects the folder and
// opens what is left.
class StoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test name keep tests that run at the same time apart. Process ids
        // recur, so a folder left by an earlier run is cleared before use.
        dir = fs::temp_directory_path() /
              ("bkstore-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        file = (dir / "store.bif").string();
    }
    void TearDown() override { fs::remove_all(dir); }

    static std::string bytes_of(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static void put_bytes(const std::string& path, const std::string& b) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << b;
    }
    static WORD write(BIFHANDLE h, WORD g, WORD s, WORD i, const std::string& text) {
        // The count includes the terminating zero, which is not part of the text that read gives
        // back.
        return BIFExpWrite(h, g, s, i, BIF_TYPE_TEXT, DWORD(text.size() + 1), 0, text.c_str());
    }
    static std::string read(BIFHANDLE h, WORD g, WORD s, WORD i) {
        // 65536 bytes hold the longest value used here, 50000 characters plus a short tag. On
        // success the call sets size to the text length without the zero.
        std::vector<char> buf(1 << 16);
        DWORD size = DWORD(buf.size());
        if (BIFExpRead(h, g, s, i, BIF_TYPE_TEXT, &size, buf.data()) != BIF_OK) return "<none>";
        return std::string(buf.data(), size);
    }
    static std::vector<std::string> names(BIFHANDLE h, WORD a, WORD b) {
        WORD ids[64];
        WORD count = 64;
        std::vector<std::string> out;
        // The pair a, b picks the level: 1 and BIF_SEL_ALL list the groups, BIF_SEL_ALL and a
        // group list its sections, a group and a section list its items. The count goes in as the
        // capacity and comes back as the number of entries. A failure yields "<error>", so it
        // cannot pass for an empty level.
        if (BIFExpQueryItems(h, a, b, ids, &count) != BIF_OK) return {"<error>"};
        for (WORD k = 0; k < count; ++k) {
            char name[100];
            EXPECT_EQ(BIFExpQueryItemName(h, a, b, ids[k], name, sizeof name), BIF_OK);
            out.emplace_back(name);
        }
        return out;
    }
    // A store with one value under COPY/Templates/Standard, saved.
    void make_small_store(const std::string& value) {
        BIFHANDLE h = BIFOpen(file.c_str());
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_NE(h, 0u);
        WORD g = BIFExpCreateGroup(h, "COPY");
        WORD s = BIFExpCreateSection(h, g, "Templates");
        WORD i = BIFExpCreateItem(h, g, s, "Standard");
        ASSERT_EQ(write(h, g, s, i, value), BIF_OK);
        ASSERT_EQ(BIFClose(h), BIF_OK);
    }

    fs::path dir;
    std::string file;
};

TEST_F(StoreTest, EntriesSurviveReopeningWithTheirIdsNamesAndOrder) {
    BIFHANDLE h = BIFOpen(file.c_str());
    ASSERT_NE(h, 0u);
    WORD copy = BIFExpCreateGroup(h, "COPY");
    WORD beep = BIFExpCreateGroup(h, "Beep");
    WORD tpl = BIFExpCreateSection(h, copy, "Templates");
    WORD req = BIFExpCreateSection(h, copy, "Required Parameters");
    WORD std_ = BIFExpCreateItem(h, copy, tpl, "Standard");
    WORD any = BIFExpCreateItem(h, copy, tpl, "AnyCopy");
    WORD pc = BIFExpCreateItem(h, copy, req, "PCount");
    // BIF_NONE is what a failed create returns, so this also shows that all seven creates worked.
    for (WORD id : {copy, beep, tpl, req, std_, any, pc}) {
        EXPECT_NE(id, BIF_NONE);
        EXPECT_LE(id, BIF_MAX_ID);
    }
    ASSERT_EQ(write(h, copy, tpl, std_, "COPY(Source:CharExp;Dest:CharExp)"), BIF_OK);
    ASSERT_EQ(write(h, copy, tpl, any, "line one\nline two; \"quoted\""), BIF_OK);
    ASSERT_EQ(write(h, copy, req, pc, "2"), BIF_OK);
    ASSERT_EQ(BIFClose(h), BIF_OK);

    h = BIFOpen(file.c_str());
    ASSERT_NE(h, 0u);
    EXPECT_EQ(names(h, 1, BIF_SEL_ALL), (std::vector<std::string>{"COPY", "Beep"}));
    EXPECT_EQ(names(h, BIF_SEL_ALL, copy),
              (std::vector<std::string>{"Templates", "Required Parameters"}));
    EXPECT_EQ(names(h, copy, tpl), (std::vector<std::string>{"Standard", "AnyCopy"}));
    // A group without sections gives an empty list, not an error.
    EXPECT_EQ(names(h, BIF_SEL_ALL, beep), std::vector<std::string>{});
    // Names match ignoring case; the ids are the ones handed out before.
    EXPECT_EQ(BIFExpLocateGroup(h, "copy"), copy);
    EXPECT_EQ(BIFExpLocateSection(h, copy, "TEMPLATES"), tpl);
    EXPECT_EQ(BIFExpLocateItem(h, copy, tpl, "anycopy"), any);
    EXPECT_EQ(read(h, copy, tpl, std_), "COPY(Source:CharExp;Dest:CharExp)");
    EXPECT_EQ(read(h, copy, tpl, any), "line one\nline two; \"quoted\"");
    EXPECT_EQ(read(h, copy, req, pc), "2");
    EXPECT_EQ(BIFExpLocateItem(h, copy, tpl, "Global"), BIF_NONE);
    EXPECT_EQ(BIFExpLocateGroup(h, "PASTE"), BIF_NONE);
    EXPECT_EQ(BIFCloseNoSave(h), BIF_OK);
}

TEST_F(StoreTest, DeletesAreSavedAndCreateFindsExistingEntries) {
    BIFHANDLE h = BIFOpen(file.c_str());
    WORD a = BIFExpCreateGroup(h, "A");
    WORD b = BIFExpCreateGroup(h, "B");
    EXPECT_EQ(BIFExpCreateGroup(h, "a"), a) << "create of an existing name returns its id";
    WORD s1 = BIFExpCreateSection(h, a, "S1");
    WORD s2 = BIFExpCreateSection(h, a, "S2");
    WORD i1 = BIFExpCreateItem(h, a, s1, "I1");
    WORD i2 = BIFExpCreateItem(h, a, s1, "I2");
    ASSERT_EQ(BIFClose(h), BIF_OK);

    h = BIFOpen(file.c_str());
    EXPECT_EQ(BIFExpDeleteItem(h, a, s1, i1), BIF_OK);
    EXPECT_EQ(BIFExpDeleteSection(h, a, s2), BIF_OK);
    EXPECT_EQ(BIFExpDeleteGroup(h, b), BIF_OK);
    // The item is already gone, so a second delete reports not found. The next line fails at the
    // group: s1 still exists, but under a and not under the deleted b.
    EXPECT_EQ(BIFExpDeleteItem(h, a, s1, i1), BIF_ERR_NOT_FOUND);
    EXPECT_EQ(BIFExpDeleteSection(h, b, s1), BIF_ERR_NOT_FOUND);
    EXPECT_EQ(BIFExpDeleteGroup(h, 0x1234), BIF_ERR_NOT_FOUND);
    ASSERT_EQ(BIFClose(h), BIF_OK);

    h = BIFOpen(file.c_str());
    EXPECT_EQ(names(h, 1, BIF_SEL_ALL), std::vector<std::string>{"A"});
    EXPECT_EQ(names(h, BIF_SEL_ALL, a), std::vector<std::string>{"S1"});
    EXPECT_EQ(names(h, a, s1), std::vector<std::string>{"I2"});
    EXPECT_EQ(BIFExpLocateItem(h, a, s1, "I2"), i2);
    // A new entry never takes an id that its level still uses.
    WORD c = BIFExpCreateGroup(h, "C");
    // Only a is compared, because b was deleted and its id may be given out again.
    EXPECT_NE(c, a);
    EXPECT_NE(c, BIF_NONE);
    BIFCloseNoSave(h);
}

TEST_F(StoreTest, CloseWithoutSavingKeepsTheFileAsItWas) {
    make_small_store("old");
    std::string before = bytes_of(file);
    BIFHANDLE h = BIFOpen(file.c_str());
    WORD g = BIFExpLocateGroup(h, "COPY");
    // One addition and one removal are pending at the close, so the byte comparison would show
    // either of them if it were saved.
    BIFExpCreateGroup(h, "NEW");
    BIFExpDeleteGroup(h, g);
    EXPECT_EQ(BIFCloseNoSave(h), BIF_OK);
    EXPECT_EQ(bytes_of(file), before);
}

TEST_F(StoreTest, RefusedNamesArgumentsAndHandles) {
    BIFHANDLE h = BIFOpen(file.c_str());
    ASSERT_NE(h, 0u);
    WORD g = BIFExpCreateGroup(h, "G");
    WORD s = BIFExpCreateSection(h, g, "S");
    WORD i = BIFExpCreateItem(h, g, s, "I");
    EXPECT_EQ(BIFExpCreateGroup(h, ""), BIF_NONE);
    EXPECT_EQ(BIFExpCreateGroup(h, nullptr), BIF_NONE);
    // The limit lies between these two calls: 100 characters are refused and 99 accepted. An
    // accepted name plus its zero therefore fits the 100-byte buffer in names.
    EXPECT_EQ(BIFExpCreateGroup(h, std::string(100, 'x').c_str()), BIF_NONE);
    EXPECT_NE(BIFExpCreateGroup(h, std::string(99, 'x').c_str()), BIF_NONE);
    EXPECT_EQ(BIFExpCreateSection(h, 0x4444, "S"), BIF_NONE) << "no such group";
    EXPECT_EQ(BIFExpCreateItem(h, g, 0x4444, "I"), BIF_NONE) << "no such section";
    EXPECT_EQ(BIFExpWrite(h, g, s, i, 9, 2, 0, "x"), BIF_ERR_ARGUMENT) << "not a text type";
    EXPECT_EQ(BIFExpWrite(h, g, s, i, BIF_TYPE_TEXT, 2, 1, "x"), BIF_ERR_ARGUMENT);
    EXPECT_EQ(BIFExpWrite(h, g, s, 0x4444, BIF_TYPE_TEXT, 2, 0, "x"), BIF_ERR_NOT_FOUND);
    // The text ends at the first NUL within the count, or at the count.
    EXPECT_EQ(BIFExpWrite(h, g, s, i, BIF_TYPE_TEXT, 5, 0, "ab\0cd"), BIF_OK);
    EXPECT_EQ(read(h, g, s, i), "ab");
    EXPECT_EQ(BIFExpWrite(h, g, s, i, BIF_TYPE_TEXT, 3, 0, "abcdef"), BIF_OK);
    EXPECT_EQ(read(h, g, s, i), "abc");
    WORD ids[4], count = 4;
    EXPECT_EQ(BIFExpQueryItems(h, 0x4444, 0x4444, ids, &count), BIF_ERR_NOT_FOUND);
    ASSERT_EQ(BIFCloseNoSave(h), BIF_OK);

    // A closed handle is refused everywhere.
    EXPECT_EQ(BIFClose(h), BIF_ERR_HANDLE);
    EXPECT_EQ(BIFCloseNoSave(h), BIF_ERR_HANDLE);
    EXPECT_EQ(BIFExpLocateGroup(h, "G"), BIF_NONE);
    EXPECT_EQ(BIFExpCreateGroup(h, "H"), BIF_NONE);
    EXPECT_EQ(BIFExpDeleteGroup(h, g), BIF_ERR_HANDLE);
    // The count is both input and output, so the capacity is set again after the earlier query.
    count = 4;
    EXPECT_EQ(BIFExpQueryItems(h, 1, BIF_SEL_ALL, ids, &count), BIF_ERR_HANDLE);
    EXPECT_EQ(write(h, g, s, i, "x"), BIF_ERR_HANDLE);
}

TEST_F(StoreTest, SmallBuffersGetWhatFitsAndSayThereIsMore) {
    BIFHANDLE h = BIFOpen(file.c_str());
    WORD g = BIFExpCreateGroup(h, "Group");
    WORD s = BIFExpCreateSection(h, g, "Section");
    WORD i = BIFExpCreateItem(h, g, s, "Item");
    // With "Group" this makes four groups, the total that the short query below must report.
    for (const char* n : {"G2", "G3", "G4"}) BIFExpCreateGroup(h, n);
    ASSERT_EQ(write(h, g, s, i, "0123456789"), BIF_OK);

    char buf[16];
    // Five bytes hold four characters and the zero, giving "0123". The reported size of 10 leaves
    // the zero out, so a caller must add one: 11 is the smallest buffer that takes the whole text.
    DWORD size = 5;
    EXPECT_EQ(BIFExpRead(h, g, s, i, BIF_TYPE_TEXT, &size, buf), BIF_ERR_MORE);
    EXPECT_STREQ(buf, "0123");
    EXPECT_EQ(size, 10u) << "the full length is reported";
    size = 11;
    EXPECT_EQ(BIFExpRead(h, g, s, i, BIF_TYPE_TEXT, &size, buf), BIF_OK);
    EXPECT_STREQ(buf, "0123456789");
    // Without room even for the zero, the call is an argument error and not a partial read.
    size = 0;
    EXPECT_EQ(BIFExpRead(h, g, s, i, BIF_TYPE_TEXT, &size, buf), BIF_ERR_ARGUMENT);

    // Two slots for four groups: the count comes back as the total, not as the number of slots.
    WORD ids[2] = {0, 0}, count = 2;
    EXPECT_EQ(BIFExpQueryItems(h, 1, BIF_SEL_ALL, ids, &count), BIF_ERR_MORE);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(ids[0], g);
    // Four bytes leave room for three letters and the zero.
    EXPECT_EQ(BIFExpQueryItemName(h, BIF_SEL_ALL, g, s, buf, 4), BIF_ERR_MORE);
    EXPECT_STREQ(buf, "Sec");
    BIFCloseNoSave(h);
}

TEST_F(StoreTest, OpeningMissingFilesFoldersAndDamagedFiles) {
    // A missing file in an existing folder opens empty and is made by the save.
    BIFHANDLE h = BIFOpen(file.c_str());
    ASSERT_NE(h, 0u);
    EXPECT_EQ(names(h, 1, BIF_SEL_ALL), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(file));
    // Saving a store without entries still creates the file; the open alone did not.
    ASSERT_EQ(BIFClose(h), BIF_OK);
    EXPECT_TRUE(fs::exists(file));

    EXPECT_EQ(BIFOpen((dir / "no-such-folder" / "x.bif").string().c_str()), 0u);
    EXPECT_EQ(BIFOpen(dir.string().c_str()), 0u) << "a folder is not a store";
    EXPECT_EQ(BIFOpen(""), 0u);
    EXPECT_EQ(BIFOpen(nullptr), 0u);

    // Windows separators reach the same file.
    std::string windowsName = file;
    for (auto& c : windowsName)
        if (c == '/') c = '\\';
    h = BIFOpen(windowsName.c_str());
    EXPECT_NE(h, 0u);
    BIFCloseNoSave(h);

    make_small_store("value");
    const std::string good = bytes_of(file);
    struct Damage {
        const char* what;
        std::string bytes;
    };
    std::string flipped = good;
    // Offset 20 is payload byte 8, after the 12-byte header: 2 bytes of group count, 2 of id, 1 of
    // name length, then the Y of "COPY". The lengths stay valid, so it is the checksum that has to
    // catch this.
    flipped[20] ^= 0x40;
    std::string badCrc = good;
    // The last byte belongs to the stored checksum, so here the payload is intact and the trailer
    // is wrong.
    badCrc.back() ^= 1;
    // The cases fail at different checks: the empty file on the minimum size, the foreign text on
    // the magic, the truncated and the extended file on the exact length, and the last two on the
    // checksum.
    std::vector<Damage> cases = {
        {"empty", ""},
        {"foreign", "[COPY]\nStandard=COPY()\n"},
        {"truncated", good.substr(0, good.size() - 3)},
        {"extended", good + "x"},
        {"payload byte changed", flipped},
        {"checksum changed", badCrc},
    };
    for (const auto& c : cases) {
        put_bytes(file, c.bytes);
        EXPECT_EQ(BIFOpen(file.c_str()), 0u) << c.what;
        EXPECT_EQ(bytes_of(file), c.bytes) << c.what << ": a refused file is left alone";
    }
}

TEST_F(StoreTest, AFailedSaveKeepsTheHandleAndTheOldFile) {
    make_small_store("old");
    std::string before = bytes_of(file);
    BIFHANDLE h = BIFOpen(file.c_str());
    BIFExpCreateGroup(h, "NEW");
    // The temporary file cannot be made beside a target in a read-only place:
    // replace the folder by one where the target name is a folder.
    fs::rename(file, file + ".moved");
    fs::create_directories(file);
    EXPECT_EQ(BIFClose(h), BIF_ERR_FILE);
    fs::remove(file);
    fs::rename(file + ".moved", file);
    EXPECT_EQ(bytes_of(file), before);
    EXPECT_EQ(BIFExpLocateGroup(h, "NEW") != BIF_NONE, true) << "the handle stays open";
    EXPECT_EQ(BIFClose(h), BIF_OK) << "and can be saved once the place is writable";
    h = BIFOpen(file.c_str());
    EXPECT_NE(BIFExpLocateGroup(h, "NEW"), BIF_NONE);
    BIFCloseNoSave(h);
    // One save has failed and one has succeeded by now; neither may leave its temporary file
    // behind.
    for (auto& e : fs::directory_iterator(dir))
        EXPECT_EQ(e.path().extension(), ".bif") << "no temporary file left: " << e.path();
}

// ---- crashes during a save ---------------------------------------------------

void stop_halfway(size_t written, size_t total) {
    // Stops in the second half but before the end: with a total of 100, from 50 to 99 written.
    // SIGSTOP freezes the whole process, so the partly written file stays for the parent to look
    // at.
    if (written * 2 >= total && written < total) ::raise(SIGSTOP);
}

// Fills a store with enough text that its save takes many chunks.
void fill(BIFHANDLE h, const std::string& tag, int groups) {
    // Create returns the id of an existing name, so filling the same store again overwrites the
    // values and adds no groups. The tag must not contain '|', because the random-kill test cuts
    // the value there.
    for (int k = 0; k < groups; ++k) {
        WORD g = BIFExpCreateGroup(h, ("G" + std::to_string(k)).c_str());
        WORD s = BIFExpCreateSection(h, g, "S");
        WORD i = BIFExpCreateItem(h, g, s, "V");
        std::string v = tag + "|" + std::string(50000, char('a' + k % 26));
        // The count leaves out the zero, so the stored text ends at the count.
        BIFExpWrite(h, g, s, i, BIF_TYPE_TEXT, DWORD(v.size()), 0, v.data());
    }
}

TEST_F(StoreTest, KillingTheProcessMidSaveLeavesThePreviousFile) {
    make_small_store("previous");
    const std::string before = bytes_of(file);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The hook is set after the fork, so it affects only the child's save. The child leaves
        // through _exit and so never runs the rest of the test or TearDown, which would delete the
        // folder under the parent.
        BIFSetSaveHook(stop_halfway);
        BIFHANDLE h = BIFOpen(file.c_str());
        // 40 groups of about 50000 bytes make a save of about 2 MB.
        fill(h, "new", 40);
        BIFClose(h);
        ::_exit(0);
    }
    int status = 0;
    // WUNTRACED makes waitpid return for a stopped child as well as for one that has ended. If the
    // save ran through without stopping, the check on the next line would fail.
    ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(status)) << "the child stops in the middle of its save";
    // The half-written temporary file is there; the store itself is untouched.
    int temps = 0;
    for (auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".tmp") {
            ++temps;
            EXPECT_GT(fs::file_size(e.path()), 0u);
        }
    EXPECT_EQ(temps, 1);
    EXPECT_EQ(bytes_of(file), before);
    ::kill(child, SIGKILL);
    // This second wait collects the killed child, so that no zombie remains and the way it ended
    // can be checked.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));

    // The half-written temporary file is still in the folder here, so this also shows that it does
    // not disturb an open.
    BIFHANDLE h = BIFOpen(file.c_str());
    ASSERT_NE(h, 0u) << "the previous file still opens";
    WORD g = BIFExpLocateGroup(h, "COPY");
    WORD s = BIFExpLocateSection(h, g, "Templates");
    EXPECT_EQ(read(h, g, s, BIFExpLocateItem(h, g, s, "Standard")), "previous");
    EXPECT_EQ(BIFExpLocateGroup(h, "G0"), BIF_NONE);
    BIFCloseNoSave(h);
}

TEST_F(StoreTest, KillsAtRandomMomentsLeaveOneWholeVersion) {
    make_small_store("version 0");
    // The fixed seed repeats the same delays on each run, but where in a save the kill lands still
    // depends on the machine.
    std::mt19937 rng(12345);
    for (int round = 1; round <= 12; ++round) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The loop has no normal end, so the child should die only by the signal. Exit codes 3
            // and 4 mark a failed open or save; they fail the WIFSIGNALED check and print as
            // status 768 and 1024 on Linux.
            for (int v = 1;; ++v) {
                BIFHANDLE h = BIFOpen(file.c_str());
                if (!h) ::_exit(3);
                // Versions start from 1 again in each round, so a tag shows only which groups were
                // saved together, not which round wrote them.
                fill(h, "version " + std::to_string(v), 20);
                if (BIFClose(h) != BIF_OK) ::_exit(4);
            }
        }
        ::usleep(std::uniform_int_distribution<int>(2000, 60000)(rng));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round << " status " << status;
        BIFHANDLE h = BIFOpen(file.c_str());
        ASSERT_NE(h, 0u) << "round " << round << ": the store must open after the kill";
        // Whole versions only: the filled groups all carry one version tag.
        std::string tag;
        for (int k = 0; k < 20; ++k) {
            WORD g = BIFExpLocateGroup(h, ("G" + std::to_string(k)).c_str());
            // Until a save finishes, the store holds only the COPY group. The tag is empty only at
            // G0, so once G0 is found, any later group that is missing counts as a failure.
            if (round == 1 && g == BIF_NONE && tag.empty()) break; // no save finished yet
            ASSERT_NE(g, BIF_NONE) << "round " << round << " group " << k;
            WORD s = BIFExpLocateSection(h, g, "S");
            std::string v = read(h, g, s, BIFExpLocateItem(h, g, s, "V"));
            std::string t = v.substr(0, v.find('|'));
            // The tag of G0 is the reference for the other 19 groups; a mix of two saves would
            // show as a different tag.
            if (k == 0) tag = t;
            EXPECT_EQ(t, tag) << "round " << round;
            // The length catches a value cut short behind an intact tag: "version 3" gives 9 + 1 +
            // 50000 = 50010.
            EXPECT_EQ(v.size(), t.size() + 1 + 50000) << "round " << round;
        }
        BIFCloseNoSave(h);
    }
    for (auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".tmp") fs::remove(e.path()); // leftovers of killed saves
}

// ---- shared-files folder and cancel --------------------------------------------

TEST(SharedFiles, FolderComesFromTheSettingAndEndsInABackslash) {
    // The settings end in no separator, a slash and a backslash; each must come out with exactly
    // one backslash.
    struct Case {
        const char* setting;
        const char* expected;
    } cases[] = {
        {"/opt/suite/shared", "/opt/suite/shared\\"},
        {"/opt/suite/shared/", "/opt/suite/shared\\"},
        {"C:\\Suite\\Shared\\", "C:\\Suite\\Shared\\"},
    };
    char buf[MAX_PATH];
    for (const auto& c : cases) {
        ::setenv("OC_SHARED_FILES", c.setting, 1);
        // The returned length leaves out the terminating zero.
        EXPECT_EQ(WutlGetSharedFilesPath(BASEKIT_FOLDER_SHARED, buf, MAX_PATH),
                  std::strlen(c.expected));
        EXPECT_STREQ(buf, c.expected);
    }
    // The last setting is still in force; its 16 characters need 17 bytes, so 10 are too few.
    EXPECT_EQ(WutlGetSharedFilesPath(BASEKIT_FOLDER_SHARED, buf, 10), 0u) << "too small";
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(WutlGetSharedFilesPath(2, buf, MAX_PATH), 0u) << "unknown folder kind";
    ::unsetenv("OC_SHARED_FILES");
    // With the setting gone, the path comes from the folder of the loaded library, which is why
    // the library file must be found there.
    ASSERT_GT(WutlGetSharedFilesPath(BASEKIT_FOLDER_SHARED, buf, MAX_PATH), 0u);
    std::string folder(buf);
    EXPECT_EQ(folder.back(), '\\');
    // On POSIX systems a backslash is an ordinary file name character, so it has to go before the
    // path is joined.
    folder.pop_back();
    EXPECT_TRUE(fs::exists(fs::path(folder) / "libbasekit70.so")) << folder;
}

TEST(Cancel, ReportsARequestUntilItIsWithdrawn) {
    EXPECT_FALSE(WshxCheckCancel());
    WshxSetCancel(TRUE);
    EXPECT_TRUE(WshxCheckCancel());
    // Asking twice shows that a check does not use up the request.
    EXPECT_TRUE(WshxCheckCancel());
    // The flag is shared by the whole process, so the test also leaves it clear for whatever runs
    // next.
    WshxSetCancel(FALSE);
    EXPECT_FALSE(WshxCheckCancel());
}

} // namespace
