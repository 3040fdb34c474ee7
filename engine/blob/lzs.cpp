#include "blob/lzs.h"

#include <algorithm>
#include <bit>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr uint32_t kWindow = 2048;
// Each position tries one candidate, the latest earlier position that starts
// the same pair of bytes, and a string enters only its last position. On
// picture data (runs of one colour, repeats, noise) a walk over up to 32
// older candidates, entering more of each string's positions, made the
// output 1-5 % smaller and took a quarter more time: a walk's steps and ends
// are branches the data decides.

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

// The string at position i against the candidate at c (before i, starting
// with the same pair): writes it and enters its last position in the table;
// the position after it.
[[gnu::always_inline]] inline uint32_t put_string_at(const uint8_t* src, uint32_t srcLength,
                                                     uint32_t* head, uint32_t base, BitWriter& w,
                                                     uint32_t i, uint32_t c) {
    const uint32_t length = 2 + common_length(src + c + 2, src + i + 2, srcLength - i - 2);
    put_string(w, i - c, length);
    // The last byte of the input starts no pair.
    const uint32_t last = i + length - 1;
    if (last + 1 < srcLength) head[pair(src + last)] = base + last;
    return i + length;
}

} // namespace

LzsStatus lzs_compress(const uint8_t* src, uint32_t srcLength, uint8_t* dst, uint32_t dstCapacity,
                       uint32_t* written, LzsWork* work) {
    // This call stores position p as base + p; what an earlier call stored is
    // below base and so too old to use. Only when the numbers would run out
    // is the table cleared.
    if (srcLength > 0xFFFFFFFEu - work->origin) {
        std::memset(work->head, 0, sizeof work->head);
        work->origin = 0;
    }
    const uint32_t base = work->origin + 1;
    work->origin += srcLength;
    uint32_t* const head = work->head;
    // The writer's state in locals for the loop over literals; the string
    // step gets a writer made of them and hands them back (one writer for
    // the whole loop measured slower).
    uint64_t acc = 0;
    int bits = 0;
    uint32_t pos = 0;
    bool full = false;
    // Every position but the last starts a pair: it looks up the latest
    // position with the same pair and takes its place in the table (the last
    // byte can only be a literal).
    uint32_t i = 0;
    while (i + 1 < srcLength && !full) {
        // The oldest position a string may reach is kWindow - 1 back.
        const uint32_t lowest = base + i - std::min(i, kWindow - 1);
        uint32_t& h = head[pair(src + i)];
        const uint32_t candidate = h;
        h = base + i;
        if (candidate < lowest) {
            // No candidate: a literal (a 0 bit, then the byte), the common
            // case.
            put_bits(dst, dstCapacity, pos, acc, bits, full, src[i], 9);
            ++i;
            continue;
        }
        BitWriter step{dst, dstCapacity, pos, acc, bits, full};
        i = put_string_at(src, srcLength, head, base, step, i, candidate - base);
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
// a short offset repeats its bytes). Where the room allows, whole words go
// out past the end, for the common lengths without a loop: a run of one
// byte up to 64 long as four 16-byte stores, a string from 16 or more back
// up to 32 long as two 16-byte copies (each reads only bytes written before
// it), from 8 to 15 back as 8-byte copies.
void copy_back(uint8_t* dst, uint32_t out, uint32_t offset, uint32_t length, uint32_t capacity) {
    uint8_t* d = dst + out;
    const uint8_t* s = d - offset;
    const uint32_t room = capacity - out;
    if (offset == 1) {
#if defined(__SSE2__)
        if (length <= 64 && room >= 64) {
            const __m128i v = _mm_set1_epi8(char(s[0]));
            for (int k = 0; k < 4; ++k)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16 * k), v);
            return;
        }
#endif
        std::memset(d, s[0], length);
        return;
    }
    if (offset >= 16 && length <= 32 && room >= 32) {
        std::memcpy(d, s, 16);
        std::memcpy(d + 16, s + 16, 16);
        return;
    }
    if (offset >= 8 && length + 8 <= room) {
        for (uint32_t k = 0; k < length; k += 8)
            std::memcpy(d + k, s + k, 8);
        return;
    }
    for (uint32_t k = 0; k < length; ++k)
        d[k] = s[k];
}

} // namespace

