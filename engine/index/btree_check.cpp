// The structural check of trees, level by level from the root: every block
// is read once (a second visit is reported, never followed), so a damaged
// tree cannot lead the check in circles.
#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include "core/heap.h"
#include "file/block.h"
#include "file/header.h"
#include "index/btree.h"
#include "platform/byteorder.h"

namespace {

// -1, 0 or 1; the empty key stands above every key.
int order(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    // An end element thus sorts last, and two empty keys count as equal. Other keys compare byte
    // by byte as unsigned values, a shorter key before its own extensions.
    if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : a.empty() ? 1 : -1;
    return a < b ? -1 : a == b ? 0 : 1;
}

// A block still to be visited, with what its parent says about it. The root has no parent, so its
// entry is empty and must not be compared.
struct Expect {
    uint32_t address;
    BTreeElem entry; // the parent's element for it
    bool hasParent;
};

// State for checking one tree. The set of seen blocks belongs to the caller and can span several
// trees, which also exposes a block shared between two of them.
struct Check {
    CallFrame* f;
    const LogicalFile* lf;
    std::set<uint32_t>* seen;
    BTreeReport report;
    void* context;
    uint32_t problems = 0;

    void problem(uint32_t address, const std::string& text) {
        // Counted even when there is no report function, so the result does not depend on one
        // being given.
        ++problems;
        std::string line = "tree " + std::to_string(lf->number) + ": block " +
                           std::to_string(address) + ": " + text;
        if (report) report(line.c_str(), context);
    }

    // Copies the block and releases its cache slot at once, so no slot stays held while the rest
    // of the level is examined.
    bool read(uint32_t address, std::vector<uint8_t>* out) {
        uint16_t slot = CACHE_NONE;
        if (ErrorCode e = block_read(f, nullptr, address, &slot)) {
            problem(address, "cannot be read (" + std::to_string(e) + ")");
            return false;
        }
        const uint8_t* b = block_data(f, slot);
        out->assign(b, b + block_size_of(f->db));
        block_release(f, slot, false);
        return true;
    }

    // The record-number lists of an index leaf's elements, and the order of
    // the numbers across the elements of one key.
    void lists(uint32_t address, const std::vector<BTreeElem>& elems, uint32_t* below) {
        // Record numbers fall from element to element of a key. *below carries the lowest number
        // so far, also from one leaf to the next, and the next list must start under it.
        for (size_t i = 0; i < elems.size(); ++i) {
            const BTreeElem& e = elems[i];
            if (e.key.empty()) continue;
            // A new key starts afresh, so its first list is not measured against the key before.
            if (e.flags & BT_FIRST) *below = UINT32_MAX;
            size_t skip = 0;
            uint32_t bound = 0;
            const bool bounded = !e.data.empty() && e.data[0] == 0xFC;
            if (bounded) {
                if (!btree_leaf_bound(e, &bound)) {
                    problem(address, "element " + std::to_string(i) + ": bad continuation bound");
                    continue;
                }
                // btree_leaf_bound gives the value but not its length, so the number is encoded
                // again to learn how many bytes to skip after the marker.
                std::vector<uint8_t> probe;
                reflist_put_number(&probe, bound);
                skip = 1 + probe.size();
            }
            // Every element of a key except its last must carry a bound, and the last must not;
            // equal truth values mean that one of these is broken.
            if (bounded == bool(e.flags & BT_LAST))
                problem(address, "element " + std::to_string(i) +
                                     ": continuation bound on the wrong element");
            std::vector<RefRun> runs;
            // The first test also keeps the length subtraction from wrapping. A list that fails
            // leaves *below unchanged, so the next element is still compared with the last
            // readable one.
            if (skip > e.data.size() ||
                reflist_decode(e.data.data() + skip, uint16_t(e.data.size() - skip), &runs) ||
                runs.empty()) {
                problem(address, "element " + std::to_string(i) + ": record-number list malformed");
                continue;
            }
            // A run goes down from top: top 20 with count 5 covers 20 to 16, so low is 16.
            const uint32_t low = runs.back().top - runs.back().count + 1;
            if (runs.front().top >= *below)
                problem(address, "element " + std::to_string(i) +
                                     ": record numbers out of order across elements");
            // The bound counts in steps of 256 record numbers. With a lowest number of 1000, 1000
            // >> 8 is 3, so a bound of 4 is reported.
            if (bounded && bound > (low >> 8))
                problem(address,
                        "element " + std::to_string(i) + ": bound above its lowest record number");
            *below = low;
        }
    }

