#include "blob/lzs.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

constexpr uint32_t kWindow = 2048;
// Candidates tried per position.
constexpr int kChainDepth = 32;
// Every position of a match up to this long enters the chains; a longer one
// enters only its first and last few. Inside matches (runs of one colour
// above all) every position would join the same chains, which then cost
// more to fill and walk than their candidates gain: on picture data these
// settings take a fifth off the compressor's work for 0.8% more bytes than
// entering the ends of matches over 16 bytes only.
constexpr uint32_t kInsertAll = 4;
constexpr uint32_t kInsertHead = 1;
constexpr uint32_t kInsertTail = 2;
// A match this long ends the search at its position: a longer one would save
// next to nothing, and runs of one byte would try every candidate in full.
constexpr uint32_t kGoodEnough = 128;

// Bits go out most significant first, gathered in a 64-bit word and stored
// four bytes at a time; a byte that does not fit marks the writer full and
// is dropped. The state is passed by reference so that a loop can keep it in
// its own locals (registers) rather than in a struct whose address a call
// takes, which would live in memory.
// Stores the top count bytes of v at pos while they fit (the end of the
// room); the new position, with the top bit set when a byte was dropped.
[[gnu::noinline]] uint32_t put_tail(uint8_t* dst, uint32_t capacity, uint32_t pos, uint32_t v,
                                    int count) {
    uint32_t dropped = 0;
    for (int k = 0; k < count; ++k) {
        if (pos < capacity)
            dst[pos++] = uint8_t(v >> (24 - 8 * k));
        else
            dropped = 0x80000000u;
    }
    return pos | dropped;
}

// value has at most n bits, n at most 32.
inline void put_bits(uint8_t* dst, uint32_t capacity, uint32_t& pos, uint64_t& acc, int& bits,
                     bool& full, uint32_t value, int n) {
    acc = (acc << n) | value;
    bits += n;
    if (bits >= 32) {
        bits -= 32;
        const uint32_t v = uint32_t(acc >> bits);
        if (pos + 4 <= capacity) {
            if constexpr (std::endian::native == std::endian::little) {
                const uint32_t be = __builtin_bswap32(v);
                std::memcpy(dst + pos, &be, 4);
            } else {
                std::memcpy(dst + pos, &v, 4);
            }
            pos += 4;
        } else {
            const uint32_t end = put_tail(dst, capacity, pos, v, 4);
            full |= (end >> 31) != 0;
            pos = end & 0x7FFFFFFF;
        }
    }
}

struct BitWriter {
    uint8_t* dst;
    uint32_t capacity;
    uint32_t pos = 0;
    uint64_t acc = 0; // the low `bits` bits are pending; higher ones are stale
    int bits = 0;
    bool full = false;

