// The engine's heap: allocation with a remembered size, so buffers can be
// resized and measured without the caller tracking their length. Failures
// return null; callers turn that into ERR_MEMORY.
#pragma once

#include <cstddef>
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
