// Fixed-width integers in byte buffers: the one way the project reads and writes
// integers of files and records.
//
// Files keep integers little-endian unless a format says otherwise (B-tree keys
// are high byte first). Every integer read from or written to a byte buffer goes
// through these, never through a cast of the buffer to a wider type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline uint16_t le_get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t le_get32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline void le_put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void le_put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
inline uint16_t be_get16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
inline uint32_t be_get32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline void be_put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
inline void be_put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

namespace platform {
// A bounded reader over bytes from a file: every read checks the remaining
// length and fails (false) rather than read past the end.
struct ByteReader {
    const uint8_t* p;
    size_t left;
    bool u8(uint8_t& v) {
        if (left < 1) return false;
        v = *p++;
        --left;
        return true;
    }
    bool u16(uint16_t& v) {
        if (left < 2) return false;
        v = le_get16(p);
        p += 2;
        left -= 2;
        return true;
    }
    bool u32(uint32_t& v) {
        if (left < 4) return false;
        v = le_get32(p);
        p += 4;
        left -= 4;
        return true;
    }
    bool bytes(size_t n, std::string& out) {
        if (left < n) return false;
        out.assign(reinterpret_cast<const char*>(p), n);
        p += n;
        left -= n;
        return true;
    }
    // A u32 length, at most limit, then that many bytes.
    bool str(std::string& out, size_t limit) {
        uint32_t n;
        return u32(n) && n <= limit && bytes(n, out);
    }
};

// Appending forms for files built up in a string.
inline void put_le16(std::string& out, uint16_t v) {
    out.push_back(char(v & 0xFF));
    out.push_back(char(v >> 8));
}
inline void put_le32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
}
} // namespace platform
