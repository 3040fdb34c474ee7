// Records in their container's tree: logical files by number, record numbers,
// and writing and reading the elements of one record.
//
// A record's elements share its 4-byte key (the number, high byte first); the
// first carries BT_FIRST, the last BT_LAST. Newer files keep the container's
// next number in the element of key 0xFFFFFFFF; version 113 files in the
// logical-file entry (the file header for the two dictionary containers,
// which the logical-file layer handles).
#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "core/heap.h"
#include "dict/compiled.h"
#include "file/block.h"
#include "file/header.h"
#include "index/btree.h"
#include "index/btree_walk.h"
#include "platform/byteorder.h"
#include "record/record.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Where each logical file's entry lives, per database (a few databases kept). Entries move only
// when the dictionary creates or drops logical files, and every use reads the entry back and checks
// its number and kind, so a stale address only costs a walk. The entry as last read is kept too:
// in the same transaction of the same handle, with no entry block changed since (the entry stamp),
// it is what a read would give. A long update then does not read the entry block on every call,
// nor read it back after the cache let it go.
struct KnownEntry {
    uint32_t entry = 0;
    LogicalFile file{};
    const DbHandleRec* db = nullptr; // the handle whose transaction read it; none: address only
    uint32_t trans = 0;
    uint64_t stamp = 0;
};
using EntryCache = std::unordered_map<uint16_t, KnownEntry>;
constexpr size_t ENTRY_CACHE_DATABASES = 16;
thread_local std::unordered_map<const SharedDb*, EntryCache> g_entries;

bool newer_file(const CallFrame* frame) {
    return frame->db->shared->params.create.version != DB_VERSION_113;
}

// The entry at a cached address, if it still describes the logical file.
bool cached_entry(CallFrame* frame, uint16_t number, uint32_t entry, LogicalFile* out) {
    const uint32_t b = block_size_of(frame->db);
    if (entry < HEADER_BLOCK_SIZE || b == 0) return false;
    const uint32_t at = HEADER_BLOCK_SIZE + (entry - HEADER_BLOCK_SIZE) / b * b;
    uint16_t slot = CACHE_NONE;
    if (block_read(frame, nullptr, at, &slot)) return false;
    const bool kind = (block_data(frame, slot)[BLOCK_KIND] & 0x0F) == BLOCK_KIND_LOGICAL_FILE;
    block_release(frame, slot, false);
    if (!kind) return false;
    LogicalFile lf{};
    lf.entry = entry;
    if (logical_file_read(frame, &lf) || lf.number != number ||
        (lf.kind != LF_CONTAINER && lf.kind != LF_INDEX))
        return false;
    *out = lf;
    return true;
}

void key_of(uint32_t number, uint8_t key[4]) {
    be_put32(key, number);
}

// The flags of element i of a record of count elements.
uint8_t element_flags(size_t i, size_t count) {
    return uint8_t((i == 0 ? BT_FIRST : 0) | (i + 1 == count ? BT_LAST : 0));
}

