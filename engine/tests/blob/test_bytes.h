// Test data for blobs: incompressible bytes and text-like bytes that compress,
// both repeatable from a seed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace blobbytes {

inline std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
    std::mt19937 g(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v)
        b = uint8_t(g());
    return v;
}

// Words drawn from a small list.
inline std::vector<uint8_t> text_bytes(size_t n, uint32_t seed) {
    static const char* words[] = {"gallery ", "clip ", "art ",     "picture ", "keyword ",
                                  "the ",     "of ",   "folder\n", "media ",   "item "};
    std::mt19937 g(seed);
    std::vector<uint8_t> v;
    v.reserve(n);
    while (v.size() < n) {
        const char* w = words[g() % 10];
        while (*w && v.size() < n)
            v.push_back(uint8_t(*w++));
    }
    return v;
}

} // namespace blobbytes
