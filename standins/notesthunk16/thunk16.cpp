// notesthunk16: the 16-bit side of the Notes thunk over the stand-in database.
// The thunk table takes the calls of notesthunk32 in script order; the host
// functions below it are what the host program (which owns the documents)
// uses to open databases and notes, by name through GetProcAddress.
#include <cstring>
#include <string>
#include <vector>

#include "notesdb.h"
#include "notesthunk32/thunkscript.h"
#include "platform/thunk.h"

namespace {

template <class T> T* flat(DWORD seg) {
    return static_cast<T*>(MapSL(seg));
}

// Writes nothing if the address does not map. The bytes are stored one at a time, low byte first,
// so alignment does not matter.
void put16(DWORD seg, uint16_t v) {
    if (auto* p = flat<unsigned char>(seg)) {
        p[0] = (unsigned char)(v & 0xFF);
        p[1] = (unsigned char)(v >> 8);
    }
}
void put32(DWORD seg, uint32_t v) {
    if (auto* p = flat<unsigned char>(seg))
        for (int i = 0; i < 4; ++i)
            p[i] = (unsigned char)((v >> (8 * i)) & 0xFF);
}
uint16_t get16(const unsigned char* p) {
    return uint16_t(p[0] | (p[1] << 8));
}

// A BLOCKID in 16-bit memory: pool handle, then block.
void put_block(DWORD seg, uint16_t pool, uint16_t block) {
    put16(seg, pool);
    if (auto* p = flat<unsigned char>(seg)) {
        p[2] = (unsigned char)(block & 0xFF);
        p[3] = (unsigned char)(block >> 8);
    }
}

// Takes exactly len bytes, zeros included, so the caller's memory must hold that many.
std::string text_at(DWORD seg, size_t len) {
    const char* p = flat<const char>(seg);
    return p ? std::string(p, len) : std::string();
}
std::string cstring_at(DWORD seg) {
    const char* p = flat<const char>(seg);
    return p ? std::string(p) : std::string();
}

// Like the other thunk procedures, this has the one signature the table needs: the arguments come
// as an array of DWORDs, which each procedure cuts to the width it wants.
DWORD WINAPI t_NotesInit(const DWORD*) {
    return notesdb::init();
}
DWORD WINAPI t_NotesTerm(const DWORD*) {
    return notesdb::term();
}

// The new handle is written only on success, so after a failure the caller's variable is as it
// was.
DWORD WINAPI t_NSFDbReopen(const DWORD* a) {
    uint16_t h = 0;
    uint16_t s = notesdb::db_reopen(uint16_t(a[0]), &h);
    if (!s) put16(a[1], h);
    return s;
}
DWORD WINAPI t_NSFNoteCopy(const DWORD* a) {
    uint16_t h = 0;
    uint16_t s = notesdb::note_copy(uint16_t(a[0]), &h);
    if (!s) put16(a[1], h);
    return s;
}
DWORD WINAPI t_NSFNoteUpdate(const DWORD* a) {
    return notesdb::note_update(uint16_t(a[0]), uint16_t(a[1]));
}
DWORD WINAPI t_NSFNoteCreate(const DWORD* a) {
    uint16_t h = 0;
    uint16_t s = notesdb::note_create(uint16_t(a[0]), &h);
    if (!s) put16(a[1], h);
    return s;
}
// Only member 0, the database handle, can be set; a note's id is left to note_update.
DWORD WINAPI t_NSFNoteSetInfo(const DWORD* a) {
    const unsigned char* v = flat<const unsigned char>(a[2]);
    if (!v) return notesdb::ERR_BAD_MEMBER;
    if (a[1] == 0) return notesdb::note_set_db(uint16_t(a[0]), get16(v));
    return notesdb::ERR_BAD_MEMBER;
}
// The member number fixes how much is written: member 0 stores a 2-byte database handle, member 1
// a 4-byte note id. The caller's buffer must have that room.
DWORD WINAPI t_NSFNoteGetInfo(const DWORD* a) {
    if (!a[2]) return notesdb::ERR_BAD_MEMBER;
    if (a[1] == 0) {
        uint16_t db = 0;
        uint16_t s = notesdb::note_get_db(uint16_t(a[0]), &db);
        if (!s) put16(a[2], db);
        return s;
    }
    if (a[1] == 1) {
        uint32_t id = 0;
        uint16_t s = notesdb::note_get_id(uint16_t(a[0]), &id);
        if (!s) put32(a[2], id);
        return s;
    }
    return notesdb::ERR_BAD_MEMBER;
}
// Builds the stored form itself: "hi" becomes the bytes 00 05 68 69. The name ends at its zero,
// whereas the text's length comes from a[3], cut to 16 bits.
DWORD WINAPI t_NSFItemSetText(const DWORD* a) {
    std::string value;
    value.push_back(char(0x00)); // TYPE_TEXT, low byte first
    value.push_back(char(0x05));
    value += text_at(a[2], uint16_t(a[3]));
    return notesdb::item_set(uint16_t(a[0]), cstring_at(a[1]), value);
}
DWORD WINAPI t_NSFItemInfo(const DWORD* a) {
    uint16_t type = 0, pool = 0, block = 0;
    uint32_t length = 0;
    uint16_t s = notesdb::item_info(uint16_t(a[0]), text_at(a[1], uint16_t(a[2])), &type, &length,
                                    &pool, &block);
    if (s) return s;
    // An output address of zero means that the caller does not want that value. Item and value get
    // the same pair, because the database names both by note handle and position.
    if (a[3]) put_block(a[3], pool, block);
    if (a[4]) put16(a[4], type);
    if (a[5]) put_block(a[5], pool, block);
    if (a[6]) put32(a[6], length);
    return 0;
}
// The result is the text length, not a status, so a missing block gives 0 just as an empty text
// does.
DWORD WINAPI t_NSFItemConvertValueToText(const DWORD* a) {
    const unsigned char* b = flat<const unsigned char>(a[1]);
    if (!b) return 0;
    return notesdb::value_to_text(uint16_t(a[0]), get16(b), get16(b + 2), a[2], flat<char>(a[3]),
                                  uint16_t(a[4]), char(a[5] & 0xFF));
}

// A procedure is found by its position alone, and all have the same signature, so a swapped pair
// would still compile and send calls to the wrong one.
const THUNK16PROC kProcs[NOTES_THUNK_COUNT] = {
    t_NotesInit,
    t_NotesTerm,
    t_NSFDbReopen,
    t_NSFNoteCopy,
    t_NSFNoteUpdate,
    t_NSFNoteCreate,
    t_NSFNoteSetInfo,
    t_NSFNoteGetInfo,
    t_NSFItemSetText,
    t_NSFItemInfo,
    t_NSFItemConvertValueToText,
};

} // namespace

