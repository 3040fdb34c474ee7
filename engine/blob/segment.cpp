// One segment: encoding (compress, scramble, checksum, chain) and decoding.
#include <cstring>

#include "blob/stream.h"
#include "file/block.h"
#include "platform/byteorder.h"

// The sum is a 32-bit running value rotated left one bit before each little-endian word is added,
// so the order of the words counts, and its halves are then folded into 16 bits. One to three
// bytes past the last whole word stay out of it: a length of 30 covers 28.
uint16_t blob_checksum(const uint8_t* bytes, uint32_t length) {
    uint32_t s = 0;
    for (uint32_t i = 0; i + 4 <= length; i += 4)
        s = ((s << 1) | (s >> 31)) + le_get32(bytes + i);
    return uint16_t((s >> 16) ^ s);
}

// The BLOCK_HEADER_SIZE bytes in front of bytes must be writable, since they are zeroed for the
// call and then put back. Encoding and decoding both come through this same call, so a second pass
// with the same key has to undo the first.
void blob_scramble(uint8_t* bytes, uint32_t length, const uint8_t key[8]) {
    if (length == 0) return;
    // The block scrambler keys its state with the block's address and
    // transaction number; a zeroed header in front makes the state the key's
    // two words alone.
    uint8_t* block = bytes - BLOCK_HEADER_SIZE;
    uint8_t saved[BLOCK_HEADER_SIZE];
    std::memcpy(saved, block, sizeof saved);
    std::memset(block, 0, sizeof saved);
    block_scramble(block, length + BLOCK_HEADER_SIZE, key, true);
    std::memcpy(block, saved, sizeof saved);
}

namespace {

static_assert(BLOB_SPARE >= BLOCK_HEADER_SIZE, "the scrambler needs its header's room");

// Each 16-bit word of the items becomes the running XOR of the start value and
// every word so far; an odd last byte takes the running value's low byte.
void chain(uint8_t* seg, uint32_t headerLength, uint16_t start, bool undo) {
    uint16_t acc = start;
    uint32_t off = SEG_HEADER;
    for (; off + 2 <= headerLength; off += 2) {
        uint16_t word = le_get16(seg + off);
        if (undo) {
            le_put16(seg + off, uint16_t(word ^ acc));
            // The stored word is itself the running value, so undoing carries it on unchanged.
            // From start 0x1234, words 1 and 2 are stored as 0x1235 and 0x1237; going back, 0x1235
            // ^ 0x1234 gives 1 and 0x1237 ^ 0x1235 gives 2.
            acc = word;
        } else {
            acc = uint16_t(acc ^ word);
            le_put16(seg + off, acc);
        }
    }
    if (off < headerLength) seg[off] = uint8_t(seg[off] ^ (acc & 0xFF));
}

// An item the reader met: the header's identity must match the reference's,
// the trailer's size the blob's, a key item replaces the key.
ErrorCode take_item(BlobRec* blob, const uint8_t* item, uint8_t length) {
    BlobStream& s = blob->stream;
    switch (item[0]) {
    case ITEM_HEADER:
        if (length < ITEM_HEADER_LENGTH) return ERR_BLOB_CORRUPT;
        if (std::memcmp(item + 4, blob->identity, 8) != 0) return ERR_BLOB_MISMATCH;
        // Only the first four key bytes change here; a later key item can still replace all eight.
        std::memcpy(s.key, item + 12, 4);
        blob->infoFlags |= 0x02;
        return 0;
    case ITEM_TRAILER:
        if (length < ITEM_TRAILER_LENGTH) return ERR_BLOB_CORRUPT;
        return le_get32(item + 4) == s.size ? 0 : ERR_BLOB_CORRUPT;
    case ITEM_KEY:
        // A key item of another length or form is passed over without an error, and the key stays
        // as it was.
        if (length == ITEM_KEY_LENGTH && item[2] == '<') std::memcpy(s.key, item + 6, 8);
        return 0;
    default:
        return 0; // other items are the caller's; nothing here consumes them
    }
}

} // namespace

