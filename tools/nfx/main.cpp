// nfx: read and write fields of notes in a stand-in Notes database through the
// Notes/FX bridge, as a host program would: the host opens the database and
// the note, puts the note's handle in a document record and calls nfx*.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host.h"
#include "notesbridge/nfx.h"
#include "notesthunk32/notesapi.h"

namespace {

// Runs one command against one note database and reports through the exit status: 0 for success, 1
// for a failed call, 2 for bad arguments. Control goes from main, which starts the host library
// and then the bridge, to run, which opens the database and picks the command. Commands that touch
// an existing note share one id check and one open, while list and create finish before that
// point. Field access goes through a Document that carries the note handle, and changes are kept
// by a separate update call.
const char kHelp[] =
    "usage: nfx COMMAND DATABASE [ARGS]\n"
    "\n"
    "  nfx list DATABASE                      identifiers of the stored notes\n"
    "  nfx get DATABASE NOTEID FIELD          print a field (several values joined by ',')\n"
    "  nfx set DATABASE NOTEID FIELD TEXT     set a text field and store the note\n"
    "  nfx add DATABASE NOTEID FIELD TEXT     add a value to a multi-valued field\n"
    "  nfx create DATABASE FIELD TEXT         store a new note with one field; prints its id\n"
    "  nfx copy DATABASE NOTEID               store a copy of a note; prints the copy's id\n"
    "\n"
    "The database file is created when missing.\n"
    "\n"
    "Examples:\n"
    "  nfx create memo.nsf Subject \"Budget 1997\"     -> 1\n"
    "  nfx set memo.nsf 1 Body \"See the figures\"\n"
    "  nfx add memo.nsf 1 Authors Ann; nfx add memo.nsf 1 Authors Bob\n"
    "  nfx get memo.nsf 1 Authors                    -> Ann,Bob\n"
    "  nfx copy memo.nsf 1                           -> 2\n";

// Handles are stored low byte first, so 0x0102 becomes 02 then 01. Reading a field uses the source
// slot and writing uses the target slot; the unused slot is passed as 0.
struct Document {
    unsigned char bytes[320] = {};
    Document(WORD source, WORD target) {
        bytes[NFX_SOURCE_NOTE_OFFSET] = (unsigned char)(source & 0xFF);
        bytes[NFX_SOURCE_NOTE_OFFSET + 1] = (unsigned char)(source >> 8);
        bytes[NFX_TARGET_NOTE_OFFSET] = (unsigned char)(target & 0xFF);
        bytes[NFX_TARGET_NOTE_OFFSET + 1] = (unsigned char)(target >> 8);
    }
};

// Returning 1 lets callers report and leave in a single return statement.
int fail(const char* what, unsigned status) {
    std::fprintf(stderr, "nfx: %s (status %u)\n", what, status);
    return 1;
}

bool parse_id(const char* s, DWORD* id) {
    char* end = nullptr;
    unsigned long v = std::strtoul(s, &end, 10);
    // The whole argument must be a number: "12x" stops at the x and is refused. Zero is refused
    // too, since an id of 0 marks a note not yet stored.
    if (!*s || *end || v == 0 || v > 0xFFFFFFFFul) return false;
    *id = DWORD(v);
    return true;
}

int run(noteshost::Api& host, const std::vector<std::string>& a) {
    const std::string& cmd = a[0];
    WORD db = 0;
    if (WORD s = host.NSFDbOpen(a[1].c_str(), &db)) return fail("cannot open the database", s);
    if (cmd == "list" && a.size() == 2) {
        // The first call, with no buffer, only obtains the count that sizes the vector for the
        // second.
        DWORD n = host.StandinDbNoteIds(db, nullptr, 0);
        std::vector<DWORD> ids(n);
        host.StandinDbNoteIds(db, ids.data(), n);
        for (DWORD id : ids)
            std::printf("%u\n", id);
        return 0;
    }
    if (cmd == "create" && a.size() == 4) {
        NFXNOTEREF ref{db, 0, 0};
        if (WORD s = nfxCreateNoteDB(&ref)) return fail("cannot create a note", s);
        Document doc(0, ref.hNote);
        if (nfxSetValues(doc.bytes, a[2].c_str(), a[3].data(), WORD(a[3].size())))
            return fail("cannot set the field", 1);
        // The id is read back from the note only after this update, because ref was made with id
        // 0.
        if (WORD s = nfxUpdateNoteDB(&ref)) return fail("cannot store the note", s);
        NOTEID id = 0;
        NSFNoteGetInfo(ref.hNote, _NOTE_ID, &id);
        std::printf("%u\n", id);
        return 0;
    }
    DWORD id = 0;
    // A list or create with the wrong argument count also lands here: "create memo.nsf Subject"
    // has three arguments, and "Subject" fails as an id.
    if (a.size() < 3 || !parse_id(a[2].c_str(), &id)) {
        std::fprintf(stderr, "nfx: bad arguments (try --help)\n");
        return 2;
    }
    WORD note = 0;
    if (WORD s = host.NSFNoteOpen(db, id, 0, &note)) return fail("no such note", s);
    if (cmd == "get" && a.size() == 4) {
        Document doc(note, 0);
        WORD type = 0;
        DWORD length = 0;
        HGLOBAL text = nullptr;
        if (nfxGetValues(doc.bytes, a[3].c_str(), &type, &length, &text))
            return fail("cannot read the field", 1);
        // The text arrives as a global memory handle, so it has to be locked to get a pointer,
        // then unlocked and freed here.
        std::printf("%s\n", static_cast<const char*>(GlobalLock(text)));
        GlobalUnlock(text);
        GlobalFree(text);
        return 0;
    }
    if ((cmd == "set" || cmd == "add") && a.size() == 5) {
        Document doc(0, note);
        // The length is passed as a 16-bit WORD, so 65536 would wrap to 0 without this check.
        if (a[4].size() > 0xFFFF) return fail("the text is too long", 1);
        // Setting goes through the bridge and the document record, while adding a value calls the
        // host directly on the note handle. Either way nonzero means failure.
        if (cmd == "set" ? nfxSetValues(doc.bytes, a[3].c_str(), a[4].data(), WORD(a[4].size()))
                         : host.NSFItemAppendTextList(note, a[3].c_str(), a[4].data(),
                                                      WORD(a[4].size()), TRUE))
            return fail("cannot set the field", 1);
        NFXNOTEREF ref{db, id, note};
        if (WORD s = nfxUpdateNoteDB(&ref)) return fail("cannot store the note", s);
        return 0;
    }
    if (cmd == "copy" && a.size() == 3) {
        WORD copy = 0;
        if (WORD s = nfxNoteCopy(note, &copy)) return fail("cannot copy the note", s);
        // Id 0 with the copy's handle presents it as a new note, where set and add pass the
        // existing id.
        NFXNOTEREF ref{db, 0, copy};
        if (WORD s = nfxUpdateNoteDB(&ref)) return fail("cannot store the copy", s);
        NOTEID copyId = 0;
        NSFNoteGetInfo(copy, _NOTE_ID, &copyId);
        std::printf("%u\n", copyId);
        return 0;
    }
    std::fprintf(stderr, "nfx: bad arguments (try --help)\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> a(argv + 1, argv + argc);
    if (a.empty() || a[0] == "--help" || a[0] == "-h") {
        std::fputs(kHelp, a.empty() ? stderr : stdout);
        return a.empty() ? 2 : 0;
    }
    // run reads the first two arguments unchecked and relies on this test.
    if (a.size() < 2) {
        std::fprintf(stderr, "nfx: bad arguments (try --help)\n");
        return 2;
    }
    noteshost::Api host;
    if (!host.load()) return fail("the Notes stand-in library is missing", 0);
    if (!nfxNotesInit()) return fail("Notes did not start", 0);
    // The result is held so that the bridge is shut down after success and failure alike.
    int rc = run(host, a);
    nfxNotesTerm();
    return rc;
}