LzsStatus lzs_decompress(const uint8_t* src, uint32_t srcLength, uint8_t* dst, uint32_t dstCapacity,
                         uint32_t* written, uint32_t* consumed) {
    BitReader r{src, srcLength};
    uint32_t out = 0;
    LzsStatus status = LZS_OK;
    // While eight input bytes remain, a refill leaves at least 56 bits, more
    // than a token takes up to its length code (1 + 1 + 11 + 4): the token is
    // read from one look at the word, its fields selected without branches
    // (the form, the length code), since which of them comes next is as
    // random as the data. Up to eight length nibbles are read from one look
    // too. The last bytes, longer runs of nibbles and small destinations take
    // the checked reads below; both keep the same state, so the statuses and
    // the bytes consumed are those of a reader checking every field.
    constexpr int kToken = 17;
    // Length and bits taken by each 4-bit look at the length code (15: the
    // code 1111 and the nibbles after it).
    static constexpr uint8_t kCodeLength[16] = {2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 6, 7, 8};
    static constexpr uint8_t kCodeBits[16] = {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 4, 4, 4, 4};
    bool done = true;
    {
        // The reader's state in locals for the loop; put back at every way out.
        uint64_t acc = r.acc;
        int bits = r.bits;
        uint32_t pos = r.pos;
        const uint32_t lastLoad = srcLength >= 8 ? srcLength - 8 : 0;
        const bool loads = srcLength >= 8;
        // Eight nibbles of the longest length a whole look decodes (8 + 7 *
        // 15 + 14) fit any destination of this size.
        const bool wideNibbles = dstCapacity >= 128;
        // Whole bytes up to 56 or more pending bits from one big-endian load;
        // called with fewer than 33 pending.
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
                // Literals come in runs: a second one is taken from the same
                // look when its flag bit is there (and its byte fits; else
                // the next round reports the destination full).
                if (bits >= 9 && !((acc >> (bits - 1)) & 1) && out < dstCapacity) {
                    dst[out++] = uint8_t(acc >> (bits - 9));
                    bits -= 9;
                }
                continue;
            }
            const bool near = top & 0x8000;
            const uint32_t offset = near ? (top >> 8) & 0x7F : (top >> 4) & 0x7FF;
            const int used = near ? 9 : 13;
            if (offset == 0 || offset > out) {
                bits -= used;
                if (!near || offset != 0) status = LZS_BAD_OFFSET; // else the end marker
                break;
            }
            const uint32_t code = near ? (top >> 4) & 0xF : top & 0xF;
            bits -= used + kCodeBits[code];
            uint32_t length = kCodeLength[code];
            if (code == 15) {
                // Nibbles: k of 15 and the one that ends the length.
                if (bits < 32 && loads && pos <= lastLoad) refill();
                const uint32_t nibbles = bits >= 32 ? uint32_t(acc >> (bits - 32)) : 0xFFFFFFFFu;
                const int k = std::countl_zero(~nibbles) >> 2;
                if (k < 8 && wideNibbles) {
                    length += 15 * uint32_t(k) + ((nibbles >> (28 - 4 * k)) & 0xF);
                    bits -= 4 * (k + 1);
                } else {
                    uint32_t v = 0;
                    bool ok = true;
                    do {
                        if (bits < 4) {
                            r.acc = acc;
                            r.bits = bits;
                            r.pos = pos;
                            ok = r.get(4, &v);
                            acc = r.acc;
                            bits = r.bits;
                            pos = r.pos;
                            if (!ok) break;
                        } else {
                            bits -= 4;
                            v = uint32_t(acc >> bits) & 0xF;
                        }
                        length += v;
                    } while (v == 15 && length <= dstCapacity);
                    if (!ok) {
                        status = LZS_TRUNCATED;
                        break;
                    }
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
