// Bit strings of key sections, written and read high bit first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct BitWriter {
    std::vector<uint8_t> bytes;
    size_t bits = 0;

    void put(uint32_t value, int count) {
        for (int k = count - 1; k >= 0; --k) {
            if (bits % 8 == 0) bytes.push_back(0);
            if ((value >> k) & 1) bytes.back() |= static_cast<uint8_t>(0x80 >> (bits % 8));
            ++bits;
        }
    }
    void align() {
        while (bits % 8) put(0, 1);
    }
    // Cuts back to n bits, clearing the bits after them.
    void truncate(size_t n) {
        if (n >= bits) return;
        bits = n;
        bytes.resize((n + 7) / 8);
        if (n % 8) bytes.back() &= static_cast<uint8_t>(0xFF << (8 - n % 8));
    }
    const uint8_t* data() const { return bytes.data(); }
};

struct BitReader {
    const uint8_t* p;
    size_t size_bits;
    size_t at = 0;

    BitReader(const uint8_t* data, size_t bytes) : p(data), size_bits(bytes * 8) {}
    bool more(size_t n = 1) const { return at + n <= size_bits; }
    // Reads count bits; false (and nothing consumed) when they run past the end.
    bool get(int count, uint32_t* value) {
        if (!more(static_cast<size_t>(count))) return false;
        uint32_t v = 0;
        for (int k = 0; k < count; ++k, ++at)
            v = v << 1 | ((p[at / 8] >> (7 - at % 8)) & 1);
        *value = v;
        return true;
    }
    void align() { at = (at + 7) / 8 * 8; }
    size_t bytes_used() const { return (at + 7) / 8; }
};
