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

// Copies n bytes, for the short key pieces a tree scan moves at every
// element: up to 16 bytes with two overlapping loads and stores and no call
// (a call of memcpy for a piece of a few bytes cost more than the copy).
inline void copy_small(void* to, const void* from, size_t n) {
    auto* d = static_cast<unsigned char*>(to);
    const auto* s = static_cast<const unsigned char*>(from);
    if (n > 16) {
        std::memcpy(d, s, n);
    } else if (n >= 8) {
        uint64_t a, b;
        std::memcpy(&a, s, 8);
        std::memcpy(&b, s + n - 8, 8);
        std::memcpy(d, &a, 8);
        std::memcpy(d + n - 8, &b, 8);
    } else if (n >= 4) {
        uint32_t a, b;
        std::memcpy(&a, s, 4);
        std::memcpy(&b, s + n - 4, 4);
        std::memcpy(d, &a, 4);
        std::memcpy(d + n - 4, &b, 4);
    } else if (n) {
        const unsigned char a = s[0], b = s[n / 2], c = s[n - 1];
        d[0] = a;
        d[n / 2] = b;
        d[n - 1] = c;
    }
}