// A new record above every other lands just before the next-number element
// (newer files): count of its elements (with the raised next number, at most
// eight) go in with one edit at the spot the search for its key found. *done
// is false when the spot is not that element; the general path then takes
// the record. known: the element at the spot, when the caller read it just
// before.
ErrorCode append_before_next(CallFrame* frame, LogicalFile* lf, BTreeStack* s, uint32_t number,
                             const uint8_t key[4], const std::vector<Bytes>& data, size_t from,
                             size_t count, const BTreeElemBuf* known, bool* done) {
    *done = false;
    if (!newer_file(frame) || s->leaf().result != 1 || count > 7) return 0;
    BTreeElemBuf read;
    if (!known) {
        if (ErrorCode e = btree_current_into(frame, lf, s, &read)) return e;
    }
    const BTreeElemBuf& next = known ? *known : read;
    static const uint8_t HIGH[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    if (next.keyLength != 4 || std::memcmp(next.key, HIGH, 4) != 0) return 0;
    if (next.dataLength != 4) return ERR_BLOCK_CORRUPT;
    BTreeElemRef refs[8];
    size_t n = 0;
    for (size_t k = from; k < from + count; ++k)
        refs[n++] = {element_flags(k, data.size()), key, 4, data[k].data(), uint8_t(data[k].size())};
    // The next number rises past this one, as record_number_note would.
    uint16_t remove = 0;
    uint8_t raised[4];
    if (number >= le_get32(next.data)) {
        le_put32(raised, number + 1);
        refs[n++] = {next.flags, next.key, 4, raised, 4};
        remove = 1;
    }
    if (ErrorCode e = btree_splice_at(frame, lf, s, remove, refs, n)) return e;
    *done = true;
    return 0;
}

// The whole new record before the next-number element, per edit as many
// elements as one edit places less the raised next number: a holder record
// with a picture inside its reference is some twenty elements. Each edit
// after the first finds that element again and puts the next batch right
// before it, behind the batch before. *done is false when the spot is not
// that element (nothing was written); the general path then takes the record.
ErrorCode append_record(CallFrame* frame, LogicalFile* lf, BTreeStack* s, uint32_t number,
                        const uint8_t key[4], const std::vector<Bytes>& data, size_t batch,
                        const BTreeElemBuf* known, bool* done) {
    *done = false;
    const size_t per = std::min<size_t>(batch - 1, 7);
    for (size_t from = 0; from < data.size();) {
        const size_t count = std::min(per, data.size() - from);
        bool placed = false;
        if (ErrorCode e = append_before_next(frame, lf, s, number, key, data, from, count,
                                             from == 0 ? known : nullptr, &placed))
            return e;
        if (!placed) return from == 0 ? 0 : ERR_BLOCK_CORRUPT;
        from += count;
        if (from == data.size()) break;
        static const uint8_t HIGH[4] = {0xFF, 0xFF, 0xFF, 0xFF};
        if (ErrorCode e = btree_search(frame, lf, s, HIGH, 4, 0)) return e;
        if (s->leaf().result != 0) return ERR_BLOCK_CORRUPT;
        s->leaf().result = 1; // the spot right before it
    }
    *done = true;
    return 0;
}

// Is the element before the spot in its leaf lower than key? (false when
// the spot is its leaf's first element: the block before is not looked at.)
// The same read gives the element at the spot (*hasAt; els[1]).
ErrorCode spot_follows_lower(CallFrame* frame, LogicalFile* lf, const BTreeStack& spot,
                             const uint8_t key[4], bool* below, BTreeElemBuf els[2], bool* hasAt) {
    *below = *hasAt = false;
    if (spot.height == 0 || spot.levels[spot.height - 1].index == 0) return 0;
    size_t got = 0;
    if (ErrorCode e = btree_leaf_elements_into(frame, lf, &spot,
                                               uint16_t(spot.levels[spot.height - 1].index - 1),
                                               2, els, &got))
        return e;
    *below = els[0].keyLength == 4 && std::memcmp(els[0].key, key, 4) < 0;
    *hasAt = got == 2;
    return 0;
}

} // namespace

ErrorCode logical_file_find(CallFrame* frame, uint16_t number, LogicalFile* out) {
    if (!frame || !frame->db || !frame->db->shared || !out) return ERR_BAD_ARGUMENT;
    const SharedDb* shared = frame->db->shared;
    const DbHandleRec* db = frame->db;
    auto known = g_entries.find(shared);
    if (known != g_entries.end()) {
        auto it = known->second.find(number);
        if (it != known->second.end()) {
            KnownEntry& k = it->second;
            if (k.db == db && db->trans.trans && k.trans == db->trans.number &&
                k.stamp == logical_entry_stamp()) {
                *out = k.file;
                return 0;
            }
            // The stamp before the read: a change while reading leaves it behind.
            const uint64_t stamp = logical_entry_stamp();
            if (cached_entry(frame, number, k.entry, out)) {
                k.file = *out;
                k.db = db;
                k.trans = db->trans.number;
                k.stamp = stamp;
                return 0;
            }
            k.db = nullptr;
        }
    }
    LogicalFile* files = nullptr;
    uint16_t count = 0;
    if (ErrorCode e = logical_files_load(frame, &files, &count)) return e;
    if (known == g_entries.end() && g_entries.size() >= ENTRY_CACHE_DATABASES) g_entries.clear();
    EntryCache& c = g_entries[shared];
    c.clear();
    ErrorCode result = ERR_BAD_INDEX;
    for (uint16_t i = 0; i < count; ++i) {
        c[files[i].number].entry = files[i].entry;
        if (files[i].number == number) {
            *out = files[i];
            result = 0;
        }
    }
    mem_free(files);
    return result;
}

