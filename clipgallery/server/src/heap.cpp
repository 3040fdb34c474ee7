// The heap layer over malloc.
#include <malloc.h>

#include <cstdlib>
#include <cstring>

#include "server/heap.h"

namespace {
// Puts status codes over the C allocator, with one shared countdown that can make a chosen
// allocation fail. The short forms and HeapObject go through the same functions, so the countdown
// reaches them too.
int g_countdown = -1;

bool injected_failure() {
    if (g_countdown < 0) return false;
    // A countdown of 1 lets one allocation pass and fails the next; the reset to -1 then makes
    // later ones normal again.
    if (g_countdown == 0) {
        g_countdown = -1;
        return true;
    }
    --g_countdown;
    return false;
}
} // namespace

void MemInjectFailure(int countdown) {
    g_countdown = countdown;
}

uint32_t MemAlloc(size_t size, void** out) {
    if (!out) return server::ERR_MEMORY;
    *out = injected_failure() ? nullptr : std::malloc(size ? size : 1);
    return *out ? 0 : server::ERR_MEMORY;
}

uint32_t MemAllocZero(size_t size, void** out) {
    if (!out) return server::ERR_MEMORY;
    *out = injected_failure() ? nullptr : std::calloc(1, size ? size : 1);
    return *out ? 0 : server::ERR_MEMORY;
}

uint32_t MemRealloc(size_t size, void** block) {
    if (!block) return server::ERR_MEMORY;
    // MemAlloc does its own countdown step, so returning here counts the request once.
    if (!*block) return MemAlloc(size, block);
    // Size 0 is raised to 1 because realloc with 0 may free the block and return null, which would
    // look like a failure.
    void* p = injected_failure() ? nullptr : std::realloc(*block, size ? size : 1);
    if (!p) return server::ERR_MEMORY;
    *block = p;
    return 0;
}

uint32_t MemFree(void** block) {
    if (block && *block) {
        std::free(*block);
        *block = nullptr;
    }
    return 0;
}

uint32_t MemSize(const void* block, size_t* size) {
    if (!size) return server::ERR_MEMORY;
    *size = block ? malloc_usable_size(const_cast<void*>(block)) : 0;
    return block ? 0 : server::ERR_MEMORY;
}

void* MemAllocShort(WORD size) {
    void* p = nullptr;
    MemAlloc(size, &p);
    return p;
}

void* MemReallocShort(void* block, WORD size) {
    // On null the old block is still allocated and still belongs to the caller.
    return MemRealloc(size, &block) == 0 ? block : nullptr;
}

void* HeapObject::operator new(size_t size) noexcept {
    void* p = nullptr;
    MemAllocZero(size, &p);
    return p;
}

void HeapObject::operator delete(void* block) noexcept {
    MemFree(&block);
}
