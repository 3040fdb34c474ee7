// Blocks through the cache, the free-block list, logical files, and the
// transactions that make changes atomic.
//
// Every block is read through block_read into a cache slot that the calling
// frame then holds (block_release lets go). Cached images are kept deciphered;
// a write enciphers a copy. Before a block is changed inside an update
// transaction, block_prepare_update puts its before-image into a log buffer;
// those buffers reach the roll-back log (log_flush, with the header marked
// "update in progress") before any changed block is written in place. Commit
// writes the changed blocks, then the header that clears the mark; abort, or
// the next update after a crash, writes the logged images back.
//
// Read transactions never lock: they see the database as of their start,
// taking the earlier image of a block from the roll-back log when a later
// update has rewritten it. Update transactions hold the lock on byte 0.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/frame.h"

// ---- blocks ---------------------------------------------------------------------
// These few are asked several times in every step of a walk: inline.
// The block held in the slot; the frame holds it until block_release.
inline uint8_t* block_data(CallFrame* frame, uint16_t slot) {
    return frame->env->cache.slots[slot].image;
}
inline uint32_t block_size_of(const DbHandleRec* db) {
    return db->shared->params.create.blockSize;
}
// Stands for the held block's bytes as they are (see cache_slot_view_stamp): a
// decoded view taken under the same number is still exact. 0 when unknown.
inline uint64_t block_view_stamp(CallFrame* frame, uint16_t slot) {
    return cache_slot_view_stamp(frame->env->cache.slots[slot]);
}

struct LogicalFile;
ErrorCode block_read(CallFrame* frame, LogicalFile* lf, uint32_t address, uint16_t* slot);
// As block_read, looking first at hint, the slot the block was in when last
// read (a walk that comes back to its leaf): taken when it still holds the
// block, else the cache is searched as usual. *bytes, when asked for, is
// block_data of the slot.
ErrorCode block_read_hinted(CallFrame* frame, LogicalFile* lf, uint32_t address, uint16_t hint,
                            uint16_t* slot, const uint8_t** bytes = nullptr);
// Reads length bytes of the block at address from disk into buffer with the
// checks and retries of a disk read (no cache, no decipherment).
ErrorCode block_read_disk(DbHandleRec* db, uint32_t address, uint32_t length, uint8_t* buffer);
// Lets the frame's hold of the slot go (inline: every block read ends so).
inline void block_release(CallFrame* frame, uint16_t slot, bool drop) {
    if (!frame || slot == CACHE_NONE) return;
    // From the newest hold: a block is most often let go right after it was
    // read. A slot held twice is the same slot either way.
    for (uint16_t i = frame->heldCount; i-- > 0;)
        if (frame->held[i] == slot) {
            frame->held[i] = frame->held[--frame->heldCount];
            break;
        }
    if (frame->env && slot < frame->env->cache.slotCount)
        cache_release_in(frame->env->cache, slot, drop);
}
ErrorCode block_prepare_update(CallFrame* frame, uint16_t slot);
// Marks the held block as changed (after block_prepare_update).
void block_set_dirty(CallFrame* frame, uint16_t slot);
// Rises whenever a block of this process is prepared for a change, changed,
// allocated or freed: a position remembered in a block whose transaction
// number is unchanged is still exact when the stamp is unchanged too.
extern std::atomic<uint64_t> g_blockEditStamp;
inline uint64_t block_edit_stamp() {
    return g_blockEditStamp.load(std::memory_order_relaxed);
}
// Rises whenever a block of logical-file entries may change (prepared for a
// change, changed, or any block made or freed) and whenever an update of
// this process ends or a handle is let go: a logical file read in a
// transaction is still exact while the transaction's number and this stamp
// are unchanged.
uint64_t logical_entry_stamp();
void logical_entry_stamp_raise();
ErrorCode block_write(CallFrame* frame, uint16_t slot);
ErrorCode block_new(CallFrame* frame, uint16_t* slot);
ErrorCode block_free(CallFrame* frame, uint16_t slot);
// Writes every dirty data block of the database in address order.
ErrorCode blocks_write_all(CallFrame* frame, DbHandleRec* db);

// Encipher (or decipher) a block's data part of the given length; an empty
// data part only has its flag set.
ErrorCode block_cipher(const DbHandleRec* db, uint8_t* block, uint32_t length, bool encipher);

// ---- roll-back log ---------------------------------------------------------------
uint8_t log_bucket(const DbHandleRec* db, uint32_t address);
// Puts the before-image (the block as it is now, deciphered) into a log buffer.
ErrorCode log_keep_image(CallFrame* frame, DbHandleRec* db, const uint8_t* block);
// Writes the database's log buffers to the log and the first 88 header bytes.
ErrorCode log_flush(CallFrame* frame, DbHandleRec* db);
// Forgets the images still in the database's log buffers: at the end of an
// update they belong to blocks that were never written in place (a block
// given back to the file, say), and must not reach the next update's log.
void log_buffers_discard(DbEnv* env, DbHandleRec* db);
// Writes the first 88 bytes (full = false) or all 512 bytes of the shared image.
ErrorCode log_header_write(DbHandleRec* db, bool full);
// The extension whose first block is at address, walking the chain; false
// when none starts there.
bool log_extension_at(DbHandleRec* db, uint32_t address);
// Writes every logged image back home and clears the in-progress mark of the
// header in lh (read from disk); 0xC04B without a log area.
ErrorCode log_roll_back(DbHandleRec* db, uint8_t* lh);

// ---- transactions ----------------------------------------------------------------
ErrorCode trans_start_db(CallFrame* frame, TransObject* t, uint8_t type);
ErrorCode trans_commit_db(CallFrame* frame);
ErrorCode trans_abort_db(CallFrame* frame);
void trans_detach(DbHandleRec* db);

// ---- logical files -----------------------------------------------------------------
enum : uint8_t { LF_CONTAINER = 1, LF_INDEX = 3, LF_UNUSED = 15 };
struct LogicalFile {
    uint16_t number;
    uint8_t kind;
    uint32_t entry; // file address of its 32-byte entry
    uint8_t height;
    uint32_t root; // BLOCK_NONE: no block yet
    uint32_t syncValue;
    uint32_t nextRecord;
    uint16_t splitBytes; // right-edge split position
    uint16_t mergeBytes; // merge threshold
    uint8_t made;        // version 113: the tree's first block exists
    uint32_t lastLeaf;   // version 113
    uint16_t syncWord;   // version 113
};
ErrorCode logical_file_create(CallFrame* frame, uint16_t number, uint8_t kind, LogicalFile* out);
ErrorCode logical_file_read(CallFrame* frame, LogicalFile* lf);
ErrorCode logical_file_write(CallFrame* frame, const LogicalFile* lf);
// Every used entry of the chain from offset 2048, sorted by number, in a heap
// array the caller frees with mem_free.
ErrorCode logical_files_load(CallFrame* frame, LogicalFile** out, uint16_t* count);

// Cuts the extension chain before the first extension at or beyond the end of
// file; when it cuts, the current number rises and the header is written (all
// 512 bytes with full, else the first 88).
ErrorCode log_trim_extensions(DbHandleRec* db, uint8_t* lh, uint32_t endOfFile, bool full);
// Writes 88 bytes (full = false) or all 512 of the given header image; the
// 88-byte form keeps the checksum of the part left on disk.
ErrorCode log_header_put(DbHandleRec* db, uint8_t* lh, bool full);
