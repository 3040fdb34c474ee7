// The heap layer: every object and block of the COM servers (and of whatever
// links this frame) is allocated here, over the C run-time heap.
//
// Contract: each call returns 0 or ERR_MEMORY (0x8101) and never throws; on
// failure the result pointer is null, except that a failed reallocation keeps
// the old block in place. MemFree ignores a null pointer and clears the caller's
// pointer. HeapObject gives a class an operator new that yields null instead of
// throwing, so "new" of such an object must be checked.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/types.h"

namespace server {
inline constexpr uint32_t ERR_MEMORY = 0x8101;
} // namespace server

uint32_t MemAlloc(size_t size, void** out);
uint32_t MemAllocZero(size_t size, void** out);
// A null *block is allocated afresh.
uint32_t MemRealloc(size_t size, void** block);
uint32_t MemFree(void** block);
uint32_t MemSize(const void* block, size_t* size);
// Short forms for 16-bit sizes: the block itself, or null.
void* MemAllocShort(WORD size);
void* MemReallocShort(void* block, WORD size);

// Makes the allocation after the next `countdown` ones fail (negative: never).
// Lets tests reach the out-of-memory paths.
void MemInjectFailure(int countdown);

struct HeapObject {
    static void* operator new(size_t size) noexcept;
    static void operator delete(void* block) noexcept;
};