    // Writers always share as much with the element before as the 15-byte
    // cap allows; a shorter prefix means an edit went wrong.
    void prefixes(uint32_t a, const uint8_t* b, bool leaf) {
        // Scans the raw block again because decoded elements no longer tell how long their stored
        // prefix was.
        BTreeScan sc(b, block_size_of(f->db), leaf);
        std::vector<uint8_t> before;
        while (sc.next()) {
            size_t want = 0;
            if (sc.index > 0)
                while (want < BTREE_PREFIX_MAX && want < before.size() && want < sc.keyLength &&
                       before[want] == sc.key[want])
                    ++want;
            if (sc.prefix != want)
                problem(a, "element " + std::to_string(sc.index) +
                               ": prefix is not the longest shared with the element before");
            // The scan rebuilds each key in the same buffer, so a copy is needed for the next
            // comparison.
            before.assign(sc.key, sc.key + sc.keyLength);
        }
    }

    // The first and last flags of a leaf element against the element before
    // it (across blocks): a key's elements run from one with the first flag
    // to one with the last, and container keys are record numbers.
    void flags(uint32_t a, size_t k, const BTreeElem& e, const std::vector<uint8_t>* before,
               uint8_t beforeFlags) {
        const std::string at = "element " + std::to_string(k) + ": ";
        // An empty key never continues another, so the end marker also needs its first flag.
        const bool same = before && !e.key.empty() && *before == e.key;
        // The first flag must be set exactly when the key differs from the one before.
        if (same != !(e.flags & BT_FIRST))
            problem(a, at + (same ? "first flag inside a key" : "first flag missing"));
        // The mirror rule for the element before: its last flag must be set exactly when the key
        // changes. Two elements of one key pass with first on one and last on the other.
        if (before && same == bool(beforeFlags & BT_LAST))
            problem(a, at + (same ? "key goes on after its last element"
                                  : "key before ends without its last flag"));
        if (lf->kind == LF_CONTAINER && !e.key.empty() && e.key.size() != 4)
            problem(a, at + "container key is not a record number");
    }

    // The last leaf ends with the end marker C0 00 00, and in a container of
    // the newer format the next record number comes right before it.
    void ending(uint32_t a, const std::vector<BTreeElem>& elems) {
        const BTreeElem& end = elems.back();
        if (!end.key.empty()) return; // reported as a missing end element
        if (end.flags != (BT_FIRST | BT_LAST) || !end.data.empty())
            problem(a, "end marker is not C0 00 00");
        if (lf->kind != LF_CONTAINER || f->db->shared->params.create.version == DB_VERSION_113)
            return;
        // Just this leaf is searched, so the next-record element has to share a block with the end
        // marker. The size test comes before the comparison, which reads four key bytes.
        const BTreeElem* next = elems.size() >= 2 ? &elems[elems.size() - 2] : nullptr;
        const uint8_t top[4] = {0xFF, 0xFF, 0xFF, 0xFF};
        if (!next || next->key.size() != 4 || !std::equal(top, top + 4, next->key.begin()) ||
            next->data.size() != 4)
            problem(a, "container lacks its next-record element before the end marker");
    }

