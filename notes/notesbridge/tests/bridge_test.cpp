// The Notes bridge end to end: nfx calls through notesthunk32, the flat thunk
// and notesthunk16 into the stand-in Notes database and its file.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "host.h"
#include "notesbridge/nfx.h"
#include "notesthunk32/notesapi.h"
#include "platform/thunk.h"

// Checks the bridge against a real round trip: values are written and read through the nfx calls,
// while the host interface opens the database and plants raw items the bridge cannot make. The
// fixture gives each test its own directory, Notes start and database. Doc builds the record from
// which the bridge takes its handles, stored_note creates, fills and stores a note, and read
// fetches a field and frees its block. The last test stands outside the fixture and cuts the thunk
// connection in a forked process.
extern "C" THUNKDATA32 notesthunk_ThunkData32;

namespace {

class BridgeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A writable array, because mkdtemp replaces the X characters in place.
        char tmpl[] = "/tmp/notesXXXXXX";
        dir_ = mkdtemp(tmpl);
        ASSERT_TRUE(host_.load());
        ASSERT_EQ(1, nfxNotesInit());
        ASSERT_EQ(0, host_.NSFDbOpen((dir_ + "/test.nsf").c_str(), &db_));
    }
    void TearDown() override {
        nfxNotesTerm();
        std::system(("rm -rf " + dir_).c_str());
    }
    // A document record whose source and target are the given notes.
    struct Doc {
        // Large enough for the target handle, which ends at byte 310. A handle given as 0 stands
        // for a side the call under test does not use.
        unsigned char bytes[320] = {};
        Doc(WORD source, WORD target) {
            std::memcpy(bytes + NFX_SOURCE_NOTE_OFFSET, &source, 2);
            std::memcpy(bytes + NFX_TARGET_NOTE_OFFSET, &target, 2);
        }
    };
    // A new stored note with one text field; returns its handle.
    WORD stored_note(const char* field, const char* value, NOTEID* id = nullptr) {
        NFXNOTEREF ref{db_, 0, 0};
        EXPECT_EQ(0, nfxCreateNoteDB(&ref));
        Doc doc(0, ref.hNote);
        EXPECT_EQ(0, nfxSetValues(doc.bytes, field, value, WORD(std::strlen(value))));
        EXPECT_EQ(0, nfxUpdateNoteDB(&ref));
        // Read after the update, so that it is the identifier of the note as stored.
        if (id) {
            EXPECT_EQ(0, NSFNoteGetInfo(ref.hNote, _NOTE_ID, id));
        }
        return ref.hNote;
    }
    // Reads a field of a note: the call's result, data type, length and text.
    struct Read {
        int result;
        WORD type;
        DWORD length;
        std::string text;
        size_t blockSize;
    };
    Read read(WORD note, const char* field) {
        Doc doc(note, 0);
        Read r{};
        HGLOBAL h = nullptr;
        r.result = nfxGetValues(doc.bytes, field, &r.type, &r.length, &h);
        // The block belongs to the caller once the call succeeds, so it is freed here. After a
        // failure the text stays empty.
        if (r.result == 0 && h) {
            r.blockSize = GlobalSize(h);
            const char* p = static_cast<const char*>(GlobalLock(h));
            // Stops at the first zero byte but never runs past the block, in case the text fills
            // it.
            r.text.assign(p, strnlen(p, r.blockSize));
            GlobalUnlock(h);
            GlobalFree(h);
        }
        return r;
    }
    std::string dir_;
    noteshost::Api host_;
    WORD db_ = 0;
};

TEST_F(BridgeTest, SetUpdateAndReadBackAlsoFromTheFile) {
    NOTEID id = 0;
    WORD note = stored_note("Subject", "Quarterly figures", &id);
    EXPECT_NE(0u, id);
    Read r = read(note, "SUBJECT"); // item names ignore case
    EXPECT_EQ(0, r.result);
    EXPECT_EQ(TYPE_TEXT, r.type);
    EXPECT_EQ(17u, r.length);
    EXPECT_EQ("Quarterly figures", r.text);
    EXPECT_EQ(128u, r.blockSize);

    // Everything is dropped and the database read again from its file.
    nfxNotesTerm();
    ASSERT_EQ(1, nfxNotesInit());
    // Handles from before the restart are no longer used: db_ is replaced, and the note is found
    // again by its identifier, which the file keeps.
    ASSERT_EQ(0, host_.NSFDbOpen((dir_ + "/test.nsf").c_str(), &db_));
    WORD again = 0;
    ASSERT_EQ(0, host_.NSFNoteOpen(db_, id, 0, &again));
    EXPECT_EQ("Quarterly figures", read(again, "Subject").text);
}

