#include "blob/lzs.h"

#include <bit>
#include <cstring>

namespace {

constexpr uint32_t kWindow = 2048;
// Candidates tried per position.
constexpr int kChainDepth = 32;
// Every position of a match up to this long enters the hash chains; a longer
// one enters only its first and last few. Inside long matches (runs of one
// colour above all) every position would join the same chains, which then
// cost more to walk than their candidates gain: on picture data this halves
// the compressor's work for 1.7% more bytes.
constexpr uint32_t kInsertAll = 16;
constexpr uint32_t kInsertHead = 4;
constexpr uint32_t kInsertTail = 3;
// A match this long ends the search at its position: a longer one would save
// next to nothing, and runs of one byte would try every candidate in full.
constexpr uint32_t kGoodEnough = 128;

// Bits go out most significant first, gathered in a 64-bit word and stored
// four bytes at a time; a byte that does not fit marks the writer full and
// is dropped.
struct BitWriter {
    uint8_t* dst;
    uint32_t capacity;
    uint32_t pos = 0;
    uint64_t acc = 0; // the low `bits` bits are pending
    int bits = 0;
    bool full = false;

    // n at most 24.
    void put(uint32_t value, int n) {
        acc = (acc << n) | (value & ((1u << n) - 1));
        bits += n;
        if (bits >= 32) emit(32);
    }
    // Stores the oldest whole bytes of the pending bits, count of them bits.
    void emit(int count) {
        if (pos + 4 <= capacity && count == 32) {
            const uint32_t v = uint32_t(acc >> (bits - 32));
            dst[pos] = uint8_t(v >> 24);
            dst[pos + 1] = uint8_t(v >> 16);
            dst[pos + 2] = uint8_t(v >> 8);
            dst[pos + 3] = uint8_t(v);
            pos += 4;
            bits -= 32;
            return;
        }
        for (; count >= 8; count -= 8) {
            bits -= 8;
            if (pos < capacity)
                dst[pos++] = uint8_t(acc >> bits);
            else
                full = true;
        }
    }
    void finish() {
        if (bits % 8) put(0, 8 - bits % 8);
        emit(bits);
    }
};

// Bits come in most significant first; the 64-bit word is refilled a byte at
// a time. consumed() counts the bytes begun, as a byte-wise reader would.
struct BitReader {
    const uint8_t* src;
    uint32_t length;
    uint32_t pos = 0;
    uint64_t acc = 0;
    int bits = 0;

    // Makes n (at most 32) bits available; false when the input ends first.
    bool need(int n) {
        if (bits >= n) return true;
        if (pos + 4 <= length) {
            for (; bits <= 56 && pos < length; bits += 8)
                acc = (acc << 8) | src[pos++];
            return bits >= n;
        }
        while (bits < n) {
            if (pos >= length) return false;
            acc = (acc << 8) | src[pos++];
            bits += 8;
        }
        return true;
    }
    uint32_t take(int n) {
        bits -= n;
        return uint32_t(acc >> bits) & ((1u << n) - 1);
    }
    bool get(int n, uint32_t* value) {
        if (!need(n)) return false;
        *value = take(n);
        return true;
    }
    uint32_t consumed() const { return pos - uint32_t(bits / 8); }
};

uint32_t hash2(const uint8_t* p) {
    return ((uint32_t(p[0]) << 4) ^ p[1]) & 4095;
}

void put_length(BitWriter& w, uint32_t length) {
    if (length <= 4) {
        w.put(length - 2, 2);
    } else if (length <= 7) {
        w.put(0xC | (length - 5), 4);
    } else {
        w.put(0xF, 4);
        length -= 8;
        for (; length >= 15; length -= 15)
            w.put(0xF, 4);
        w.put(length, 4);
    }
}

// Bytes a and b have in common from their start, at most limit. Eight at a
// time where the machine's byte order lets the first difference be found
// from the lowest bits.
uint32_t common_length(const uint8_t* a, const uint8_t* b, uint32_t limit) {
    uint32_t n = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; n + 8 <= limit; n += 8) {
            uint64_t x, y;
            std::memcpy(&x, a + n, 8);
            std::memcpy(&y, b + n, 8);
            if (x != y) return n + uint32_t(std::countr_zero(x ^ y) >> 3);
        }
    }
    while (n < limit && a[n] == b[n])
        ++n;
    return n;
}

} // namespace