    // Walks one level at a time and gathers the children in key order. That list, not the stored
    // links, decides which neighbours a block must have. A block that is skipped adds no children,
    // so blocks on the next level can then report wrong links as a consequence.
    void tree() {
        // A tree without a root counts as sound.
        if (lf->root == BLOCK_NONE) return;
        if (lf->height == 0 || lf->height > BTREE_MAX_LEVELS) {
            problem(lf->root, "tree height " + std::to_string(lf->height) + " out of range");
            return;
        }
        std::vector<Expect> level = {{lf->root, {}, false}};
        // Kept outside the loops because a key's record-number lists can run on into the next
        // leaf.
        uint32_t below = UINT32_MAX;
        for (unsigned L = 0; L < lf->height && !level.empty(); ++L) {
            const bool leafLevel = L + 1u == lf->height;
            std::vector<Expect> children;
            // The last key and flags live for a whole level, so order and flags are also checked
            // across block borders.
            std::vector<uint8_t> lastKey;
            uint8_t lastFlags = 0;
            bool haveLast = false;
            for (size_t i = 0; i < level.size(); ++i) {
                const uint32_t a = level[i].address;
                // The address is entered before the block is read, so even an unreadable block is
                // tried just once.
                if (!seen->insert(a).second) {
                    problem(a, "reached twice");
                    continue;
                }
                std::vector<uint8_t> blk;
                if (!read(a, &blk)) continue;
                const uint8_t* b = blk.data();
                const uint8_t kind = b[BLOCK_KIND];
                // A tree of height 1 has a root that is also a leaf, and then both bits are
                // expected.
                const uint8_t want = uint8_t((leafLevel ? BT_KIND_LEAF : BT_KIND_NODE) |
                                             (L == 0 ? BT_KIND_ROOT : 0));
                if (kind != want)
                    problem(a,
                            "kind " + std::to_string(kind) + ", expected " + std::to_string(want));
                // Levels count up from the leaves: with height 3 the root holds 2 and a leaf 0.
                if (b[BLOCK_LEVEL] != lf->height - 1 - L)
                    problem(a, "level " + std::to_string(b[BLOCK_LEVEL]));
                if (le_get16(b + BLOCK_OWNER) != lf->number)
                    problem(a, "owned by " + std::to_string(le_get16(b + BLOCK_OWNER)));
                const uint32_t wantPrev = i ? level[i - 1].address : BLOCK_NONE;
                const uint32_t wantNext = i + 1 < level.size() ? level[i + 1].address : BLOCK_NONE;
                if (le_get32(b + BLOCK_PREVIOUS) != wantPrev) problem(a, "previous link wrong");
                if (le_get32(b + BLOCK_NEXT) != wantNext) problem(a, "next link wrong");
                std::vector<BTreeElem> elems;
                if (btree_decode(b, block_size_of(f->db), leafLevel, &elems)) {
                    problem(a, "elements do not decode (prefix, length or offset out of range)");
                    continue;
                }
                if (elems.empty()) {
                    problem(a, "empty");
                    continue;
                }
                prefixes(a, b, leafLevel);
                for (size_t k = 0; k < elems.size(); ++k) {
                    const BTreeElem& e = elems[k];
                    if (haveLast) {
                        int c = order(lastKey, e.key);
                        // Equal keys are allowed, since one key may spread over several elements.
                        if (c > 0)
                            problem(a, "element " + std::to_string(k) + ": keys out of order");
                    }
                    if (leafLevel) flags(a, k, e, haveLast ? &lastKey : nullptr, lastFlags);
                    lastKey = e.key;
                    lastFlags = e.flags;
                    haveLast = true;
                    if (!leafLevel) children.push_back({e.child, e, true});
                }
                if (leafLevel && wantNext == BLOCK_NONE) ending(a, elems);
                // The empty key must close the last block of every level, nodes included, and no
                // other block.
                if (elems.back().key.empty() != (wantNext == BLOCK_NONE))
                    problem(a, wantNext == BLOCK_NONE
                                   ? "the last block of its level lacks the end element"
                                   : "an end element before the last block of its level");
                if (level[i].hasParent) {
                    const BTreeElem& pe = level[i].entry;
                    const BTreeElem& last = elems.back();
                    uint32_t bound = 0;
                    // A leaf keeps its bound inside the element data, a node in a field of its
                    // own; both are brought to one form to compare with the parent.
                    bool hasBound = leafLevel ? btree_leaf_bound(last, &bound) : last.hasBound;
                    if (!leafLevel) bound = last.bound;
                    if (pe.key != last.key)
                        problem(a, "parent key differs from the block's highest key");
                    else if (pe.hasBound != hasBound || (hasBound && pe.bound != bound))
                        problem(a, "parent bound differs from the block's last bound");
                }
                // Container elements are left out because their data is not read as record-number
                // lists.
                if (leafLevel && lf->kind != LF_CONTAINER) lists(a, elems, &below);
            }
            level = std::move(children);
        }
    }
};

} // namespace

