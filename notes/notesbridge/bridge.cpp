// notesbridge: the nfx calls over the Notes C API of notesthunk32.
#include <algorithm>
#include <cstring>

#include "notesbridge/nfx.h"
#include "notesthunk32/notesapi.h"

namespace {

// Carries 32-bit calls over to the Notes API, taking note handles out of the caller's document
// record or a note reference. The item calls and the reopen reduce a Notes status to 0 or 1, while
// create, update and copy return it unchanged. Nothing is kept between calls, so handles must stay
// valid on the caller's side.
constexpr long kMaxText = 32000;
constexpr DWORD kMinBuffer = 128;

// Reads byte by byte, low byte first, so the record needs no alignment: bytes 34 12 give 0x1234.
WORD note_at(const void* document, size_t offset) {
    const auto* p = static_cast<const unsigned char*>(document) + offset;
    return WORD(p[0] | (p[1] << 8));
}

} // namespace

extern "C" int WINAPI nfxNotesInit(void) {
    return NotesInit() == NOERROR ? 1 : 0;
}

extern "C" void WINAPI nfxNotesTerm(void) {
    NotesTerm();
}

extern "C" int WINAPI nfxGetValues(const void* document, const char* itemName, WORD* dataType,
                                   DWORD* length, HGLOBAL* text) {
    if (!document || !itemName || !dataType || !length || !text) return 1;
    // The call stores the data type in 32 bits; the caller's variable has 16.
    LONG type32 = 0;
    BLOCKID value{};
    if (NSFItemInfo(note_at(document, NFX_SOURCE_NOTE_OFFSET), itemName,
                    WORD(std::strlen(itemName)), nullptr, &type32, &value, length) != NOERROR)
        return 1;
    *dataType = WORD(type32);
    long n = long(*length) - 2; // without the data type in front of the value
    // Lengths 0 and 1 give -2 and -1 and become 32000, as does 40002; length 2 is a valid empty
    // value and stays 0.
    if (n > kMaxText || n < 0) n = kMaxText;
    *length = DWORD(n);
    DWORD size = std::max(DWORD(n), kMinBuffer);
    // Zero filling ends short texts. The length returned is the value's, not the text's, so
    // callers must look for the terminator.
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
    if (!h) return 1;
    *text = h;
    char* buf = static_cast<char*>(GlobalLock(h));
    NSFItemConvertValueToText(*dataType, value, DWORD(n), buf, WORD(size), ',');
    GlobalUnlock(h);
    return 0;
}

extern "C" int WINAPI nfxSetValues(const void* document, const char* itemName, const char* text,
                                   WORD textLength) {
    if (!document || !itemName || (!text && textLength)) return 1;
    return NSFItemSetText(note_at(document, NFX_TARGET_NOTE_OFFSET), itemName, text ? text : "",
                          textLength) == NOERROR
               ? 0
               : 1;
}

extern "C" int WINAPI nfxReOpenNoteDB(const void* document, NFXNOTEREF* reference) {
    if (!document) return 1;
    NOTEHANDLE note = note_at(document, NFX_TARGET_NOTE_OFFSET);
    DBHANDLE db = 0, newDb = 0;
    NOTEID id = 0;
    NSFNoteGetInfo(note, _NOTE_DB, &db);
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    if (NSFDbReopen(db, &newDb) != NOERROR) return 1;
    // Done before the reference is checked, so the note moves to the new handle even when the
    // answer is 1.
    NSFNoteSetInfo(note, _NOTE_DB, &newDb);
    if (!reference) return 1;
    reference->hDb = newDb;
    reference->noteId = id;
    reference->hNote = note;
    return 0;
}

extern "C" WORD WINAPI nfxCreateNoteDB(NFXNOTEREF* reference) {
    if (!reference) return NFX_ERR_NO_REFERENCE;
    NOTEHANDLE note = 0;
    STATUS s = NSFNoteCreate(reference->hDb, &note);
    if (s == NOERROR) reference->hNote = note;
    return s;
}

extern "C" WORD WINAPI nfxUpdateNoteDB(NFXNOTEREF* reference) {
    if (!reference) return NFX_ERR_NO_REFERENCE;
    return NSFNoteUpdate(reference->hNote, UPDATE_FORCE);
}

extern "C" WORD WINAPI nfxNoteCopy(WORD note, WORD* newNote) {
    return NSFNoteCopy(note, newNote);
}
