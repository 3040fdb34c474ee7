// The chain of dictionary blocks and the stored form of each file version.
#include "dict/store.h"

#include <algorithm>

#include "dict/stream.h"
#include "file/block.h"
#include "file/header.h"
#include "file/trans.h"
#include "platform/byteorder.h"

namespace {

// Keeps the encoded dictionary as a doubly linked chain of blocks. Reading joins the used bytes of
// the blocks in link order; writing cuts the stream into pieces over the old blocks, takes new
// blocks when those run out and frees the surplus. The file's version picks the encoder and
// decoder, while the chain code handles plain bytes. Both directions start at the second-block
// address in the shared state, and a rewrite reuses that first block, so the address stays the
// same once a chain exists.
uint16_t version_of(const CallFrame* frame) {
    return frame->db->shared->params.create.version;
}

// The chain's first block, 0 when the file has none.
uint32_t chain_head(const CallFrame* frame) {
    uint32_t a = frame->db->shared->params.secondBlock;
    return a == BLOCK_NONE ? 0 : a;
}

// Starts a chain in a file that has none: a new block, named in the header record.
ErrorCode chain_start(CallFrame* frame, uint32_t* head) {
    uint16_t slot = CACHE_NONE;
    if (ErrorCode e = block_new(frame, &slot)) return e;
    uint8_t* blk = block_data(frame, slot);
    const uint32_t address = le_get32(blk + BLOCK_ADDRESS) & ~0xFFu;
    blk[BLOCK_KIND] = BLOCK_KIND_DICTIONARY;
    le_put32(blk + BLOCK_PREVIOUS, BLOCK_NONE);
    le_put32(blk + BLOCK_NEXT, BLOCK_NONE);
    // An end equal to the header size marks a block without payload, so a chain just started reads
    // back as an empty stream.
    le_put16(blk + BLOCK_END, BLOCK_HEADER_SIZE);
    block_set_dirty(frame, slot);
    block_release(frame, slot, false);
    uint8_t v[4];
    le_put32(v, address);
    uint16_t written = 0;
    if (ErrorCode e =
            file_write(&frame->db->file, 0, HDR_RECORD + REC_SECOND_BLOCK, 4, v, &written))
        return e;
    // Set only after the header record was written, so a failed write leaves chain_head still
    // reporting that there is no chain.
    frame->db->shared->params.secondBlock = address;
    *head = address;
    return 0;
}

} // namespace

ErrorCode dict_stored_read(CallFrame* frame, std::vector<uint8_t>* out) {
    if (!frame || !frame->db || !out) return ERR_BAD_ARGUMENT;
    out->clear();
    const uint32_t b = block_size_of(frame->db);
    // No chain can have more blocks than the file.
    uint32_t left = frame->db->endOfFile / b + 1;
    for (uint32_t a = chain_head(frame); a && a != BLOCK_NONE;) {
        // With 512-byte blocks and an end of file at 5120, left starts at 11: eleven blocks are
        // read and a twelfth is taken as proof of a loop.
        if (left-- == 0) return ERR_BAD_COMPILED_DICT;
        // Blocks read only to load the dictionary do not stay in the cache.
        const bool cached = cache_find(frame->env, frame->db, a) != CACHE_NONE;
        uint16_t slot = CACHE_NONE;
        if (ErrorCode e = block_read(frame, nullptr, a, &slot)) return e;
        const uint8_t* blk = block_data(frame, slot);
        const uint16_t end = le_get16(blk + BLOCK_END);
        const bool ok = (blk[BLOCK_KIND] & 0x0F) == BLOCK_KIND_DICTIONARY &&
                        end >= BLOCK_HEADER_SIZE && end <= b;
        if (ok) out->insert(out->end(), blk + BLOCK_HEADER_SIZE, blk + end);
        a = le_get32(blk + BLOCK_NEXT);
        block_release(frame, slot, false);
        if (!cached && !frame->env->cache.slots[slot].holds) cache_slot_free(frame->env, slot);
        // Reported only after the release, so a bad block does not leave its slot held.
        if (!ok) return ERR_BAD_COMPILED_DICT;
    }
    return 0;
}