ErrorCode record_number_assign(CallFrame* frame, LogicalFile* lf, uint32_t* number,
                               BTreeStack* spot) {
    if (!frame || !lf || !number) return ERR_BAD_ARGUMENT;
    if (spot) spot->valid = false;
    if (*number) return 0;
    uint32_t next = 0;
    if (spot && lf->kind == LF_CONTAINER && lf->root != BLOCK_NONE && newer_file(frame)) {
        const uint8_t key[4] = {0xFF, 0xFF, 0xFF, 0xFF};
        BTreeElemBuf el;
        if (ErrorCode e = btree_search_into(frame, lf, spot, key, 4, 0, &el)) return e;
        if (spot->leaf().result != 0) return ERR_BLOCK_CORRUPT;
        if (el.dataLength != 4) return ERR_BLOCK_CORRUPT;
        next = le_get32(el.data);
    } else if (ErrorCode e = btree_next_record_get(frame, lf, &next)) {
        return e;
    }
    if (next == 0) next = 1;
    if (next > RECORD_NUMBER_MAX) return ERR_NO_MORE_NUMBERS;
    *number = next;
    return 0;
}

ErrorCode record_number_note(CallFrame* frame, LogicalFile* lf, uint32_t number) {
    if (!frame || !lf) return ERR_BAD_ARGUMENT;
    uint32_t next = 0;
    if (ErrorCode e = btree_next_record_get(frame, lf, &next)) return e;
    if (number < next || number >= BTREE_NEXT_RECORD_KEY) return 0;
    return btree_next_record_set(frame, lf, number + 1);
}

StreamContext record_stream_context(CallFrame* frame) {
    StreamContext c{};
    c.typedKeywords = c.headerItems = newer_file(frame);
    c.dicts[0] = dict_frame_shared(frame);
    c.dicts[1] = dict_frame_local(frame);
    return c;
}

uint32_t record_update_sequence(CallFrame* frame) {
    return le_get32(frame->db->shared->logHeader + LOG_UPDATES);
}

