#include "blob/lzs.h"

#include <bit>
#include <cstring>

namespace {

constexpr uint32_t kWindow = 2048;
constexpr int kChainDepth = 64; // candidates tried per position
// A match this long ends the search at its position: a longer one would save
// next to nothing, and runs of one byte would try every candidate in full.
constexpr uint32_t kGoodEnough = 128;

// Bits go out most significant first; a byte that does not fit marks the
// writer full and is dropped.
struct BitWriter {
    uint8_t* dst;
    uint32_t capacity;
    uint32_t pos = 0;
    uint32_t acc = 0;
    int bits = 0;
    bool full = false;

    void put(uint32_t value, int n) {
        acc = (acc << n) | (value & ((1u << n) - 1));
        bits += n;
        while (bits >= 8) {
            bits -= 8;
            if (pos < capacity)
                dst[pos++] = uint8_t(acc >> bits);
            else
                full = true;
        }
        acc &= (1u << bits) - 1;
    }
    void pad() {
        if (bits) put(0, 8 - bits);
    }
};

struct BitReader {
    const uint8_t* src;
    uint32_t length;
    uint32_t pos = 0;
    uint32_t acc = 0;
    int bits = 0;

    bool get(int n, uint32_t* value) {
        while (bits < n) {
            if (pos >= length) return false;
            acc = (acc << 8) | src[pos++];
            bits += 8;
        }
        bits -= n;
        *value = (acc >> bits) & ((1u << n) - 1);
        acc &= (1u << bits) - 1;
        return true;
    }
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
    auto insert = [&](uint32_t p) {
        if (p + 1 >= srcLength) return;
        uint32_t h = hash2(src + p);
        work->prev[p % kWindow] = work->head[h];
        work->head[h] = int32_t(p);
    };
    uint32_t i = 0;
    while (i < srcLength && !w.full) {
        uint32_t best = 0, bestOffset = 0;
        if (i + 1 < srcLength) {
            int32_t cand = work->head[hash2(src + i)];
            for (int depth = kChainDepth; cand >= 0 && i - uint32_t(cand) < kWindow && depth > 0;
                 --depth) {
                uint32_t c = uint32_t(cand);
                // A candidate that differs at the best length so far cannot
                // beat it: it is passed over without a full comparison.
                const uint32_t n = best && src[c + best] != src[i + best]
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
            if (bestOffset < 128) {
                w.put(0x3, 2);
                w.put(bestOffset, 7);
            } else {
                w.put(0x2, 2);
                w.put(bestOffset, 11);
            }
            put_length(w, best);
            for (uint32_t k = 0; k < best; ++k)
                insert(i + k);
            i += best;
        } else {
            w.put(src[i], 9); // a 0 bit, then the byte
            insert(i);
            ++i;
        }
    }
    w.put(0x180, 9);
    w.pad();
    *written = w.pos;
    return w.full ? LZS_FULL : LZS_OK;
}

LzsStatus lzs_decompress(const uint8_t* src, uint32_t srcLength, uint8_t* dst, uint32_t dstCapacity,
                         uint32_t* written, uint32_t* consumed) {
    BitReader r{src, srcLength};
    uint32_t out = 0;
    LzsStatus status = LZS_OK;
    for (;;) {
        uint32_t bit = 0, v = 0;
        if (!r.get(1, &bit)) {
            status = LZS_TRUNCATED;
            break;
        }
        if (bit == 0) {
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
        uint32_t length = 0;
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
        for (uint32_t k = 0; k < length; ++k, ++out)
            dst[out] = dst[out - offset];
    }
    *written = out;
    *consumed = r.pos;
    return status;
}