// Must run at least one round, even for an empty stream: the first block is then rewritten with no
// payload and the others are freed. With 480 bytes of room, a stream of 1000 bytes fills three
// blocks with 480, 480 and 40 bytes.
ErrorCode dict_stored_write(CallFrame* frame, const std::vector<uint8_t>& bytes) {
    if (!frame || !frame->db) return ERR_BAD_ARGUMENT;
    const uint32_t b = block_size_of(frame->db);
    const uint32_t room = b - BLOCK_HEADER_SIZE;
    uint32_t head = chain_head(frame);
    if (!head)
        if (ErrorCode e = chain_start(frame, &head)) return e;
    uint32_t old = head; // the next block of the old chain to reuse
    uint16_t prev = CACHE_NONE;
    uint32_t prevAddress = BLOCK_NONE;
    ErrorCode e = 0;
    size_t at = 0;
    do {
        uint16_t slot = CACHE_NONE;
        if (old != BLOCK_NONE) {
            if (!(e = block_read(frame, nullptr, old, &slot)) &&
                (block_data(frame, slot)[BLOCK_KIND] & 0x0F) != BLOCK_KIND_DICTIONARY)
                e = ERR_BAD_COMPILED_DICT; // a damaged chain is not written over
            if (!e) e = block_prepare_update(frame, slot);
            // The old link has to be picked up here, because BLOCK_NEXT of this block is
            // overwritten below.
            if (!e) old = le_get32(block_data(frame, slot) + BLOCK_NEXT);
        } else {
            e = block_new(frame, &slot);
        }
        if (e) {
            block_release(frame, slot, false);
            break;
        }
        uint8_t* blk = block_data(frame, slot);
        const uint32_t address = frame->env->cache.slots[slot].address;
        const uint32_t n = uint32_t(std::min<size_t>(room, bytes.size() - at));
        blk[BLOCK_KIND] = BLOCK_KIND_DICTIONARY;
        blk[BLOCK_LEVEL] = 0;
        le_put32(blk + BLOCK_PREVIOUS, prevAddress);
        // Each block is written as the last one; the link is filled in when a successor exists,
        // which is why the previous slot stays held for one more round.
        le_put32(blk + BLOCK_NEXT, BLOCK_NONE);
        le_put16(blk + BLOCK_END, uint16_t(BLOCK_HEADER_SIZE + n));
        le_put16(blk + BLOCK_OWNER, 0);
        std::copy(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + n),
                  blk + BLOCK_HEADER_SIZE);
        block_set_dirty(frame, slot);
        at += n;
        if (prev != CACHE_NONE) {
            le_put32(block_data(frame, prev) + BLOCK_NEXT, address);
            block_release(frame, prev, false);
        }
        prev = slot;
        prevAddress = address;
    } while (at < bytes.size());
    if (prev != CACHE_NONE) block_release(frame, prev, false);
    // What is left of the old chain goes to the free list.
    while (!e && old != BLOCK_NONE && old) {
        uint16_t slot = CACHE_NONE;
        if ((e = block_read(frame, nullptr, old, &slot))) break;
        const uint8_t* blk = block_data(frame, slot);
        // Read before block_free, since the link is needed to go on along the old chain.
        const uint32_t next = le_get32(blk + BLOCK_NEXT);
        if ((blk[BLOCK_KIND] & 0x0F) != BLOCK_KIND_DICTIONARY) {
            e = ERR_BAD_COMPILED_DICT; // not ours to free
        } else {
            e = block_free(frame, slot);
        }
        block_release(frame, slot, false);
        old = next;
    }
    return e;
}

ErrorCode dict_store(CallFrame* frame, const CompiledDict& dict) {
    std::vector<uint8_t> bytes;
    ErrorCode e = version_of(frame) == DB_VERSION_113 ? dict_stream_encode_113(dict, &bytes)
                                                      : dict_stream_encode(dict, &bytes);
    // Encoding is complete before the chain is touched, so a dictionary that cannot be encoded
    // leaves the stored one as it was.
    return e ? e : dict_stored_write(frame, bytes);
}

ErrorCode dict_load(CallFrame* frame, CompiledDict* out) {
    std::vector<uint8_t> bytes;
    if (ErrorCode e = dict_stored_read(frame, &bytes)) return e;
    const uint16_t version = version_of(frame);
    ErrorCode e = version == DB_VERSION_113
                      ? dict_stream_decode_113(bytes.data(), bytes.size(), out)
                      : dict_stream_decode(bytes.data(), bytes.size(), out);
    if (e) return e;
    // An empty stream names no containers, and neither decoder adds the reserved ones for it. With
    // a stream present, they come from the stored tag list or from the 113 decoder.
    if (bytes.empty()) {
        dict_add_reserved_containers(out, version);
        out->tagList = out->containers;
    }
    return 0;
}
