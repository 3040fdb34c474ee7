// Index keys in the tree: one record number added to or removed from the list
// under a key. A list longer than BTREE_LIST_SPLIT bytes is split over several
// elements of the key; every element but the key's last begins with 0xFC and
// a bound, the lowest record number it holds shifted right by 8, so a search
// carrying (record >> 8) + 1 skips only elements whose numbers all lie above.
#include <cstring>

#include "engine/keys.h"
#include "index/btree.h"

namespace {

IndexCountKeeper g_keeper = nullptr;

// Where the list begins in an element's data (after a continuation bound).
ErrorCode list_start(const uint8_t* data, uint16_t length, uint16_t* skip) {
    *skip = 0;
    if (length && data[0] == 0xFC) {
        uint32_t bound = 0;
        if (!btree_data_bound(data, length, &bound)) return ERR_BLOCK_CORRUPT;
        uint8_t probe[5];
        *skip = uint16_t(1 + reflist_put_number(probe, bound));
    }
    return *skip > length ? ERR_BLOCK_CORRUPT : 0;
}

// The list part of an element's data.
ErrorCode list_of(const BTreeElem& e, const uint8_t** list, uint16_t* length) {
    uint16_t skip = 0;
    if (ErrorCode err = list_start(e.data.data(), uint16_t(e.data.size()), &skip)) return err;
    *list = e.data.data() + skip;
    *length = uint16_t(e.data.size() - skip);
    return 0;
}

uint32_t lowest(const std::vector<RefRun>& runs) {
    return runs.back().top - runs.back().count + 1;
}

// An element of the key holding the runs; bounded unless it is the key's last.
BTreeElem make(const std::vector<uint8_t>& key, uint8_t flags, const std::vector<RefRun>& runs) {
    BTreeElem e;
    e.key = key;
    e.flags = flags;
    if (!(flags & BT_LAST)) {
        e.data.push_back(0xFC);
        reflist_put_number(&e.data, lowest(runs) >> 8);
    }
    std::vector<uint8_t> list = reflist_encode(runs);
    e.data.insert(e.data.end(), list.begin(), list.end());
    return e;
}

// Splits an element's runs in two when its list grew past the limit.
std::vector<BTreeElem> pieces(const std::vector<uint8_t>& key, uint8_t flags,
                              const std::vector<RefRun>& runs) {
    BTreeElem whole = make(key, flags, runs);
    if (whole.data.size() <= BTREE_LIST_SPLIT || runs.size() < 2) return {whole};
    size_t half = runs.size() / 2;
    std::vector<RefRun> upper(runs.begin(), runs.begin() + ptrdiff_t(half));
    std::vector<RefRun> lower(runs.begin() + ptrdiff_t(half), runs.end());
    return {make(key, uint8_t(flags & BT_FIRST), upper),
            make(key, uint8_t(flags & BT_LAST), lower)};
}

// After an element of a key vanished: the key's first element carries the
// first flag, its last the last flag and no bound.
ErrorCode mend_key(CallFrame* f, LogicalFile* lf, const std::vector<uint8_t>& key) {
    BTreeStack s{};
    if (ErrorCode e = btree_search(f, lf, &s, key.data(), uint16_t(key.size()), 0)) return e;
    if (s.leaf().result != 0) return 0;
    for (bool first = true;; first = false) {
        BTreeElem el;
        if (ErrorCode e = btree_current(f, lf, &s, &el)) return e;
        BTreeStack here = s;
        ErrorCode e = btree_next(f, lf, &s);
        bool last = e == ERR_EOF;
        if (e && !last) return e;
        if (!last) {
            BTreeElem after;
            if ((e = btree_current(f, lf, &s, &after))) return e;
            last = after.key != key;
        }
        const uint8_t want = uint8_t((first ? BT_FIRST : 0) | (last ? BT_LAST : 0));
        if (el.flags != want || (last && !el.data.empty() && el.data[0] == 0xFC)) {
            const uint8_t* list = nullptr;
            uint16_t length = 0;
            std::vector<RefRun> runs;
            if ((e = list_of(el, &list, &length)) || (e = reflist_decode(list, length, &runs)))
                return e;
            if (runs.empty()) return ERR_BLOCK_CORRUPT;
            return btree_replace_with(f, lf, &here, {make(key, want, runs)});
        }
        if (last) return 0;
    }
}

} // namespace

void index_count_keeper_set(IndexCountKeeper keeper) {
    g_keeper = keeper;
}

ErrorCode index_apply_key(CallFrame* f, LogicalFile* lf, const KeyEntry* entry, bool counting) {
    return index_apply_key_at(f, lf, entry, counting, nullptr);
}