extern "C" {

OC_EXPORT THUNKDATA16 notesthunk_ThunkData16 = {THUNK_SIGNATURE, NOTES_THUNK_COUNT, kProcs};

// ---- host side ---------------------------------------------------------------
OC_EXPORT WORD WINAPI NSFDbOpen(const char* path, WORD* db) {
    return path ? notesdb::db_open(path, db) : WORD(notesdb::ERR_FILE);
}
OC_EXPORT WORD WINAPI NSFDbClose(WORD db) {
    return notesdb::db_close(db);
}
OC_EXPORT WORD WINAPI NSFNoteOpen(WORD db, DWORD id, WORD, WORD* note) {
    return notesdb::note_open(db, id, note);
}
OC_EXPORT WORD WINAPI NSFNoteClose(WORD note) {
    return notesdb::note_close(note);
}
// The last argument is ignored: a text already in the list is added again.
OC_EXPORT WORD WINAPI NSFItemAppendTextList(WORD note, const char* name, const char* text,
                                            WORD length, BOOL) {
    if (!name || !text) return notesdb::ERR_ITEM_NOT_FOUND;
    return notesdb::item_append_text_list(note, name, std::string(text, length));
}
// The identifiers of the stored notes: how many there are; at most `max` are copied.
OC_EXPORT DWORD WINAPI StandinDbNoteIds(WORD db, DWORD* ids, DWORD max) {
    // The result counts all notes even when max is smaller, so a caller can pass null ids first to
    // learn the size. Ids come in ascending order. A bad handle gives 0, as an empty database
    // does.
    std::vector<uint32_t> all;
    if (notesdb::db_note_ids(db, &all)) return 0;
    for (DWORD i = 0; ids && i < max && i < all.size(); ++i)
        ids[i] = all[i];
    return DWORD(all.size());
}
// Stores an item's whole value as given, data type included or not: lets tests
// build values that ordinary calls never make.
OC_EXPORT WORD WINAPI StandinNoteSetRawItem(WORD note, const char* name, const void* value,
                                            DWORD length) {
    // A null value is accepted with length 0 and stores an empty value, for which item_info
    // reports type 0.
    if (!name || (!value && length)) return notesdb::ERR_ITEM_NOT_FOUND;
    return notesdb::item_set(note, name, std::string(static_cast<const char*>(value), length));
}

} // extern "C"