ErrorCode blob_segment_encode(BlobRec* blob, const uint8_t* items, uint32_t itemsLength,
                              uint32_t* total) {
    BlobStream& s = blob->stream;
    uint8_t* seg = s.segment;
    const uint32_t headerLength = SEG_HEADER + itemsLength;
    // The decoder keeps only the low 12 bits of the header length, so a longer header could not be
    // read back.
    if (headerLength > 0x0FFF || s.dataLength > BLOB_DATA_SIZE) return ERR_BAD_ARGUMENT;
    if (itemsLength) std::memcpy(seg + SEG_HEADER, items, itemsLength);
    uint8_t* out = seg + headerLength;
    const uint32_t room = BLOB_SEGMENT_SIZE - headerLength - 2;
    uint16_t flags = s.flags & (SEG_CHECKSUM | SEG_CHAINED);
    uint32_t length = s.dataLength;

    bool compressed = false;
    if ((s.flags & SEG_COMPRESSED) && length && s.work) {
        uint32_t written = 0;
        LzsStatus st = lzs_compress(s.data, length, out, room, &written, s.work);
        // The slack left in the room also takes the up to three padding bytes that scrambling adds
        // below.
        if (st == LZS_OK && room - written >= 15 && written <= length) {
            compressed = true;
            length = written;
            flags |= SEG_COMPRESSED;
        }
    }
    if (!compressed) std::memcpy(out, s.data, length);
    if (s.flags & SEG_SCRAMBLED) {
        // Padding brings the length to a multiple of four and its count goes into the low flag
        // bits: 10 bytes get 2, 12 get none. The items are only copied here, so s.key must already
        // be the key the decoder will hold after reading them.
        uint32_t pad = (4 - length % 4) % 4;
        std::memset(out + length, 0, pad);
        length += pad;
        flags = uint16_t(flags | SEG_SCRAMBLED | pad);
        blob_scramble(out, length, s.key);
    }

    const uint32_t t = headerLength + length + 2;
    le_put16(seg, SEG_SIGNATURE);
    le_put16(seg + 2, uint16_t(t));
    le_put16(seg + 4, itemsLength ? SEG_KIND_ITEMS : SEG_KIND_FILE);
    le_put16(seg + 6, uint16_t(headerLength));
    le_put16(seg + 8, uint16_t(s.dataLength));
    le_put16(seg + 10, flags);
    // The checksum is taken with its own field at zero, and the decoder zeroes the field again
    // before comparing.
    le_put16(seg + 12, 0);
    le_put16(seg + t - 2, uint16_t(t));
    uint16_t check = 0;
    if (flags & SEG_CHECKSUM) {
        check = blob_checksum(seg, t);
        le_put16(seg + 12, check);
    }
    // Chaining comes last because the checksum covers the plain items and also feeds the start
    // value; without a checksum the start is the total alone.
    if (flags & SEG_CHAINED) chain(seg, headerLength, uint16_t(t ^ check), false);
    *total = t;
    return 0;
}

// Both outputs are set even when the result is false. The last condition leaves room for the
// trailing size, so a caller can subtract header and trailer from the total without wrapping.
bool blob_segment_header(const uint8_t* h, uint32_t* total, uint32_t* raw) {
    *total = le_get16(h + 2);
    *raw = le_get16(h + 8);
    uint32_t headerLength = le_get16(h + 6) & 0x0FFF;
    uint16_t kind = le_get16(h + 4);
    return le_get16(h) == SEG_SIGNATURE && (kind == SEG_KIND_FILE || kind == SEG_KIND_ITEMS) &&
           *total >= SEG_HEADER + 2 && *total <= BLOB_SEGMENT_SIZE && *raw <= BLOB_DATA_SIZE &&
           headerLength >= SEG_HEADER && headerLength + 2 <= *total;
}

// Decoding works in place, unchaining the items and unscrambling the data inside seg, so the same
// buffer cannot be decoded twice.
ErrorCode blob_segment_decode(BlobRec* blob, uint8_t* seg, uint32_t total) {
    BlobStream& s = blob->stream;
    uint32_t t = 0, raw = 0;
    if (total < SEG_HEADER + 2 || !blob_segment_header(seg, &t, &raw) || t != total ||
        le_get16(seg + total - 2) != total)
        return ERR_BLOB_CORRUPT;
    const uint32_t headerLength = le_get16(seg + 6) & 0x0FFF;
    const uint16_t flags = le_get16(seg + 10);
    const uint16_t stored = le_get16(seg + 12);

    if (flags & SEG_CHAINED) chain(seg, headerLength, uint16_t(total ^ stored), true);
    // A nonzero stored checksum is verified even when the flag is absent.
    if (stored != 0 || (flags & SEG_CHECKSUM)) {
        le_put16(seg + 12, 0);
        uint16_t check = blob_checksum(seg, total);
        le_put16(seg + 12, stored);
        if (check != stored) return ERR_BLOB_CORRUPT;
    }
    for (uint32_t off = SEG_HEADER; off < headerLength;) {
        if (off + 2 > headerLength) return ERR_BLOB_CORRUPT;
        uint8_t length = seg[off + 1];
        // An item's length counts its own leading bytes; the minimum of three keeps the walk
        // moving and item[2] inside the item.
        if (length < 3 || off + length > headerLength) return ERR_BLOB_CORRUPT;
        // Items are taken before the data is touched, since they may set the key that unscrambles
        // this very segment.
        if (ErrorCode e = take_item(blob, seg + off, length)) return e;
        off += length;
    }

    uint8_t* data = seg + headerLength;
    uint32_t length = total - 2 - headerLength;
    if (flags & SEG_SCRAMBLED) {
        uint32_t pad = flags & SEG_PAD_MASK;
        if (length % 4 || pad > length) return ERR_BLOB_CORRUPT;
        blob_scramble(data, length, s.key);
        length -= pad;
    }
    if (flags & SEG_COMPRESSED) {
        uint32_t written = 0, consumed = 0;
        LzsStatus st = lzs_decompress(data, length, s.data, BLOB_DATA_SIZE, &written, &consumed);
        // The end marker must fall exactly at the end of the unpadded data, and the output must
        // match the raw size in the header.
        if (st != LZS_OK || consumed != length || written != raw) return ERR_BLOB_CORRUPT;
    } else {
        if (length != raw) return ERR_BLOB_CORRUPT;
        std::memcpy(s.data, data, length);
    }
    s.dataLength = raw;
    return 0;
}