    void put(uint32_t value, int n) { put_bits(dst, capacity, pos, acc, bits, full, value, n); }
    void finish() {
        if (bits % 8) put(0, 8 - bits % 8);
        if (bits) {
            const uint32_t end =
                put_tail(dst, capacity, pos, uint32_t(acc << (32 - bits)), bits / 8);
            full |= (end >> 31) != 0;
            pos = end & 0x7FFFFFFF;
        }
        bits = 0;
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
        if (pos + 8 <= length) {
            // Whole bytes up to 56 pending bits from one big-endian load.
            uint64_t word;
            std::memcpy(&word, src + pos, 8);
            if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
            const int take = (63 - bits) >> 3;
            acc = (acc << (8 * take)) | (word >> (64 - 8 * take));
            pos += uint32_t(take);
            bits += 8 * take;
            return true;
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

// The pair of bytes starting at p, the index of its chain.
uint32_t pair(const uint8_t* p) {
    return (uint32_t(p[0]) << 8) | p[1];
}

// A string: its flag and offset form, then the length code, in as few puts
// as the writer takes.
void put_string(BitWriter& w, uint32_t offset, uint32_t length) {
    const bool near = offset < 128;
    const uint32_t form = near ? (0x180u | offset) : (0x1000u | offset);
    const int formBits = near ? 9 : 13;
    if (length <= 4) {
        w.put((form << 2) | (length - 2), formBits + 2);
    } else if (length <= 7) {
        w.put((form << 4) | 0xC | (length - 5), formBits + 4);
    } else {
        length -= 8;
        // The nibbles: one 15 for each whole 15, then the rest. Most strings
        // go out with their nibbles in one put.
        const uint32_t fifteens = length / 15;
        const int fill = int(4 * fifteens);
        if (formBits + 8 + fill <= 32) {
            const uint32_t head = (form << 4) | 0xF;
            w.put((((head << fill) | ((1u << fill) - 1)) << 4) | (length - 15 * fifteens),
                  formBits + 8 + fill);
            return;
        }
        w.put((form << 4) | 0xF, formBits + 4);
        for (; length >= 8 * 15; length -= 8 * 15)
            w.put(0xFFFFFFFFu, 32);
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

// One call's chains: position p of src is stored as base + p.
struct Chains {
    const uint8_t* src;
    uint32_t srcLength;
    uint32_t base;
    uint32_t* head;
    uint32_t* prev;
};

// The string at position i, whose chain holds a candidate (first) no older
// than lowest: finds the longest, writes it and enters the positions it
// covers; the position after it. Out of line, so that the loop over
// literals keeps the writer in registers.
[[gnu::noinline]] uint32_t put_best_string(const Chains& x, BitWriter& w, uint32_t i,
                                           uint32_t first, uint32_t lowest) {
    const uint8_t* const src = x.src;
    const uint32_t srcLength = x.srcLength;
    // The first candidate gives a string of at least its two bytes.
    uint32_t c = first - x.base;
    uint32_t best = 2 + common_length(src + c + 2, src + i + 2, srcLength - i - 2);
    uint32_t bestOffset = i - c;
    if (i + best != srcLength && best < kGoodEnough) {
        uint32_t stored = first;
        for (int depth = kChainDepth - 1; depth > 0; --depth) {
            const uint32_t next = x.prev[c % kWindow];
            if (next >= stored || next < lowest) break;
            stored = next;
            c = stored - x.base;
            // One that differs at the best length so far cannot beat it.
            if (src[c + best] != src[i + best]) continue;
            const uint32_t n = 2 + common_length(src + c + 2, src + i + 2, srcLength - i - 2);
            if (n > best) {
                best = n;
                bestOffset = i - c;
                if (i + n == srcLength || n >= kGoodEnough) break;
            }
        }
    }
    put_string(w, bestOffset, best);
    // A long string enters its last kInsertTail positions, a short one all
    // after its first (kInsertHead is 1: nothing more at the head); the last
    // byte starts no pair.
    static_assert(kInsertHead == 1);
    const uint32_t to = std::min(i + best, srcLength - 1);
    for (uint32_t p = best > kInsertAll ? i + best - kInsertTail : i + 1; p < to; ++p) {
        uint32_t& h = x.head[pair(src + p)];
        x.prev[p % kWindow] = h;
        h = x.base + p;
    }
    return i + best;
}

} // namespace

LzsStatus lzs_compress(const uint8_t* src, uint32_t srcLength, uint8_t* dst, uint32_t dstCapacity,
                       uint32_t* written, LzsWork* work) {
    // This call stores position p as base + p; what an earlier call stored is
    // below base and ends a chain. Only when the numbers would run out is the
    // table cleared.
    if (srcLength > 0xFFFFFFFEu - work->origin) {
        std::memset(work->head, 0, sizeof work->head);
        work->origin = 0;
    }
    const uint32_t base = work->origin + 1;
    work->origin += srcLength;
    const Chains chains{src, srcLength, base, work->head, work->prev};
    uint32_t* const head = work->head;
    uint32_t* const prev = work->prev;
    // The writer's state in locals for the loop over literals (a struct
    // whose address a call takes stays in memory); the string step gets a
    // writer made of them and hands them back.
    uint64_t acc = 0;
    int bits = 0;
    uint32_t pos = 0;
    bool full = false;
    // Every position but the last starts a pair: it is searched for and
    // entered in its chain (the last byte can only be a literal).
    uint32_t i = 0;
    while (i + 1 < srcLength && !full) {
        // Every candidate on the chain starts with the same two bytes; the
        // oldest one a string may reach is kWindow - 1 back. The position
        // joins its chain before the walk, which never reads its entry.
        const uint32_t lowest = base + i - std::min(i, kWindow - 1);
        uint32_t& h = head[pair(src + i)];
        const uint32_t first = h;
        prev[i % kWindow] = first;
        h = base + i;
        if (first < lowest) {
            // No candidate: a literal (a 0 bit, then the byte), the common
            // case.
            put_bits(dst, dstCapacity, pos, acc, bits, full, src[i], 9);
            ++i;
            continue;
        }
        BitWriter step{dst, dstCapacity, pos, acc, bits, full};
        i = put_best_string(chains, step, i, first, lowest);
        pos = step.pos;
        acc = step.acc;
        bits = step.bits;
        full = step.full;
    }
    BitWriter w{dst, dstCapacity, pos, acc, bits, full};
    if (i < srcLength && !w.full) w.put(src[i], 9);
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
    // While eight input bytes remain, a refill leaves at least 56 bits, more
    // than a token takes up to its length nibbles (1 + 1 + 11 + 4): the
    // token is read from one look at the word, without a check per field.
    // The last bytes, and the nibbles of long strings, take the checked
    // reads below; both keep the same state, so the statuses and the bytes
    // consumed are those of a reader checking every field.
    constexpr int kToken = 17;
    bool done = true;
    {
        // The reader's state in locals for the loop; put back at every way out.
        uint64_t acc = r.acc;
        int bits = r.bits;
        uint32_t pos = r.pos;
        const uint32_t lastLoad = srcLength >= 8 ? srcLength - 8 : 0;
        const bool loads = srcLength >= 8;
        // Whole bytes up to 56 pending bits from one big-endian load.
        auto refill = [&] {
            uint64_t word;
            std::memcpy(&word, src + pos, 8);
            if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
            const int take = (63 - bits) >> 3;
            acc = (acc << (8 * take)) | (word >> (64 - 8 * take));
            pos += uint32_t(take);
            bits += 8 * take;
        };
        for (;;) {
            if (bits < kToken) {
                if (!loads || pos > lastLoad) {
                    done = false;
                    break;
                }
                refill();
            }
            const uint32_t top = uint32_t(acc >> (bits - kToken)) & 0x1FFFF;
            if (!(top & 0x10000)) {
                bits -= 9;
                if (out >= dstCapacity) {
                    status = LZS_FULL;
                    break;
                }
                dst[out++] = uint8_t(top >> 8);
                continue;
            }
            uint32_t offset, code;
            int used;
            if (top & 0x8000) {
                offset = (top >> 8) & 0x7F;
                code = top & 0xF0;
                used = 9;
                if (offset == 0) {
                    bits -= used; // the end marker
                    break;
                }
            } else {
                offset = (top >> 4) & 0x7FF;
                code = (top & 0xF) << 4;
                used = 13;
            }
            if (offset == 0 || offset > out) {
                bits -= used;
                status = LZS_BAD_OFFSET;
                break;
            }
            uint32_t length;
            if (code < 0xC0) {
                length = (code >> 6) + 2;
                bits -= used + 2;
            } else if (code < 0xF0) {
                length = ((code >> 4) & 3) + 5;
                bits -= used + 4;
            } else {
                // Length nibbles; near the end of the input the checked
                // reads take them, from the same state.
                bits -= used + 4;
                length = 8;
                uint32_t v = 0;
                bool ok = true;
                do {
                    if (bits < 4) {
                        if (!loads || pos > lastLoad) {
                            r.acc = acc;
                            r.bits = bits;
                            r.pos = pos;
                            ok = r.get(4, &v);
                            acc = r.acc;
                            bits = r.bits;
                            pos = r.pos;
                            if (!ok) break;
                            length += v;
                            continue;
                        }
                        refill();
                    }
                    bits -= 4;
                    v = uint32_t(acc >> bits) & 0xF;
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
        r.acc = acc;
        r.bits = bits;
        r.pos = pos;
    }
    while (!done) {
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