ErrorCode index_apply_key_at(CallFrame* f, LogicalFile* lf, const KeyEntry* entry, bool counting,
                             BTreeStack* found) {
    if (!f || !lf || !entry || entry->key_length == 0 || entry->key_length > KEY_MAX_LENGTH ||
        entry->record_number == 0)
        return ERR_BAD_ARGUMENT;
    if (found && (!found->valid || found->height == 0 || found->leaf().result == 0))
        return ERR_BAD_ARGUMENT;
    if (counting && !g_keeper) return ERR_NO_CONTAINER;
    const bool deleting = entry->flags & KEY_ENTRY_DELETE;
    const uint32_t record = entry->record_number;
    const uint8_t* key = entry->key;
    const uint16_t keyLength = entry->key_length;
    BTreeStack s{};
    if (found)
        s = *found;
    else if (ErrorCode e = btree_search(f, lf, &s, key, keyLength, (record >> 8) + 1))
        return e;
    int32_t keys = 0, refs = deleting ? -1 : 1;
    ErrorCode e = 0;
    // Elements are put together here: header, key, bound and list.
    uint8_t element[3 + BTREE_KEY_LIMIT + BTREE_LEAF_DATA_MAX + 11];
    const auto head = [&](uint8_t flags, uint32_t dataLength) {
        element[0] = uint8_t((flags & 0xC0) | ((keyLength >> 8) & 3) << 4);
        element[1] = uint8_t(keyLength);
        element[2] = uint8_t(dataLength);
        std::memcpy(element + 3, key, keyLength);
        return element + 3 + keyLength;
    };
    if (s.leaf().result != 0) {
        // The key's last element carries no bound, so the search skips no key.
        if (deleting) return ERR_KEY_NOT_FOUND;
        uint8_t number[5];
        const unsigned n = reflist_put_number(number, record);
        std::memcpy(head(BT_FIRST | BT_LAST, n), number, n);
        if ((e = btree_insert(f, lf, &s, element, uint16_t(3 + keyLength + n)))) return e;
        keys = 1;
    }
    if (keys == 0) {
        // Walk the key's elements to the one whose numbers reach down to record.
        BTreeElemBuf el;
        std::vector<RefRun> runs;
        uint16_t skip = 0;
        for (;;) {
            if ((e = btree_current_into(f, lf, &s, &el))) return e;
            if (el.keyLength != keyLength || std::memcmp(el.key, key, keyLength) != 0)
                return deleting ? ERR_KEY_NOT_FOUND : ERR_BLOCK_CORRUPT;
            if ((e = list_start(el.data, el.dataLength, &skip))) return e;
            if (el.flags & BT_LAST) break;
            if ((e = reflist_decode(el.data + skip, uint16_t(el.dataLength - skip), &runs)))
                return e;
            if (runs.empty()) return ERR_BLOCK_CORRUPT;
            if (record >= lowest(runs)) break;
            if ((e = btree_next(f, lf, &s))) return e == ERR_EOF ? ERR_BLOCK_CORRUPT : e;
        }
        uint8_t after[BTREE_LEAF_DATA_MAX + 11];
        uint16_t length = uint16_t(el.dataLength - skip);
        e = deleting ? reflist_remove(after, el.data + skip, record, &length)
                     : reflist_insert(after, el.data + skip, record, &length);
        if (e) return e;
        const bool bounded = skip > 0;
        if (length > 0 && skip + length <= BTREE_LIST_SPLIT && !(bounded && deleting)) {
            // One element still holds it. An insert into a bounded element
            // lands at or above its lowest number, so the bound stays.
            uint8_t* data = head(el.flags, skip + length);
            std::memcpy(data, el.data, skip);
            std::memcpy(data + skip, after, length);
            e = btree_replace(f, lf, &s, element, uint16_t(data + skip + length - element));
        } else if (length > 0) {
            // Split in two, or a bound to compute again.
            const std::vector<uint8_t> k(key, key + keyLength);
            if (!(e = reflist_decode(after, length, &runs)))
                e = btree_replace_with(f, lf, &s, pieces(k, el.flags, runs));
        } else if ((e = btree_delete(f, lf, &s)) == 0) {
            if ((el.flags & (BT_FIRST | BT_LAST)) == (BT_FIRST | BT_LAST))
                keys = -1;
            else
                e = mend_key(f, lf, std::vector<uint8_t>(key, key + keyLength));
        }
        if (e) return e;
    }
    return counting ? g_keeper(f, entry->index, keys, refs) : 0;
}