// Returns the number of problems in this tree and adds its blocks to seen, which must not already
// hold them, or they are reported as reached twice.
uint32_t btree_check(CallFrame* frame, const LogicalFile* lf, std::set<uint32_t>* seen,
                     BTreeReport report, void* context) {
    Check c{frame, lf, seen, report, context};
    c.tree();
    return c.problems;
}

uint32_t btree_check_all(CallFrame* frame, BTreeReport report, void* context) {
    uint32_t problems = 0;
    auto say = [&](const std::string& text) {
        ++problems;
        if (report) report(text.c_str(), context);
    };
    std::set<uint32_t> freeBlocks;
    const uint32_t b = block_size_of(frame->db);
    // No sound free list can have more blocks than the file, so this caps the walk along with the
    // test for repeats.
    const uint32_t limit = frame->db->trans.endOfFile / b + 1;
    for (uint32_t a = frame->db->trans.freeHead; a != BLOCK_NONE;) {
        if (!freeBlocks.insert(a).second || freeBlocks.size() > limit)
            break; // the file check reports loops
        uint16_t slot = CACHE_NONE;
        // An unreadable free block ends the walk quietly; the blocks gathered so far still take
        // part in the comparison below.
        if (block_read(frame, nullptr, a, &slot)) break;
        uint32_t next = le_get32(block_data(frame, slot) + BLOCK_NEXT);
        block_release(frame, slot, false);
        a = next;
    }
    LogicalFile* files = nullptr;
    uint16_t count = 0;
    if (ErrorCode e = logical_files_load(frame, &files, &count)) {
        say("trees: logical files cannot be loaded (" + std::to_string(e) + ")");
        return problems;
    }
    // One set serves all trees, so a block used by two of them is caught at the second visit.
    std::set<uint32_t> seen;
    for (uint16_t i = 0; i < count; ++i)
        problems += btree_check(frame, &files[i], &seen, report, context);
    mem_free(files);
    // A block cannot be in use and free at once. This waits until all trees are walked, when seen
    // is complete.
    for (uint32_t a : seen)
        if (freeBlocks.count(a))
            say("trees: block " + std::to_string(a) + " is in a tree and on the free list");
    return problems;
}

uint32_t btree_check_database(DbHandle db, BTreeReport report, void* context) {
    CallFrame frame{};
    uint32_t implicit = 0;
    ErrorCode e = call_enter(db, 0, NEED_READ, ENTER_IN_TRANSACTION, 5, &implicit, &frame);
    uint32_t problems = 0;
    if (e) {
        // Failing to get a transaction counts as one problem, so zero is never returned for a
        // database that was not looked at.
        problems = 1;
        std::string text = "trees: no read transaction (" + std::to_string(e) + ")";
        if (report) report(text.c_str(), context);
    } else {
        problems = btree_check_all(&frame, report, context);
    }
    // Both closing calls run after a failed entry too. The error they leave in e does not change
    // the returned count.
    e = call_end_implicit(&frame, implicit, e);
    call_exit(&frame, &e);
    return problems;
}
