// Walking a cursor's range: record numbers in a container's tree, or keys
// and their record-number lists in an index's tree, forward and backward,
// across the cursor's databases.
//
// The position is the current key and record number, and the leaf element
// they were found in. A move forward first checks that element again
// (btree_walk_resume): when it still holds, the walk goes on from it;
// otherwise the tree is searched for the key again, so records added or
// deleted between moves (the caller's own changes among them) never leave the
// cursor on a stale block.
// Within one key, record numbers are listed from the highest down; going
// forward the walk follows the lists, going backward it reverses them.
#include <algorithm>
#include <cstring>

#include "core/frame.h"
#include "core/heap.h"
#include "file/block.h"
#include "index/btree.h"
#include "query/query.h"

namespace {

std::vector<uint8_t> be32(uint32_t n) {
    return {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
}

uint32_t get_be32(const uint8_t* k) {
    return uint32_t(k[0]) << 24 | uint32_t(k[1]) << 16 | uint32_t(k[2]) << 8 | k[3];
}

uint32_t get_be32(const std::vector<uint8_t>& k) {
    return get_be32(k.data());
}

// A list of one number (every key of a unique index) is that number alone,
// in its 1- to 4-byte form: read without the run decoder, which would take
// it just the same. False for any other list.
inline bool single_record(const uint8_t* data, size_t length, uint32_t* out) {
    if (!length || length > 4) return false;
    const uint8_t b = data[0];
    const size_t need = b < 0x80 ? 1 : b < 0xC0 ? 2 : b < 0xD0 ? 3 : b < 0xE0 ? 4 : 0;
    if (need != length) return false;
    uint32_t v = b < 0x80 ? b : b < 0xC0 ? b & 0x3Fu : b & 0x0Fu;
    for (size_t i = 1; i < need; ++i)
        v = v << 8 | data[i];
    *out = v;
    return true;
}

// The record numbers of an index element's data, in list order (descending);
// runs is room for the decoded runs.
ErrorCode data_records(const uint8_t* data, size_t length, std::vector<RefRun>* runs,
                       std::vector<uint32_t>* out) {
    out->clear();
    uint32_t one = 0;
    if (single_record(data, length, &one)) {
        out->push_back(one);
        return 0;
    }
    size_t skip = 0;
    if (length && data[0] == 0xFC) {
        BTreeElem el;
        el.data.assign(data, data + length);
        uint32_t bound = 0;
        if (!btree_leaf_bound(el, &bound)) return ERR_BLOCK_CORRUPT;
        std::vector<uint8_t> probe;
        reflist_put_number(&probe, bound);
        skip = 1 + probe.size();
        if (skip > length) return ERR_BLOCK_CORRUPT;
    }
    runs->clear();
    if (ErrorCode e = reflist_decode(data + skip, uint16_t(length - skip), runs)) return e;
    for (const RefRun& r : *runs)
        for (uint32_t i = 0; i < r.count && out->size() < 0x100000; ++i)
            out->push_back(r.top - i);
    return 0;
}

ErrorCode element_records(const BTreeElem& el, std::vector<uint32_t>* out) {
    std::vector<RefRun> runs;
    return data_records(el.data.data(), el.data.size(), &runs, out);
}

// The logical file of a container or index: the one a previous read
// transaction found when nothing can have changed since (committed versions
// never change; this process's changes raise the block edit stamp), else
// looked up and remembered.
ErrorCode find_file(CallFrame* frame, Cursor* c, const CursorSource* src, uint16_t number,
                    LogicalFile* out) {
    const DbHandleRec* db = frame->db;
    const bool reading = db->trans.type == TRANS_READ;
    Cursor::FileMemo& m = c->files[number == c->container ? 0 : 1];
    const uint64_t stamp = block_edit_stamp();
    if (reading && m.db == db && m.number == number && m.trans == db->trans.number &&
        m.stamp == stamp) {
        *out = m.file;
        return 0;
    }
    m.db = nullptr;
    if (ErrorCode e = src->find(frame, number, out)) return e;
    if (reading) m = {db, number, db->trans.number, stamp, *out};
    return 0;
}

struct Walk {
    // Cleared with zero_fill: value-initialised, the two members below
    // became a `rep stos` at every step.
    Walk(CallFrame* f, Cursor* cursor, const CursorSource* source, NodePool* p)
        : frame(f), c(cursor), src(source), pool(p) {
        zero_fill(&container);
        zero_fill(&fieldsCtx);
    }

    CallFrame* frame;
    Cursor* c;
    const CursorSource* src;
    NodePool* pool;
    LogicalFile container;
    bool haveContainer = false;
    StreamContext fieldsCtx; // for the fields of stored records, made once per step
    bool haveFieldsCtx = false;

    ErrorCode container_file() {
        if (haveContainer) return 0;
        if (ErrorCode e = find_file(frame, c, src, c->container, &container)) return e;
        haveContainer = true;
        return 0;
    }

    // Reads or builds the record of a candidate and decides whether it
    // qualifies. *taken: the record is the step's result.
    ErrorCode candidate(const std::vector<uint8_t>& key, uint32_t number, Node** record,
                        bool* taken) {
        return candidate(key.data(), key.size(), number, record, taken);
    }
    // A record met in its container's walk is first judged on its stored
    // fields: one the query turns down is never built.
    bool judges_stored() const {
        return src->fields && src->decode && c->plan.evaluate && !c->plan.fromKeys;
    }
    // *judged: the stored fields read, and *ok whether the query takes them.
    ErrorCode judge_stored(uint32_t number, const uint8_t* stored, size_t storedLength,
                           bool* judged, bool* ok) {
        *judged = *ok = false;
        std::vector<QueryField>& fields = c->scratch.fields;
        const bool ready = haveFieldsCtx;
        haveFieldsCtx = true;
        if (src->fields(frame, stored, storedLength, &fields, &fieldsCtx, ready) != 0) return 0;
        ErrorCode err = 0;
        *ok = query_eval_fields(c, fields.data(), fields.size(), number, &fieldsCtx, &err);
        if (err) return err;
        *judged = true;
        return 0;
    }

    // The record a walk passing over turned-down records stopped on, taken on
    // its stored fields there (BTREE_NEXT_RECORD_KEY: none).
    uint32_t takenOnFields = BTREE_NEXT_RECORD_KEY;

    // A pass of the container walk (BTreePass): a record of one element in
    // the range that its stored fields turn down. Whatever else, or a record
    // the fields cannot judge, stops the walk for the step to look at.
    static bool pass_turned_down(void* user, const BTreeScan& el) {
        Walk& k = *static_cast<Walk*>(user);
        if (el.keyLength != 4 || (el.flags & (BT_FIRST | BT_LAST)) != (BT_FIRST | BT_LAST))
            return false;
        const uint32_t n = get_be32(el.key);
        if (n > k.c->plan.highRecord || n == BTREE_NEXT_RECORD_KEY) return false;
        bool judged = false, ok = false;
        if (k.judge_stored(n, el.data, el.dataLength, &judged, &ok) || !judged) return false;
        if (ok) k.takenOnFields = n;
        return !ok;
    }

    // The container walk's next element, passing over records turned down
    // on their stored fields when the query judges them so.
    ErrorCode next_record_element(BTreeWalk* w) {
        takenOnFields = BTREE_NEXT_RECORD_KEY;
        if (!judges_stored()) return btree_walk_next(frame, &container, w);
        return btree_walk_next_past(frame, &container, w, &pass_turned_down, this);
    }

    ErrorCode candidate(const uint8_t* key, size_t keyLength, uint32_t number, Node** record,
                        bool* taken, const uint8_t* stored = nullptr, size_t storedLength = 0) {
        *taken = false;
        bool judged = false;
        if (stored && judges_stored()) {
            bool ok = false;
            if (number == takenOnFields) {
                judged = ok = true; // by the walk that stopped on it
            } else if (ErrorCode e = judge_stored(number, stored, storedLength, &judged, &ok)) {
                return e;
            }
            takenOnFields = BTREE_NEXT_RECORD_KEY;
            if (judged && !ok) return 0;
        }
        void* mark = pool_mark(pool);
        Node* rec = nullptr;
        if (c->plan.fromKeys) {
            if (ErrorCode e = key_decode_record(c->plan.def, key, uint16_t(keyLength), pool, &rec))
                return e;
            if (ErrorCode e = node_set_record_number(pool, &rec, number)) return e;
        } else if (stored && src->decode) {
            if (ErrorCode e =
                    src->decode(frame, stored, storedLength, number, pool, &rec))
                return e;
        } else {
            if (ErrorCode e = container_file()) return e;
            if (ErrorCode e = src->readNear
                                  ? src->readNear(frame, &container, number, pool, &rec, &c->near)
                                  : src->read(frame, &container, number, pool, &rec))
                return e;
        }
        if (c->plan.evaluate && !judged) {
            ErrorCode err = 0;
            bool ok = query_eval_record(c, rec, &err);
            if (err) return err;
            if (!ok) {
                pool_reset(pool, mark);
                return 0;
            }
        }
        *record = rec;
        c->key.assign(key, key + keyLength);
        c->record = number;
        c->state = CS_POSITIONED;
        *taken = true;
        return 0;
    }

    // ---- record-number order ----------------------------------------------------------
    [[gnu::noinline]] ErrorCode records_forward(Node** record) {
        if (c->state == CS_POSITIONED && c->record >= c->plan.highRecord) return ERR_EOF;
        BTreeWalk& w = c->walk;
        bool resumed = false, advanced = false;
        ErrorCode e = 0;
        if (c->state == CS_POSITIONED) {
            // The walk stands on the current record's element: once it holds,
            // the next element follows (in the same block read when the block
            // is unchanged).
            const bool onRecord = w.keyLength == 4 && get_be32(w.key) == c->record;
            e = btree_walk_resume(frame, &container, &w, &resumed, onRecord ? &advanced : nullptr);
            if (e && !advanced) return e;
            resumed = resumed && onRecord;
        }
        if (advanced) {
            // e is the move's result.
        } else if (resumed) {
            e = btree_walk_next(frame, &container, &w);
        } else {
            const uint32_t from = c->state == CS_POSITIONED ? c->record + 1 : c->plan.lowRecord;
            if (from > c->plan.highRecord || from == 0) return ERR_EOF;
            std::vector<uint8_t> k = be32(from);
            e = btree_walk_seek(frame, &container, &w, k.data(), 4);
        }
        std::vector<uint8_t>& stored = c->scratch.stored;
        for (;;) {
            if (e) return e;
            if (w.atEnd) return ERR_EOF;
            if (w.keyLength != 4) {
                e = btree_walk_next(frame, &container, &w);
                continue;
            }
            const uint32_t n = get_be32(w.key);
            if (n > c->plan.highRecord || n == BTREE_NEXT_RECORD_KEY) return ERR_EOF;
            if (!(w.flags & BT_FIRST)) return ERR_DATA_ERROR;
            // The record's bytes, over as many elements as it takes; a
            // record of one element is read from the walk's copy of it.
            const uint8_t* bytes = w.data;
            size_t length = w.dataLength;
            if (!(w.flags & BT_LAST)) stored.assign(w.data, w.data + w.dataLength);
            while (!(w.flags & BT_LAST)) {
                if ((e = btree_walk_next(frame, &container, &w)))
                    return e == ERR_EOF ? ERR_DATA_ERROR : e;
                if (w.atEnd || w.keyLength != 4 || get_be32(w.key) != n || (w.flags & BT_FIRST))
                    return ERR_DATA_ERROR;
                stored.insert(stored.end(), w.data, w.data + w.dataLength);
                bytes = stored.data();
                length = stored.size();
            }
            bool taken = false;
            if ((e = candidate(w.key, 4, n, record, &taken, bytes, length))) return e;
            if (taken) return 0;
            e = next_record_element(&w);
        }
    }

    [[gnu::noinline]] ErrorCode records_backward(Node** record) {
        uint32_t below = c->state == CS_POSITIONED ? c->record : c->plan.highRecord + 1;
        for (;;) {
            if (below <= c->plan.lowRecord) return ERR_BOF;
            BTreeStack s{};
            std::vector<uint8_t> k = be32(below);
            ErrorCode e = btree_search(frame, &container, &s, k.data(), 4, 0);
            if (e == ERR_EOF) return ERR_BOF;
            if (e) return e;
            BTreeElem el;
            for (;;) {
                e = btree_prev(frame, &container, &s);
                if (e) return e;
                if ((e = btree_current(frame, &container, &s, &el))) return e;
                if (el.key.size() == 4 && get_be32(el.key) < below) break;
            }
            uint32_t n = get_be32(el.key);
            if (n < c->plan.lowRecord) return ERR_BOF;
            bool taken = false;
            if ((e = candidate(el.key, n, record, &taken))) return e;
            if (taken) return 0;
            below = n;
        }
    }

    // ---- index order ----------------------------------------------------------------------
    ErrorCode index_forward(LogicalFile* ix, Node** record) {
        const QueryPlan& p = c->plan;
        const bool positioned = c->state == CS_POSITIONED;
        const uint32_t after = c->record;
        BTreeWalk& w = c->walk;
        std::vector<uint32_t>& list = c->scratch.list;
        bool resumed = false, advanced = false;
        ErrorCode e = 0;
        if (positioned) {
            // When the remembered element holds the position's key and no
            // record after the current one, a block found unchanged lets the
            // walk go straight on to the next element.
            const bool onKey = w.keyLength == c->key.size() &&
                               std::memcmp(w.key, c->key.data(), w.keyLength) == 0;
            bool spent = false;
            uint32_t one = 0;
            if (!onKey || !w.valid || w.atEnd) {
            } else if (single_record(w.data, w.dataLength, &one)) {
                spent = one >= after;
            } else if (data_records(w.data, w.dataLength, &c->scratch.runs, &list) == 0) {
                spent = true;
                for (uint32_t n : list)
                    spent = spent && n >= after;
            }
            e = btree_walk_resume(frame, ix, &w, &resumed, spent ? &advanced : nullptr);
            if (e && !advanced) return e;
            resumed = resumed && onKey;
        }
        if (!resumed) {
            const std::vector<uint8_t>& at = positioned ? c->key : p.from;
            e = btree_walk_seek(frame, ix, &w, at.data(), uint16_t(at.size()));
        }
        // The element resumed on holds the position's key, inside the range
        // when it was taken.
        bool current = resumed && !advanced;
        for (;;) {
            if (e == ERR_EOF) return ERR_EOF;
            if (e) return e;
            if (w.atEnd || w.keyLength == 0) return ERR_EOF;
            if (!current && query_key_past_until(w.key, w.keyLength, p)) return ERR_EOF;
            // Keys only rise from the position, and the position's key was in
            // the range when it was taken: only a walk from the range's start
            // can meet keys before it.
            if (current || positioned || !query_key_before_from(w.key, w.keyLength, p)) {
                // The element's numbers: most often one, read in place.
                uint32_t one = 0;
                const uint32_t* numbers = &one;
                size_t count = 1;
                if (!single_record(w.data, w.dataLength, &one)) {
                    if ((e = data_records(w.data, w.dataLength, &c->scratch.runs, &list)))
                        return e;
                    numbers = list.data();
                    count = list.size();
                }
                // Moving on from the position's element, the first element of
                // a key holds another key.
                const bool same =
                    current || (positioned && !(resumed && (w.flags & BT_FIRST)) &&
                                w.keyLength == c->key.size() &&
                                std::memcmp(w.key, c->key.data(), w.keyLength) == 0);
                for (size_t i = 0; i < count; ++i) {
                    const uint32_t n = numbers[i];
                    if (same && n >= after) continue;
                    bool taken = false;
                    if ((e = candidate(w.key, w.keyLength, n, record, &taken))) return e;
                    if (taken) return 0;
                }
            }
            current = false;
            e = btree_walk_next(frame, ix, &w);
        }
    }

    [[gnu::noinline]] ErrorCode index_backward(LogicalFile* ix, Node** record) {
        const QueryPlan& p = c->plan;
        BTreeStack s{};
        ErrorCode e = 0;
        std::vector<uint32_t> list;
        if (c->state == CS_POSITIONED) {
            // The greater record numbers of the current key come first.
            e = btree_search(frame, ix, &s, c->key.data(), uint16_t(c->key.size()), 0);
            if (e) return e;
            std::vector<uint32_t> greater;
            for (;;) {
                if (s.leaf().result == BTREE_END) break;
                BTreeElem el;
                if ((e = btree_current(frame, ix, &s, &el))) return e;
                if (el.key != c->key) break;
                if ((e = element_records(el, &list))) return e;
                for (uint32_t n : list)
                    if (n > c->record) greater.push_back(n);
                e = btree_next(frame, ix, &s);
                if (e == ERR_EOF) break;
                if (e) return e;
            }
            std::vector<uint8_t> key = c->key;
            for (auto it = greater.rbegin(); it != greater.rend(); ++it) {
                bool taken = false;
                if ((e = candidate(key, *it, record, &taken))) return e;
                if (taken) return 0;
            }
            e = btree_search(frame, ix, &s, key.data(), uint16_t(key.size()), 0);
            if (e) return e;
        } else {
            // Past the last key of the range: a search above every key that
            // begins with the until-key, then on over keys still inside it.
            std::vector<uint8_t> high = p.hasUntil ? p.until : std::vector<uint8_t>{};
            high.resize(KEY_MAX_LENGTH, 0xFF);
            e = btree_search(frame, ix, &s, high.data(), uint16_t(high.size()), 0);
            if (e == ERR_EOF) return ERR_BOF;
            if (e) return e;
            for (;;) {
                if (s.leaf().result == BTREE_END) break;
                BTreeElem el;
                if ((e = btree_current(frame, ix, &s, &el))) return e;
                if (el.key.empty() || query_key_past_until(el.key.data(), el.key.size(), p)) break;
                e = btree_next(frame, ix, &s);
                if (e == ERR_EOF) break;
                if (e) return e;
            }
        }
        for (;;) {
            e = btree_prev(frame, ix, &s);
            if (e) return e;
            BTreeElem el;
            if ((e = btree_current(frame, ix, &s, &el))) return e;
            if (query_key_before_from(el.key.data(), el.key.size(), p)) return ERR_BOF;
            if (query_key_past_until(el.key.data(), el.key.size(), p)) continue;
            if ((e = element_records(el, &list))) return e;
            for (auto it = list.rbegin(); it != list.rend(); ++it) {
                bool taken = false;
                if ((e = candidate(el.key, *it, record, &taken))) return e;
                if (taken) return 0;
            }
        }
    }
};

} // namespace

ErrorCode cursor_step(CallFrame* frame, Cursor* c, const CursorSource* source, bool forward,
                      NodePool* pool, Node** record, uint32_t* number) {
    const ErrorCode end = forward ? ERR_EOF : ERR_BOF;
    if (c->plan.empty) return end;
    Walk w{frame, c, source, pool};
    ErrorCode e = 0;
    if (!forward) c->walk.valid = false;
    if (c->plan.scan == SCAN_INDEX) {
        LogicalFile ix{};
        e = find_file(frame, c, source, c->plan.index, &ix);
        if (e == ERR_BAD_INDEX || (!e && ix.root == BLOCK_NONE)) return end; // no keys yet
        if (e) return e;
        e = forward ? w.index_forward(&ix, record) : w.index_backward(&ix, record);
    } else {
        e = w.container_file();
        if (e == ERR_BAD_INDEX || (!e && w.container.root == BLOCK_NONE)) return end;
        if (e) return e;
        e = forward ? w.records_forward(record) : w.records_backward(record);
    }
    // An empty tree in a read transaction, and the ends of the walk.
    if (e == ERR_EOF || e == ERR_BOF) return end;
    if (!e && number) *number = c->record;
    return e;
}

ErrorCode cursor_move_with(Cursor* c, const CursorSource* source, bool forward, NodePool* pool,
                           Node** record) {
    if (!c || c->self != c || !record || !pool) return ERR_BAD_ARGUMENT;
    *record = nullptr;
    if (c->error) return c->error;
    if (c->dbs.empty()) return ERR_NO_CONTAINER;
    if (c->dbPos >= c->dbs.size()) c->dbPos = c->dbs.size() - 1;
    for (;;) {
        CallFrame frame; // call_enter clears it
        uint32_t implicit = 0;
        ErrorCode e = call_enter(c->dbs[c->dbPos], c->store, NEED_READ, ENTER_IN_TRANSACTION,
                                 TFLAG_IMPLICIT, &implicit, &frame);
        if (!e && !c->planned) e = query_plan(&frame, c);
        // At an end, a further move the same way gives the same end again.
        if (!e && forward && c->state == CS_AFTER_LAST) e = ERR_EOF;
        if (!e && !forward && c->state == CS_BEFORE_FIRST) e = ERR_BOF;
        bool sticky = e == ERR_EOF || e == ERR_BOF;
        // A step that fails leaves the position as it was; only the commit of
        // the move's own transaction can fail after the step moved it, so
        // only then is the key kept to be put back.
        std::vector<uint8_t>& keptKey = c->scratch.keptKey;
        if (implicit) keptKey = c->key;
        uint32_t keptRecord = c->record;
        uint8_t keptState = c->state;
        uint32_t number = 0;
        if (!e) e = cursor_step(&frame, c, source, forward, pool, record, &number);
        if (frame.env) {
            ErrorCode end = e == ERR_EOF || e == ERR_BOF ? 0 : e;
            end = call_end_implicit(&frame, implicit, end);
            call_exit(&frame, &end);
            if (end && !e) e = end;
        }
        if (sticky) return e;
        // The walk goes on in the next database (the previous one backward).
        if (e == ERR_EOF && forward && c->dbPos + 1 < c->dbs.size()) {
            ++c->dbPos;
            c->state = CS_BEFORE_FIRST;
            continue;
        }
        if (e == ERR_BOF && !forward && c->dbPos > 0) {
            --c->dbPos;
            c->state = CS_AFTER_LAST;
            continue;
        }
        if (e == ERR_EOF) {
            c->state = CS_AFTER_LAST;
        } else if (e == ERR_BOF) {
            c->state = CS_BEFORE_FIRST;
        } else if (e) {
            // A failed move leaves the cursor where it was (its element is
            // searched again).
            c->walk.valid = false;
            if (implicit) c->key = keptKey;
            c->record = keptRecord;
            c->state = keptState;
            *record = nullptr;
        }
        return e;
    }
}

void cursor_rewind(Cursor* c, bool toEnd) {
    c->state = toEnd ? CS_AFTER_LAST : CS_BEFORE_FIRST;
    c->dbPos = toEnd && !c->dbs.empty() ? c->dbs.size() - 1 : 0;
    c->key.clear();
    c->record = 0;
    c->walk.valid = false;
}
