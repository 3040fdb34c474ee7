// record_check_database: the records-and-indexes part of the database check.
// In one read transaction every record of every container of the compiled
// dictionary is decoded, the key entries each record produces are collected
// (validated as an add would validate them, but never applied), and every
// index's tree is compared with them, key by key and record number by record
// number. Nothing is written: blob references are left alone because the key
// entries are collected one index at a time (RecordKeys::onlyIndex), the mode
// in which the record layer does not touch blob fields.
#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dict/compiled.h"
#include "file/block.h"
#include "index/btree.h"
#include "platform/byteorder.h"
#include "record/record.h"

namespace {

// The dictionary's own definition records: they are read by the dictionary
// layer, which holds them to other rules.
bool dictionary_container(uint16_t c) {
    return c == 32000 || (c >= 32050 && c < 32350);
}

// One (key, record number) of an index; ordered like the tree orders them.
struct KeyRef {
    std::vector<uint8_t> key;
    uint32_t record;
    bool operator<(const KeyRef& o) const {
        if (key != o.key) return key < o.key; // bytewise, shorter key first
        return record < o.record;
    }
    bool operator==(const KeyRef& o) const { return record == o.record && key == o.key; }
};

std::string hex_key(const std::vector<uint8_t>& key) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    const size_t shown = std::min<size_t>(key.size(), 40);
    for (size_t i = 0; i < shown; ++i) {
        s += digits[key[i] >> 4];
        s += digits[key[i] & 15];
    }
    if (shown < key.size()) s += "...";
    return s;
}

struct RecordChecker {
    CallFrame* frame;
    RecordCheckReport report;
    void* context;
    uint32_t problems = 0;

    static constexpr uint32_t LINES_PER_INDEX = 20;

    void say(const std::string& text) {
        ++problems;
        if (report) report(text.c_str(), context);
    }

    // The record numbers a container's tree holds, in order.
    ErrorCode record_numbers(LogicalFile* lf, std::vector<uint32_t>* out) {
        if (lf->root == BLOCK_NONE) return 0; // never search: that would create the tree
        BTreeStack s{};
        const uint8_t none = 0;
        if (ErrorCode e = btree_search(frame, lf, &s, &none, 0, 0)) return e == ERR_EOF ? 0 : e;
        for (;;) {
            if (s.leaf().result == BTREE_END) return 0;
            BTreeElem el;
            if (ErrorCode e = btree_current(frame, lf, &s, &el)) return e;
            if (el.key.empty()) return 0; // the end marker
            if (el.key.size() == 4 && (el.flags & BT_FIRST)) {
                const uint32_t n = be_get32(el.key.data());
                if (n != BTREE_NEXT_RECORD_KEY && (out->empty() || out->back() != n))
                    out->push_back(n);
            }
            ErrorCode e = btree_next(frame, lf, &s);
            if (e == ERR_EOF) return 0;
            if (e) return e;
        }
    }

    // Every (key, record number) an index's tree holds.
    ErrorCode index_keys(LogicalFile* lf, std::vector<KeyRef>* out) {
        if (lf->root == BLOCK_NONE) return 0;
        BTreeStack s{};
        const uint8_t none = 0;
        if (ErrorCode e = btree_search(frame, lf, &s, &none, 0, 0)) return e == ERR_EOF ? 0 : e;
        std::vector<RefRun> runs;
        for (;;) {
            if (s.leaf().result == BTREE_END) return 0;
            BTreeElem el;
            if (ErrorCode e = btree_current(frame, lf, &s, &el)) return e;
            if (el.key.empty()) return 0;
            size_t skip = 0;
            uint32_t bound = 0;
            if (btree_data_bound(el.data.data(), uint32_t(el.data.size()), &bound)) {
                uint8_t probe[5];
                skip = 1 + reflist_put_number(probe, bound);
            }
            if (skip > el.data.size()) return ERR_BLOCK_CORRUPT;
            runs.clear();
            if (ErrorCode e =
                    reflist_decode(el.data.data() + skip, uint16_t(el.data.size() - skip), &runs))
                return e;
            for (const RefRun& r : runs)
                for (uint32_t i = 0; i < r.count; ++i)
                    out->push_back(KeyRef{el.key, r.top - i});
            ErrorCode e = btree_next(frame, lf, &s);
            if (e == ERR_EOF) return 0;
            if (e) return e;
        }
    }

