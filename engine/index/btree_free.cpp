// Freeing a whole tree: every block of a logical file's tree goes back to the
// file, inside the current update transaction.
//
// The tree is walked level by level from the root through the child
// addresses of the non-leaf elements; every block must carry the tree's
// owner number and the level its parent implies, and none may be met twice,
// so a damaged tree is refused (ERR_BLOCK_CORRUPT) before anything is freed.
// Only then are the blocks given back, one by one, through the file layer's
// free-block list: each is prepared for update first, so aborting the update
// restores the whole tree.
#include <set>
#include <vector>

#include "file/block.h"
#include "index/btree.h"
#include "platform/byteorder.h"

namespace {

// The addresses of every block of the tree, parents before children.
ErrorCode collect(CallFrame* f, const LogicalFile* lf, std::vector<uint32_t>* out) {
    const uint32_t blockSize = block_size_of(f->db);
    std::set<uint32_t> seen;
    std::vector<uint32_t> level{lf->root};
    for (unsigned depth = 0; !level.empty(); ++depth) {
        if (depth >= lf->height || depth >= BTREE_MAX_LEVELS) return ERR_BLOCK_CORRUPT;
        const bool leafLevel = depth + 1u == lf->height;
        std::vector<uint32_t> below;
        for (uint32_t address : level) {
            if (address == BLOCK_NONE || !seen.insert(address).second) return ERR_BLOCK_CORRUPT;
            uint16_t slot = CACHE_NONE;
            if (ErrorCode e = block_read(f, nullptr, address, &slot)) return e;
            const uint8_t* b = block_data(f, slot);
            const uint8_t kind = b[BLOCK_KIND] & 0x0F;
            ErrorCode e = 0;
            if (le_get16(b + BLOCK_OWNER) != lf->number ||
                kind != (leafLevel ? BT_KIND_LEAF : BT_KIND_NODE) ||
                b[BLOCK_LEVEL] != lf->height - 1 - depth ||
                bool(b[BLOCK_KIND] & BT_KIND_ROOT) != (depth == 0))
                e = ERR_BLOCK_CORRUPT;
            if (!e && !leafLevel) {
                BTreeScan scan(b, blockSize, false);
                while (scan.next())
                    below.push_back(scan.child);
                e = scan.error;
            }
            block_release(f, slot, false);
            if (e) return e;
            out->push_back(address);
        }
        level.swap(below);
    }
    return 0;
}

} // namespace

ErrorCode btree_free_tree(CallFrame* f, LogicalFile* lf, uint32_t* freed) {
    if (freed) *freed = 0;
    if (!f || !f->db || !lf) return ERR_BAD_ARGUMENT;
    if (f->db->trans.type != TRANS_UPDATE) return ERR_NO_TRANS;
    // The entry on disk is the truth: a caller's copy may be older.
    if (ErrorCode e = logical_file_read(f, lf)) return e;
    if (lf->root != BLOCK_NONE) {
        std::vector<uint32_t> blocks;
        if (ErrorCode e = collect(f, lf, &blocks)) return e;
        for (uint32_t address : blocks) {
            uint16_t slot = CACHE_NONE;
            if (ErrorCode e = block_read(f, nullptr, address, &slot)) return e;
            ErrorCode e = block_free(f, slot);
            block_release(f, slot, false);
            if (e) return e;
            if (freed) ++*freed;
        }
    }
    lf->root = BLOCK_NONE;
    lf->height = 0;
    lf->nextRecord = 1;
    lf->lastLeaf = BLOCK_NONE;
    return logical_file_write(f, lf);
}
