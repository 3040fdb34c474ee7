// Fixed-width integers in byte buffers: the one way the project reads and writes
// integers of files and records.
//
// Files keep integers little-endian unless a format says otherwise (B-tree keys
// are high byte first). Every integer read from or written to a byte buffer goes
// through these, never through a cast of the buffer to a wider type.
#pragma once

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
// Appending forms for files built up in a string.
inline void put_le16(std::string& out, uint16_t v) {
    out.push_back(char(v & 0xFF));
    out.push_back(char(v >> 8));
}
inline void put_le32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
}
} // namespace platform