ErrorCode record_write(CallFrame* frame, LogicalFile* lf, Node* record, uint32_t number,
                       uint8_t flags, const RecordHeaderInfo* header, const BTreeStack* nextSpot) {
    if (!frame || !lf || lf->kind != LF_CONTAINER) return ERR_BAD_ARGUMENT;
    if (number == 0 || number > RECORD_NUMBER_MAX) return ERR_BAD_RECORD_NUMBER;
    uint8_t key[4];
    key_of(number, key);
    if (!record) {
        if (lf->root == BLOCK_NONE) return ERR_NOT_FOUND;
        for (bool first = true;; first = false) {
            BTreeStack s{};
            if (ErrorCode e = btree_search(frame, lf, &s, key, 4, 0)) return e;
            if (s.leaf().result != 0) return first ? ERR_NOT_FOUND : ERR_BLOCK_CORRUPT;
            BTreeElemBuf el;
            if (ErrorCode e = btree_current_into(frame, lf, &s, &el)) return e;
            if (ErrorCode e = btree_delete(frame, lf, &s)) return e;
            if (el.flags & BT_LAST) return 0;
        }
    }

    StreamContext ctx = record_stream_context(frame);
    // The thread's list of encoded elements is filled again record after
    // record (a write within a write takes a list of its own).
    struct Encoded {
        std::vector<Bytes> elements;
        bool busy = false;
    };
    thread_local Encoded t_encoded;
    std::vector<Bytes> own;
    const bool reuse = !t_encoded.busy;
    std::vector<Bytes>& data = reuse ? t_encoded.elements : own;
    struct Busy {
        bool* flag;
        ~Busy() {
            if (flag) *flag = false;
        }
    } busy{reuse ? &t_encoded.busy : nullptr};
    if (reuse) t_encoded.busy = true;
    if (ErrorCode e = record_encode(&ctx, record, header, &data)) return e;

    // One edit places at most a block's worth of elements (and never more
    // than eight).
    const size_t fit = (block_size_of(frame->db) - 64) / (BTREE_LEAF_DATA_MAX + 8);
    const size_t BATCH = std::clamp<size_t>(fit, 2, 8);
    BTreeStack s{};
    if (nextSpot && nextSpot->valid) {
        // The number was just taken from the next-number element: the record
        // goes right before it when the element before that is lower.
        bool below = false, hasAt = false;
        BTreeElemBuf els[2];
        if (ErrorCode e = spot_follows_lower(frame, lf, *nextSpot, key, &below, els, &hasAt))
            return e;
        if (below) {
            s = *nextSpot;
            s.leaf().result = 1;
            bool done = false;
            if (ErrorCode e = append_record(frame, lf, &s, number, key, data, BATCH,
                                            hasAt ? &els[1] : nullptr, &done))
                return e;
            if (done) return 0;
        }
    }
    if (ErrorCode e = btree_search(frame, lf, &s, key, 4, 0)) return e;
    const bool exists = s.leaf().result == 0;
    if (exists && (flags & RECORD_WRITE_NEW)) return ERR_EXISTS;
    if (!exists) {
        bool done = false;
        if (ErrorCode e = append_record(frame, lf, &s, number, key, data, BATCH, nullptr, &done))
            return e;
        if (done) return 0;
    }
    std::vector<BTreeElem> elems(data.size());
    for (size_t i = 0; i < data.size(); ++i) {
        elems[i].key.assign(key, key + 4);
        elems[i].data = std::move(data[i]);
        elems[i].flags = element_flags(i, data.size());
    }
    if (ErrorCode e = record_number_note(frame, lf, number)) return e;
    if (!exists) {
        const BTreeElem& e0 = elems[0];
        Bytes el = btree_leaf_element(e0.flags, key, 4, e0.data.data(), uint8_t(e0.data.size()));
        if (ErrorCode e = btree_search(frame, lf, &s, key, 4, 0)) return e;
        if (ErrorCode e = btree_insert(frame, lf, &s, el.data(), uint16_t(el.size()))) return e;
        if (elems.size() == 1) return 0;
    } else {
        // Count the old elements; all but the first go, the first is replaced.
        uint32_t old = 0;
        for (;;) {
            BTreeElem el;
            if (ErrorCode e = btree_current(frame, lf, &s, &el)) return e;
            if (el.key.size() != 4 || be_get32(el.key.data()) != number) return ERR_BLOCK_CORRUPT;
            ++old;
            if (el.flags & BT_LAST) break;
            if (ErrorCode e = btree_next(frame, lf, &s))
                return e == ERR_EOF ? ERR_BLOCK_CORRUPT : e;
        }
        for (; old > 1; --old) {
            if (ErrorCode e = btree_search(frame, lf, &s, key, 4, 0)) return e;
            if (ErrorCode e = btree_next(frame, lf, &s)) return e;
            if (ErrorCode e = btree_delete(frame, lf, &s)) return e;
        }
    }
    // The first batch replaces the record's first element, each later one
    // replaces the last element in place by itself and the elements that
    // follow it.
    size_t done = 0;
    while (done < elems.size()) {
        if (ErrorCode e = btree_search(frame, lf, &s, key, 4, 0)) return e;
        if (s.leaf().result != 0) return ERR_BLOCK_CORRUPT;
        for (size_t i = 1; i < done; ++i)
            if (ErrorCode e = btree_next(frame, lf, &s)) return e == ERR_EOF ? ERR_BLOCK_CORRUPT : e;
        const size_t from = done ? done - 1 : 0;
        const size_t to = std::min(elems.size(), from + BATCH);
        const std::vector<BTreeElem> batch(elems.begin() + long(from), elems.begin() + long(to));
        if (ErrorCode e = btree_replace_with(frame, lf, &s, batch)) return e;
        done = to;
    }
    return 0;
}