TEST_F(BridgeTest, CopyMakesAnIndependentNote) {
    NOTEID id = 0;
    WORD note = stored_note("Body", "original", &id);
    WORD copy = 0;
    ASSERT_EQ(0, nfxNoteCopy(note, &copy));
    EXPECT_EQ("original", read(copy, "Body").text);
    Doc doc(0, copy);
    ASSERT_EQ(0, nfxSetValues(doc.bytes, "Body", "changed", 7));
    NFXNOTEREF ref{db_, 0, copy};
    ASSERT_EQ(0, nfxUpdateNoteDB(&ref));
    NOTEID copyId = 0;
    ASSERT_EQ(0, NSFNoteGetInfo(copy, _NOTE_ID, &copyId));
    EXPECT_NE(id, copyId);
    // Two identifiers show that updating the copy added a note instead of overwriting the
    // original.
    EXPECT_EQ(2u, host_.StandinDbNoteIds(db_, nullptr, 0));
    EXPECT_EQ("original", read(note, "Body").text);
    EXPECT_EQ("changed", read(copy, "Body").text);
}

TEST_F(BridgeTest, SeveralValuesComeBackCommaSeparated) {
    WORD note = stored_note("Title", "x");
    for (const char* v : {"alpha", "beta", "gamma"})
        ASSERT_EQ(0, host_.NSFItemAppendTextList(note, "Authors", v, WORD(std::strlen(v)), TRUE));
    Read r = read(note, "Authors");
    EXPECT_EQ(0, r.result);
    EXPECT_EQ(TYPE_TEXT_LIST, r.type);
    EXPECT_EQ("alpha,beta,gamma", r.text);
    // This comes to 22, while the text has 16 characters (14 and two commas): the length describes
    // the stored value, not the text.
    EXPECT_EQ(2u + 3 * 2 + 14, r.length); // count, three lengths, the texts
}

TEST_F(BridgeTest, LengthsOutsideTheRangeReadAs32000) {
    WORD note = stored_note("Title", "x");
    // Two type bytes and 40000 characters, so the value is over the limit after the type is taken
    // off.
    std::string big(40002, 'b');
    big[0] = 0x00;
    big[1] = 0x05; // text
    struct Case {
        // The stored bytes with the type in front, low byte first: 00 05 is TYPE_TEXT. Lengths are
        // given explicitly because the strings contain a zero byte, and "abc" is a separate
        // literal because its letters would otherwise be read as part of the hex escape.
        std::string raw;
        DWORD length;
        size_t block;
        // The longest case gives 31999, not 32000, since the last byte of the block holds the
        // terminator.
        size_t textLength;
    } cases[] = {
        {std::string(), 32000, 32000, 0},
        {std::string(1, '\x05'), 32000, 32000, 0},
        {std::string("\x00\x05", 2), 0, 128, 0},
        {std::string("\x00\x05"
                     "abc",
                     5),
         3, 128, 3},
        {big, 32000, 32000, 31999},
    };
    for (auto& c : cases) {
        ASSERT_EQ(0, host_.StandinNoteSetRawItem(note, "Raw", c.raw.data(), DWORD(c.raw.size())));
        Read r = read(note, "Raw");
        EXPECT_EQ(0, r.result) << c.raw.size();
        EXPECT_EQ(c.length, r.length) << c.raw.size();
        EXPECT_EQ(c.block, r.blockSize) << c.raw.size();
        EXPECT_EQ(c.textLength, r.text.size()) << c.raw.size();
    }
}

TEST_F(BridgeTest, TheDataTypeFillsOnlyTheCallersSixteenBits) {
    WORD note = stored_note("Title", "x");
    const char raw[] = {'\x01', '\x80', 'v'}; // data type 0x8001: negative as 16 bits
    ASSERT_EQ(0, host_.StandinNoteSetRawItem(note, "Odd", raw, sizeof raw));
    // The second member lies right behind the type. Sign-extended, 0x8001 becomes 0xFFFF8001, and
    // storing all 32 bits at the type would turn 0xBEEF into 0xFFFF.
    struct {
        WORD type;
        WORD after;
    } vars{0, 0xBEEF};
    DWORD length = 0;
    HGLOBAL h = nullptr;
    Doc doc(note, 0);
    ASSERT_EQ(0, nfxGetValues(doc.bytes, "Odd", &vars.type, &length, &h));
    GlobalFree(h);
    EXPECT_EQ(0x8001, vars.type);
    EXPECT_EQ(0xBEEF, vars.after);
}

