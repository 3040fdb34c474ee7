/*
 * Wraps the C heap so that each block carries its requested size in a prefix, and callers get the
 * address just behind that prefix. Resizing, freeing and measuring step back over it, so they
 * accept only pointers handed out here, and plain free must not be used on them.
 */
#include "core/heap.h"

#include <cstdlib>
#include <cstring>

namespace {
// The size sits in front of the block, keeping 16-byte alignment.
struct alignas(16) Prefix {
    size_t size;
};
Prefix* prefix_of(const void* p) {
    return const_cast<Prefix*>(reinterpret_cast<const Prefix*>(static_cast<const char*>(p) - sizeof(Prefix)));
}
} // namespace

// A size of 0 still yields a non-null block.
void* mem_alloc(size_t size) {
    auto* pre = static_cast<Prefix*>(std::malloc(sizeof(Prefix) + size));
    if (!pre) return nullptr;
    pre->size = size;
    return pre + 1;
}

void* mem_alloc_zero(size_t size) {
    auto* pre = static_cast<Prefix*>(std::calloc(1, sizeof(Prefix) + size));
    if (!pre) return nullptr;
    pre->size = size;
    return pre + 1;
}

void* mem_realloc(void* p, size_t size) {
    if (!p) return mem_alloc(size);
    auto* pre = static_cast<Prefix*>(std::realloc(prefix_of(p), sizeof(Prefix) + size));
    if (!pre) return nullptr;
    pre->size = size;
    return pre + 1;
}

void mem_free_clear(void** p) {
    if (!p || !*p) return;
    std::free(prefix_of(*p));
    *p = nullptr;
}

size_t mem_size(const void* p) { return p ? prefix_of(p)->size : 0; }
