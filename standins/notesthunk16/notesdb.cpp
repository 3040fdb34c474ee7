/*
 * Keeps whole note databases in memory and hands out 16-bit handles to them and to private copies
 * of their notes. Opening a path loads its file into a Database, which handles on the same path
 * share. Opening a note copies its items, item calls change only that copy, and note_update puts
 * it back and rewrites the file. The handle table, the file table and the init count are shared
 * state, so each public function takes g_lock first and the helpers that touch them rely on it
 * being held.
 */
#include "notesdb.h"

#include "platform/byteorder.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>

namespace notesdb {
namespace {

constexpr char kMagic[] = "NSFSTAND";
constexpr uint16_t kText = 0x0500, kTextList = 0x0501;

using platform::put_le16;
using platform::put_le32;
uint16_t get16(const std::string& s, size_t at) {
    return le_get16(reinterpret_cast<const unsigned char*>(s.data()) + at);
}
uint32_t get32(const std::string& s, size_t at) {
    return le_get32(reinterpret_cast<const unsigned char*>(s.data()) + at);
}

bool iequal(const std::string& a, const std::string& b) {
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

struct Database {
    std::string path;
    uint32_t nextId = 1;
    std::map<uint32_t, std::vector<Item>> notes;
};

struct Note {
    uint16_t db;
    uint32_t id;
    std::vector<Item> items;
};

// Exactly one pointer is set, which is how db_of and note_of tell the kinds apart and refuse a
// number of the wrong kind.
struct Handle {
    std::shared_ptr<Database> db; // set for database handles
    std::unique_ptr<Note> note;   // set for note handles
};

std::recursive_mutex g_lock;
int g_initCount = 0;
// Weak, so this table never keeps a database alive: once its last handle goes, the next db_open of
// that path reads the file again.
std::map<std::string, std::weak_ptr<Database>> g_files;
std::map<uint16_t, Handle> g_handles;
uint16_t g_nextHandle = 1;

// Searches onward from the last number given, so a closed number comes back only after the counter
// has gone round. Zero is never a handle: after 0xFFFF the counter goes to 1, and a result of 0
// means that every number is in use.
uint16_t new_handle(Handle h) {
    for (int tries = 0; tries < 0x10000; ++tries) {
        uint16_t c = g_nextHandle++;
        if (g_nextHandle == 0) g_nextHandle = 1;
        if (c && !g_handles.count(c)) {
            g_handles[c] = std::move(h);
            return c;
        }
    }
    return 0;
}

Database* db_of(uint16_t h) {
    auto it = g_handles.find(h);
    return it != g_handles.end() && it->second.db ? it->second.db.get() : nullptr;
}
Note* note_of(uint16_t h) {
    auto it = g_handles.find(h);
    return it != g_handles.end() && it->second.note ? it->second.note.get() : nullptr;
}

// Reads front to back and checks each length against the bytes left before using it. The header
// takes 16 bytes: 8 of magic, 4 for the next id, 4 for the count. A false result may leave d
// partly filled, so db_open drops it. Of two notes with the same id the later one wins.
bool load(Database& d) {
    std::ifstream in(d.path, std::ios::binary);
    if (!in) return true; // a new database
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t at = 8;
    if (s.size() < 16 || s.compare(0, 8, kMagic) != 0) return false;
    d.nextId = get32(s, at);
    uint32_t count = get32(s, at + 4);
    at += 8;
    for (uint32_t n = 0; n < count; ++n) {
        if (at + 6 > s.size()) return false;
        uint32_t id = get32(s, at);
        uint16_t items = get16(s, at + 4);
        at += 6;
        std::vector<Item> list;
        for (uint16_t i = 0; i < items; ++i) {
            if (at + 2 > s.size()) return false;
            uint16_t nameLen = get16(s, at);
            at += 2;
            if (at + nameLen + 4 > s.size()) return false;
            Item item;
            item.name = s.substr(at, nameLen);
            at += nameLen;
            uint32_t valueLen = get32(s, at);
            at += 4;
            // Subtracts instead of adding so that a huge valueLen cannot wrap the sum; the check
            // above has already shown that at lies within s.
            if (valueLen > s.size() - at) return false;
            item.value = s.substr(at, valueLen);
            at += valueLen;
            list.push_back(std::move(item));
        }
        d.notes[id] = std::move(list);
    }
    return true;
}

bool save(const Database& d) {
    std::string s(kMagic, 8);
    put_le32(s, d.nextId);
    put_le32(s, uint32_t(d.notes.size()));
    for (auto& [id, items] : d.notes) {
        put_le32(s, id);
        put_le16(s, uint16_t(items.size()));
        for (auto& i : items) {
            put_le16(s, uint16_t(i.name.size()));
            s += i.name;
            put_le32(s, uint32_t(i.value.size()));
            s += i.value;
        }
    }
    // The new content goes to a neighbour file, so the old database stays in place until the
    // rename. The inner block closes the stream before that.
    std::string tmp = d.path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << s;
        if (!out) return false;
    }
    return std::rename(tmp.c_str(), d.path.c_str()) == 0;
}

Item* find_item(Note& n, const std::string& name) {
    for (auto& i : n.items)
        if (iequal(i.name, name)) return &i;
    return nullptr;
}

} // namespace

using Guard = std::lock_guard<std::recursive_mutex>;

uint16_t init() {
    Guard g(g_lock);
    ++g_initCount;
    return OK;
}

uint16_t term() {
    Guard g(g_lock);
    if (g_initCount == 0) return ERR_NOT_INITIALISED;
    // The last term drops all handles, and with them any note changes not yet passed to
    // note_update.
    if (--g_initCount == 0) g_handles.clear();
    return OK;
}

uint16_t db_open(const std::string& path, uint16_t* db) {
    Guard g(g_lock);
    if (!db) return ERR_BAD_HANDLE;
    std::shared_ptr<Database> d = g_files[path].lock();
    if (!d) {
        d = std::make_shared<Database>();
        d->path = path;
        if (!load(*d)) return ERR_FILE;
        g_files[path] = d;
    }
    *db = new_handle(Handle{d, nullptr});
    return *db ? OK : ERR_BAD_HANDLE;
}

uint16_t db_close(uint16_t db) {
    Guard g(g_lock);
    if (!db_of(db)) return ERR_BAD_HANDLE;
    g_handles.erase(db);
    return OK;
}

uint16_t db_reopen(uint16_t db, uint16_t* newDb) {
    Guard g(g_lock);
    if (!db_of(db) || !newDb) return ERR_BAD_HANDLE;
    *newDb = new_handle(Handle{g_handles[db].db, nullptr});
    return *newDb ? OK : ERR_BAD_HANDLE;
}

uint16_t db_note_ids(uint16_t db, std::vector<uint32_t>* ids) {
    Guard g(g_lock);
    Database* d = db_of(db);
    if (!d) return ERR_BAD_HANDLE;
    ids->clear();
    for (auto& [id, items] : d->notes)
        ids->push_back(id);
    return OK;
}

// The note gets its own copy of the stored items. Two handles on one note do not see each other's
// changes, and the later note_update replaces the whole list.
uint16_t note_open(uint16_t db, uint32_t id, uint16_t* note) {
    Guard g(g_lock);
    Database* d = db_of(db);
    if (!d || !note) return ERR_BAD_HANDLE;
    auto it = d->notes.find(id);
    if (it == d->notes.end()) return ERR_NOTE_NOT_FOUND;
    *note = new_handle(Handle{nullptr, std::make_unique<Note>(Note{db, id, it->second})});
    return *note ? OK : ERR_BAD_HANDLE;
}

uint16_t note_close(uint16_t note) {
    Guard g(g_lock);
    if (!note_of(note)) return ERR_BAD_HANDLE;
    g_handles.erase(note);
    return OK;
}

uint16_t note_create(uint16_t db, uint16_t* note) {
    Guard g(g_lock);
    if (!db_of(db) || !note) return ERR_BAD_HANDLE;
    *note = new_handle(Handle{nullptr, std::make_unique<Note>(Note{db, 0, {}})});
    return *note ? OK : ERR_BAD_HANDLE;
}

// Id 0 marks a note that is not stored yet, so updating the copy makes a new note and leaves the
// original alone.
uint16_t note_copy(uint16_t note, uint16_t* newNote) {
    Guard g(g_lock);
    Note* n = note_of(note);
    if (!n || !newNote) return ERR_BAD_HANDLE;
    *newNote = new_handle(Handle{nullptr, std::make_unique<Note>(Note{n->db, 0, n->items})});
    return *newNote ? OK : ERR_BAD_HANDLE;
}

uint16_t note_update(uint16_t note, uint16_t) {
    Guard g(g_lock);
    Note* n = note_of(note);
    if (!n) return ERR_BAD_HANDLE;
    Database* d = db_of(n->db);
    if (!d) return ERR_BAD_HANDLE;
    if (n->id == 0) n->id = d->nextId++;
    d->notes[n->id] = n->items;
    return save(*d) ? OK : ERR_FILE;
}

uint16_t note_get_db(uint16_t note, uint16_t* db) {
    Guard g(g_lock);
    Note* n = note_of(note);
    if (!n || !db) return ERR_BAD_HANDLE;
    *db = n->db;
    return OK;
}

uint16_t note_get_id(uint16_t note, uint32_t* id) {
    Guard g(g_lock);
    Note* n = note_of(note);
    if (!n || !id) return ERR_BAD_HANDLE;
    *id = n->id;
    return OK;
}

uint16_t note_set_db(uint16_t note, uint16_t db) {
    Guard g(g_lock);
    Note* n = note_of(note);
    if (!n || !db_of(db)) return ERR_BAD_HANDLE;
    n->db = db;
    return OK;
}

uint16_t item_set(uint16_t note, const std::string& name, const std::string& value) {
    Guard g(g_lock);
    Note* n = note_of(note);
    if (!n) return ERR_BAD_HANDLE;
    if (Item* i = find_item(*n, name))
        i->value = value;
    else
        n->items.push_back({name, value});
    return OK;
}

// Unpacks the present value into texts, adds the new one and packs a list again. A plain text
// becomes the first entry; a value of another type is dropped. The list "ab","c" takes 11 bytes:
// type, count 2, lengths 2 and 1, then abc, with the texts starting at 4 + 2 * 2 = 8.
uint16_t item_append_text_list(uint16_t note, const std::string& name, const std::string& text) {
    Guard g(g_lock);
    Note* n = note_of(note);
    if (!n) return ERR_BAD_HANDLE;
    std::vector<std::string> values;
    Item* i = find_item(*n, name);
    if (i && i->value.size() >= 4 && get16(i->value, 0) == kTextList) {
        uint16_t count = get16(i->value, 2);
        size_t at = 4 + 2 * size_t(count);
        // The offset starts behind the whole length table, so this one check also keeps the length
        // reads inside the value. Without it substr would throw for an offset past the end.
        for (uint16_t k = 0; k < count && at <= i->value.size(); ++k) {
            uint16_t len = get16(i->value, 4 + 2 * size_t(k));
            values.push_back(i->value.substr(at, len));
            at += len;
        }
    } else if (i && i->value.size() >= 2 && get16(i->value, 0) == kText) {
        values.push_back(i->value.substr(2));
    }
    values.push_back(text);
    std::string v;
    put_le16(v, kTextList);
    put_le16(v, uint16_t(values.size()));
    for (auto& t : values)
        put_le16(v, uint16_t(t.size()));
    for (auto& t : values)
        v += t;
    if (i)
        i->value = v;
    else
        n->items.push_back({name, v});
    return OK;
}

// Names the value by note handle and 1-based position, which leaves block 0 to mean none.
// Positions hold while the note is open, since items are only replaced in place or added at the
// end. The length includes the two type bytes.
uint16_t item_info(uint16_t note, const std::string& name, uint16_t* type, uint32_t* length,
                   uint16_t* pool, uint16_t* block) {
    Guard g(g_lock);
    Note* n = note_of(note);
    if (!n) return ERR_BAD_HANDLE;
    for (size_t k = 0; k < n->items.size(); ++k) {
        Item& i = n->items[k];
        if (!iequal(i.name, name)) continue;
        if (type) *type = i.value.size() >= 2 ? get16(i.value, 0) : 0;
        if (length) *length = uint32_t(i.value.size());
        if (pool) *pool = note;
        if (block) *block = uint16_t(k + 1);
        return OK;
    }
    return ERR_ITEM_NOT_FOUND;
}

uint16_t value_to_text(uint16_t type, uint16_t pool, uint16_t block, uint32_t length, char* buf,
                       uint16_t bufLen, char separator) {
    Guard g(g_lock);
    if (!buf || bufLen == 0) return 0;
    buf[0] = 0;
    Note* n = note_of(pool);
    if (!n || block == 0 || block > n->items.size()) return 0;
    const std::string& v = n->items[block - 1].value;
    // Never past the stored value, whatever length the caller claims.
    std::string data = v.size() > 2 ? v.substr(2, length) : std::string();
    std::string text;
    if (type == kText) {
        text = data;
    } else if (type == kTextList && data.size() >= 2) {
        uint16_t count = get16(data, 0);
        // For "ab","c" data has 9 bytes and the texts start at 2 + 2 * 2 = 6, which gives "ab,c".
        // A count too large for the data just ends the loop.
        size_t at = 2 + 2 * size_t(count);
        for (uint16_t k = 0; k < count && 2 + 2 * size_t(k) + 2 <= data.size() && at <= data.size();
             ++k) {
            uint16_t len = get16(data, 2 + 2 * size_t(k));
            if (k) text.push_back(separator);
            text += data.substr(at, len);
            at += len;
        }
    }
    // One byte is kept for the zero: with bufLen 4, "ab,c" comes out as "ab," and 3 is returned.
    size_t n_out = std::min<size_t>(text.size(), size_t(bufLen) - 1);
    std::memcpy(buf, text.data(), n_out);
    buf[n_out] = 0;
    return uint16_t(n_out);
}

} // namespace notesdb