ErrorCode record_read_tree(CallFrame* frame, LogicalFile* lf, uint32_t number, NodePool* pool,
                           Node** out) {
    BTreeWalk w;
    return record_read_near(frame, lf, number, pool, out, &w);
}

namespace {

// A record of several elements, from the walk standing on its first one.
[[gnu::noinline]] ErrorCode read_elements(CallFrame* frame, LogicalFile* lf, uint32_t number,
                                          NodePool* pool, Node** out, BTreeWalk* walk) {
    BTreeWalk& w = *walk;
    uint8_t key[4];
    key_of(number, key);
    Bytes more;
    for (bool first = true;; first = false) {
        if (w.atEnd || w.keyLength != 4 || std::memcmp(w.key, key, 4) != 0 ||
            first != bool(w.flags & BT_FIRST))
            return ERR_DATA_ERROR;
        more.insert(more.end(), w.data, w.data + w.dataLength);
        if (w.flags & BT_LAST) break;
        if (ErrorCode e = btree_walk_next(frame, lf, &w)) return e == ERR_EOF ? ERR_DATA_ERROR : e;
    }
    return record_read_bytes(frame, more.data(), more.size(), number, pool, out);
}

} // namespace

ErrorCode record_read_near(CallFrame* frame, LogicalFile* lf, uint32_t number, NodePool* pool,
                           Node** out, BTreeWalk* near) {
    if (!frame || !lf || !pool || !out || !near) return ERR_BAD_ARGUMENT;
    *out = nullptr;
    if (number == 0 || number > RECORD_NUMBER_MAX) return ERR_NOT_FOUND;
    if (lf->root == BLOCK_NONE) return ERR_NOT_FOUND;
    uint8_t key[4];
    key_of(number, key);
    BTreeWalk& w = *near;
    bool found = false;
    if (ErrorCode e = btree_walk_find(frame, lf, &w, key, 4, &found)) return e;
    // Records read in ascending order a few leaves apart: on from the
    // parent of the last one's leaf.
    if (!found) btree_walk_locate(frame, lf, &w, key, 4, &found);
    if (!found) {
        if (ErrorCode e = btree_walk_seek(frame, lf, &w, key, 4)) return e;
    }
    if (w.atEnd || w.keyLength != 4 || std::memcmp(w.key, key, 4) != 0) return ERR_NOT_FOUND;
    // Most records fit one element: they decode from the walk's copy of it.
    if (!(w.flags & BT_FIRST)) return ERR_DATA_ERROR;
    if (w.flags & BT_LAST) return record_read_bytes(frame, w.data, w.dataLength, number, pool, out);
    return read_elements(frame, lf, number, pool, out, &w);
}

ErrorCode record_read_bytes(CallFrame* frame, const uint8_t* stream, size_t length, uint32_t number,
                            NodePool* pool, Node** out) {
    StreamContext ctx = record_stream_context(frame);
    return record_decode(&ctx, stream, length, number, pool, out, nullptr);
}

ErrorCode record_exists(CallFrame* frame, LogicalFile* lf, uint32_t number, bool* exists) {
    if (!frame || !lf || !exists) return ERR_BAD_ARGUMENT;
    *exists = false;
    if (lf->root == BLOCK_NONE || number == 0 || number > RECORD_NUMBER_MAX) return 0;
    uint8_t key[4];
    key_of(number, key);
    BTreeStack s{};
    if (ErrorCode e = btree_search(frame, lf, &s, key, 4, 0)) return e;
    *exists = s.leaf().result == 0;
    return 0;
}
