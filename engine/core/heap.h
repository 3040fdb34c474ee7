// The engine's heap: allocation with a remembered size, so buffers can be
// resized and measured without the caller tracking their length. Failures
// return null; callers turn that into ERR_MEMORY.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

void* mem_alloc(size_t size);
void* mem_alloc_zero(size_t size);
// Resizes; on failure the old block is untouched and null is returned.
void* mem_realloc(void* p, size_t size);
// Frees and clears the caller's pointer; a null pointer is fine.
void mem_free_clear(void** p);
template <class T> inline void mem_free(T*& p) {
    void* v = const_cast<void*>(static_cast<const void*>(p));
    mem_free_clear(&v);
    p = nullptr;
}
size_t mem_size(const void* p);

// Clears a small object on a path taken at every call (call frames, a
// database's transaction state). g++ turns a memset or a value-initialised
// assignment of 100-odd bytes into `rep stos`, whose start-up cost showed
// as a fifth of the frame set-up of a cursor step; a copy of a constant
// zero object becomes plain vector stores.
template <class T> inline void zero_fill(T* p) {
    static_assert(std::is_trivially_copyable_v<T>);
    static constexpr T zero{};
    std::memcpy(static_cast<void*>(p), &zero, sizeof(T));
}

// Copies n bytes (w <= n <= 2w) as two overlapping words of type W.
template <class W> inline void copy_two_words(unsigned char* d, const unsigned char* s, size_t n) {
    W a, b;
    std::memcpy(&a, s, sizeof(W));
    std::memcpy(&b, s + n - sizeof(W), sizeof(W));
    std::memcpy(d, &a, sizeof(W));
    std::memcpy(d + n - sizeof(W), &b, sizeof(W));
}

// Sixteen bytes moved as one (a vector register where there is one).
struct Bytes16 {
    unsigned char b[16];
};

// Copies n bytes, for the short keys and key pieces a tree scan moves at
// every element: up to 32 bytes with two overlapping loads and stores and no
// call (a call of memcpy for a piece of a few bytes cost more than the copy).
inline void copy_small(void* to, const void* from, size_t n) {
    auto* d = static_cast<unsigned char*>(to);
    const auto* s = static_cast<const unsigned char*>(from);
    if (n > 32) {
        std::memcpy(d, s, n);
    } else if (n > 16) {
        copy_two_words<Bytes16>(d, s, n);
    } else if (n >= 8) {
        copy_two_words<uint64_t>(d, s, n);
    } else if (n >= 4) {
        copy_two_words<uint32_t>(d, s, n);
    } else if (n) {
        const unsigned char a = s[0], b = s[n / 2], c = s[n - 1];
        d[0] = a;
        d[n / 2] = b;
        d[n - 1] = c;
    }
}