LzsStatus lzs_compress(const uint8_t* src, uint32_t srcLength, uint8_t* dst, uint32_t dstCapacity,
                       uint32_t* written, LzsWork* work) {
    BitWriter w{dst, dstCapacity};
    for (int32_t& h : work->head)
        h = -1;
    // Enters positions [from, to) in the hash chains; a position needs the
    // byte after it.
    auto insert = [&](uint32_t from, uint32_t to) {
        if (to + 1 > srcLength) to = srcLength - 1;
        for (uint32_t p = from; p < to; ++p) {
            const uint32_t h = hash2(src + p);
            work->prev[p % kWindow] = work->head[h];
            work->head[h] = int32_t(p);
        }
    };
    uint32_t i = 0;
    while (i < srcLength && !w.full) {
        uint32_t best = 0, bestOffset = 0;
        if (i + 1 < srcLength) {
            int32_t cand = work->head[hash2(src + i)];
            for (int depth = kChainDepth; cand >= 0 && i - uint32_t(cand) < kWindow && depth > 0;
                 --depth) {
                uint32_t c = uint32_t(cand);
                // A candidate that differs in its first two bytes (another
                // pair of the same hash) or at the best length so far cannot
                // beat it: it is passed over without a full comparison.
                const uint32_t n =
                    src[c] != src[i] || src[c + 1] != src[i + 1] ||
                            (best && src[c + best] != src[i + best])
                        ? 0
                        : common_length(src + c, src + i, srcLength - i);
                if (n > best) {
                    best = n;
                    bestOffset = i - c;
                    if (i + n == srcLength || n >= kGoodEnough) break;
                }
                int32_t next = work->prev[c % kWindow];
                if (next >= cand) break;
                cand = next;
            }
        }
        if (best >= 2) {
            if (bestOffset < 128)
                w.put((0x3u << 7) | bestOffset, 9);
            else
                w.put((0x2u << 11) | bestOffset, 13);
            put_length(w, best);
            if (best > kInsertAll) {
                insert(i, i + kInsertHead);
                insert(i + best - kInsertTail, i + best);
            } else {
                insert(i, i + best);
            }
            i += best;
        } else {
            w.put(src[i], 9); // a 0 bit, then the byte
            insert(i, i + 1);
            ++i;
        }
    }
    w.put(0x180, 9);
    w.finish();
    *written = w.pos;
    return w.full ? LZS_FULL : LZS_OK;
}

namespace {

// Appends length bytes copied from offset bytes back (the two may overlap:
// a short offset repeats its bytes). Whole 8-byte words where the offset
// keeps each word's source written before it and the room allows.
void copy_back(uint8_t* dst, uint32_t out, uint32_t offset, uint32_t length, uint32_t capacity) {
    uint8_t* d = dst + out;
    const uint8_t* s = d - offset;
    if (offset == 1) {
        std::memset(d, s[0], length);
    } else if (offset >= 8 && length + 8 <= capacity - out) {
        for (uint32_t k = 0; k < length; k += 8)
            std::memcpy(d + k, s + k, 8);
    } else {
        for (uint32_t k = 0; k < length; ++k)
            d[k] = s[k];
    }
}

} // namespace

LzsStatus lzs_decompress(const uint8_t* src, uint32_t srcLength, uint8_t* dst, uint32_t dstCapacity,
                         uint32_t* written, uint32_t* consumed) {
    BitReader r{src, srcLength};
    uint32_t out = 0;
    LzsStatus status = LZS_OK;
    for (;;) {
        // The longest token before a length: flag, form and an 11-bit offset.
        if (!r.need(13) && !r.need(1)) {
            status = LZS_TRUNCATED;
            break;
        }
        if (r.take(1) == 0) {
            uint32_t v = 0;
            if (!r.get(8, &v)) {
                status = LZS_TRUNCATED;
                break;
            }
            if (out >= dstCapacity) {
                status = LZS_FULL;
                break;
            }
            dst[out++] = uint8_t(v);
            continue;
        }
        uint32_t shortForm = 0, offset = 0;
        if (!r.get(1, &shortForm) || !r.get(shortForm ? 7 : 11, &offset)) {
            status = LZS_TRUNCATED;
            break;
        }
        if (offset == 0 && shortForm) break; // the end marker
        if (offset == 0 || offset > out) {
            status = LZS_BAD_OFFSET;
            break;
        }
        uint32_t length = 0, v = 0;
        if (!r.get(2, &v)) {
            status = LZS_TRUNCATED;
            break;
        }
        if (v < 3) {
            length = v + 2;
        } else if (!r.get(2, &v)) {
            status = LZS_TRUNCATED;
            break;
        } else if (v < 3) {
            length = v + 5;
        } else {
            length = 8;
            bool ok = true;
            do {
                if (!(ok = r.get(4, &v))) break;
                length += v;
            } while (v == 15 && length <= dstCapacity);
            if (!ok) {
                status = LZS_TRUNCATED;
                break;
            }
        }
        if (length > dstCapacity - out) {
            status = LZS_FULL;
            break;
        }
        copy_back(dst, out, offset, length, dstCapacity);
        out += length;
    }
    *written = out;
    *consumed = status == LZS_TRUNCATED ? srcLength : r.consumed();
    return status;
}