TEST_F(BridgeTest, ReopenAttachesTheNoteToANewHandle) {
    NOTEID id = 0;
    WORD note = stored_note("Title", "x", &id);
    Doc doc(0, note);
    NFXNOTEREF ref{};
    ASSERT_EQ(0, nfxReOpenNoteDB(doc.bytes, &ref));
    EXPECT_NE(0, ref.hDb);
    EXPECT_NE(db_, ref.hDb);
    NOTEID refId = ref.noteId; // a packed field: copied before comparing
    EXPECT_EQ(id, refId);
    EXPECT_EQ(note, ref.hNote);
    DBHANDLE attached = 0;
    ASSERT_EQ(0, NSFNoteGetInfo(note, _NOTE_DB, &attached));
    EXPECT_EQ(ref.hDb, attached);

    // Without a reference the database is still reopened, but the answer is 1.
    EXPECT_EQ(1, nfxReOpenNoteDB(doc.bytes, nullptr));
    ASSERT_EQ(0, NSFNoteGetInfo(note, _NOTE_DB, &attached));
    // A second reopen gives yet another handle, which proves the note was moved although the call
    // answered 1.
    EXPECT_NE(ref.hDb, attached);
    EXPECT_NE(0, attached);
    // The reopened handle works: a new note made through it can be stored.
    NFXNOTEREF fresh{attached, 0, 0};
    ASSERT_EQ(0, nfxCreateNoteDB(&fresh));
    EXPECT_EQ(0, nfxUpdateNoteDB(&fresh));
    // Counted through the first handle: the note made through the reopened one landed in the same
    // database.
    EXPECT_EQ(2u, host_.StandinDbNoteIds(db_, nullptr, 0));
}

TEST_F(BridgeTest, FailuresAreReportedNotGuessed) {
    WORD note = stored_note("Title", "x");
    EXPECT_EQ(1, read(note, "Missing").result);
    EXPECT_EQ(1, read(0x7777, "Title").result);
    Doc bad(0x7777, 0x7777);
    EXPECT_EQ(1, nfxSetValues(bad.bytes, "Title", "y", 1));
    NFXNOTEREF ref{};
    // A reference is given, so the 1 comes from the failed reopen and not from a missing
    // reference.
    EXPECT_EQ(1, nfxReOpenNoteDB(bad.bytes, &ref));
    NFXNOTEREF badRef{0x7777, 0, 0x7777};
    EXPECT_NE(0, nfxCreateNoteDB(&badRef));
    EXPECT_NE(0, nfxUpdateNoteDB(&badRef));
    EXPECT_EQ(NFX_ERR_NO_REFERENCE, nfxUpdateNoteDB(nullptr));
    WORD copy = 0;
    EXPECT_NE(0, nfxNoteCopy(0x7777, &copy));
    WORD type = 0;
    DWORD length = 0;
    HGLOBAL h = nullptr;
    Doc doc(note, 0);
    EXPECT_EQ(1, nfxGetValues(doc.bytes, nullptr, &type, &length, &h));
    EXPECT_EQ(1, nfxGetValues(nullptr, "Title", &type, &length, &h));
}

TEST(BridgeThunkTest, WithoutTheSixteenBitSideEveryCallFails) {
    ASSERT_NE(nullptr, notesthunk_ThunkData32.data16); // connected when loaded
    // The disconnect happens in a child process, so this process keeps its connection for other
    // tests.
    pid_t child = fork();
    if (child == 0) {
        ThunkConnect32(&notesthunk_ThunkData32, "NOTESTHUNK16.DLL", "NOTESTHUNK32.DLL", nullptr,
                       DLL_PROCESS_DETACH);
        unsigned char doc[320] = {};
        WORD type = 0;
        DWORD length = 0;
        HGLOBAL h = nullptr;
        // The nfx calls turn the missing connection into their own failure values; the direct call
        // shows the status behind them.
        bool ok = nfxNotesInit() == 0 && nfxGetValues(doc, "Title", &type, &length, &h) == 1 &&
                  NSFNoteUpdate(1, 1) == ERR_THUNK_NOT_CONNECTED;
        // Ends the child without running the test program's exit handlers; the exit code carries
        // the verdict to the parent.
        _exit(ok ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    // A child killed by a signal fails here, so a crash cannot pass for a reported failure.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
}

} // namespace