    // Decodes every record of the container and collects the keys of the
    // indexes over it into expected; records that fail land in failed.
    void check_container(uint16_t container, const std::vector<uint16_t>& indexes,
                         std::map<uint16_t, std::vector<KeyRef>>* expected,
                         std::set<uint32_t>* failed) {
        const std::string where = "container " + std::to_string(container) + ": ";
        LogicalFile lf{};
        ErrorCode e = logical_file_find(frame, container, &lf);
        if (e == ERR_BAD_INDEX) return; // never written: no records
        if (!e && lf.kind != LF_CONTAINER) e = ERR_NOT_CONTAINER;
        std::vector<uint32_t> numbers;
        if (!e) e = record_numbers(&lf, &numbers);
        if (e) {
            say(where + "records cannot be listed (status " + std::to_string(e) + ")");
            return;
        }
        NodePool pool;
        pool_init(&pool, 1024);
        RecordKeys keys;
        record_keys_init(&keys);
        for (uint32_t n : numbers) {
            pool_reset(&pool, nullptr);
            Node* root = nullptr;
            if ((e = record_read_tree(frame, &lf, n, &pool, &root))) {
                say(where + "record " + std::to_string(n) + " does not decode (status " +
                    std::to_string(e) + ")");
                failed->insert(n);
                continue;
            }
            for (uint16_t ix : indexes) {
                record_keys_free(&keys);
                record_keys_init(&keys);
                keys.onlyIndex = ix;
                if ((e = record_check_and_keys(frame, &keys, container, n, root, CHECK_ADD))) {
                    const RecordFailure f = record_last_failure();
                    say(where + "record " + std::to_string(n) + " fails the dictionary's checks" +
                        " (status " + std::to_string(e) + ", field " + std::to_string(f.tag) + ")");
                    failed->insert(n);
                    break;
                }
                std::vector<KeyRef>& into = (*expected)[ix];
                for (uint32_t i = 0; i < keys.list.count; ++i) {
                    const KeyEntry* k = keys.list.entries[i];
                    into.push_back(KeyRef{std::vector<uint8_t>(k->key, k->key + k->key_length),
                                          k->record_number});
                }
            }
        }
        record_keys_free(&keys);
        pool_free(&pool);
    }

    // The index's tree against the keys its container's records produce.
    void check_index(const IndexDef& def, std::vector<KeyRef> want,
                     const std::set<uint32_t>& failed) {
        const std::string where = "index " + std::to_string(def.number) + ": ";
        std::vector<KeyRef> have;
        LogicalFile lf{};
        ErrorCode e = logical_file_find(frame, def.number, &lf);
        if (e == ERR_BAD_INDEX)
            e = 0; // never written: it holds no keys
        else if (!e && lf.kind != LF_INDEX)
            e = ERR_BAD_INDEX;
        else if (!e)
            e = index_keys(&lf, &have);
        if (e) {
            say(where + "keys cannot be read (status " + std::to_string(e) + ")");
            return;
        }
        std::sort(want.begin(), want.end());
        want.erase(std::unique(want.begin(), want.end()), want.end());
        std::sort(have.begin(), have.end());
        uint32_t found = 0; // every difference counts; the first few are told
        auto differ = [&](const KeyRef& k, const char* what) {
            if (++found > LINES_PER_INDEX || !report) return;
            const std::string text =
                where + what + " key " + hex_key(k.key) + " of record " + std::to_string(k.record);
            report(text.c_str(), context);
        };
        size_t i = 0, j = 0;
        while (i < want.size() || j < have.size()) {
            if (j == have.size() || (i < want.size() && want[i] < have[j])) {
                differ(want[i++], "missing");
            } else if (i == want.size() || have[j] < want[i]) {
                // A record already reported as unreadable explains its keys.
                if (!failed.count(have[j].record)) differ(have[j], "extra");
                ++j;
            } else {
                ++i, ++j;
            }
        }
        problems += found;
        if (found > LINES_PER_INDEX && report) {
            const std::string more =
                where + std::to_string(found - LINES_PER_INDEX) + " more differences not listed";
            report(more.c_str(), context);
        }
    }

    void run() {
        const CompiledDict* dict = dict_frame_local(frame);
        if (!dict) {
            say("records: the database has no compiled dictionary");
            return;
        }
        std::map<uint16_t, std::vector<uint16_t>> indexesOf;
        for (const IndexDef& d : dict->indexes)
            indexesOf[d.container].push_back(d.number);
        std::map<uint16_t, std::vector<KeyRef>> expected;
        std::map<uint16_t, std::set<uint32_t>> failed;
        for (uint16_t c : dict->containers) {
            if (dictionary_container(c)) continue;
            auto it = indexesOf.find(c);
            check_container(c, it == indexesOf.end() ? std::vector<uint16_t>{} : it->second,
                            &expected, &failed[c]);
        }
        for (const IndexDef& d : dict->indexes) {
            if (dictionary_container(d.container)) continue;
            check_index(d, std::move(expected[d.number]), failed[d.container]);
        }
    }
};

} // namespace

uint32_t record_check_all(CallFrame* frame, RecordCheckReport report, void* context) {
    RecordChecker c{frame, report, context};
    c.run();
    return c.problems;
}

uint32_t record_check_database(DbHandle db, RecordCheckReport report, void* context) {
    CallFrame frame{};
    uint32_t implicit = 0;
    ErrorCode e = call_enter(db, 0, NEED_READ, ENTER_IN_TRANSACTION, 5, &implicit, &frame);
    uint32_t problems = 0;
    if (e) {
        problems = 1;
        const std::string text = "records: no read transaction (" + std::to_string(e) + ")";
        if (report) report(text.c_str(), context);
    } else {
        problems = record_check_all(&frame, report, context);
    }
    e = call_end_implicit(&frame, implicit, e);
    call_exit(&frame, &e);
    return problems;
}
