// The stand-in Notes database behind the 16-bit side of the Notes thunk.
//
// A database is a file of notes; a note is a list of items, each a name and a
// value whose first two bytes are its data type (TYPE_TEXT: the text follows;
// TYPE_TEXT_LIST: a u16 count, count u16 lengths, then the texts). Handles to
// open databases and notes are 16-bit numbers shared by both kinds. Notes are
// read from the file when opened and written back by NSFNoteUpdate, so the
// file always holds every updated note.
//
// File layout (integers little-endian): "NSFSTAND" magic, u32 next note id,
// u32 note count; per note: u32 id, u16 item count; per item: u16 name
// length, name, u32 value length, value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace notesdb {

// Statuses (0 is success).
enum : uint16_t {
    OK = 0,
    ERR_BAD_HANDLE = 0x0103,
    ERR_NOT_INITIALISED = 0x0104,
    ERR_ITEM_NOT_FOUND = 0x0222,
    ERR_NOTE_NOT_FOUND = 0x0225,
    ERR_BAD_MEMBER = 0x0226,
    ERR_FILE = 0x0203,
};

struct Item {
    std::string name;
    std::string value; // data type (2 bytes) and data
};

uint16_t init();
uint16_t term();

// Host side: open a database file (created when missing) and its notes.
uint16_t db_open(const std::string& path, uint16_t* db);
uint16_t db_close(uint16_t db);
uint16_t db_reopen(uint16_t db, uint16_t* newDb);
uint16_t db_note_ids(uint16_t db, std::vector<uint32_t>* ids);
uint16_t note_open(uint16_t db, uint32_t id, uint16_t* note);
uint16_t note_close(uint16_t note);
uint16_t note_create(uint16_t db, uint16_t* note);
uint16_t note_copy(uint16_t note, uint16_t* newNote);
uint16_t note_update(uint16_t note, uint16_t flags);
uint16_t note_get_db(uint16_t note, uint16_t* db);
uint16_t note_get_id(uint16_t note, uint32_t* id);
uint16_t note_set_db(uint16_t note, uint16_t db);

// Items of an open note; names compare without regard to case.
uint16_t item_set(uint16_t note, const std::string& name, const std::string& value);
uint16_t item_append_text_list(uint16_t note, const std::string& name, const std::string& text);
// The item's value: its data type, length and the (pool, block) pair naming it.
uint16_t item_info(uint16_t note, const std::string& name, uint16_t* type, uint32_t* length,
                   uint16_t* pool, uint16_t* block);
// The value named by (pool, block) as text, reading at most `length` bytes
// after the data type; list values joined by the separator. Returns the text
// length (the buffer always ends with a zero when it has room for one).
uint16_t value_to_text(uint16_t type, uint16_t pool, uint16_t block, uint32_t length, char* buf,
                       uint16_t bufLen, char separator);

} // namespace notesdb
