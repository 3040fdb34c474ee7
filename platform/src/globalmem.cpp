// Global memory handles. A handle is the address of its data; a small header in
// front of the data records the size and the lock count and marks the block as
// ours, so a foreign pointer is refused rather than freed.
#include <cstdlib>
#include <cstring>

#include "internal.h"

namespace {

// Places each block in one C heap allocation, with the Header first and the handle pointing just
// past it. Calls that take a handle step back to the header through header_of, which checks the
// mark before size or lock count is used. Locking never moves or pins anything: GlobalLock returns
// the handle itself, and neither GlobalReAlloc nor GlobalFree looks at the count.
constexpr uint64_t kMagic = 0x4C424F4C47434F4Full;

// The alignment pads the 24 bytes of fields to 32 on a 64-bit build, so the data behind the header
// stays 16-byte aligned.
struct alignas(16) Header {
    uint64_t magic;
    size_t size;
    uint32_t locks;
    uint32_t flags;
};

Header* header_of(HGLOBAL h) {
    if (!h) return nullptr;
    auto* hd = reinterpret_cast<Header*>(static_cast<char*>(h) - sizeof(Header));
    return hd->magic == kMagic ? hd : nullptr;
}

} // namespace

extern "C" HGLOBAL WINAPI GlobalAlloc(UINT flags, size_t bytes) {
    if (bytes > (size_t(1) << 40)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto* hd = static_cast<Header*>((flags & GMEM_ZEROINIT) ? std::calloc(1, sizeof(Header) + bytes)
                                                            : std::malloc(sizeof(Header) + bytes));
    if (!hd) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    hd->magic = kMagic;
    hd->size = bytes;
    hd->locks = 0;
    hd->flags = flags;
    return hd + 1;
}

extern "C" HGLOBAL WINAPI GlobalReAlloc(HGLOBAL h, size_t bytes, UINT flags) {
    Header* hd = header_of(h);
    if (!hd) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    size_t old = hd->size;
    // The header moves with the data, keeping its mark, lock count and flags. The block may change
    // address, so callers must use the returned handle; on failure the old one remains valid.
    auto* nh = static_cast<Header*>(std::realloc(hd, sizeof(Header) + bytes));
    if (!nh) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // Growing from 100 to 150 bytes clears bytes 100 to 149 and leaves the old contents alone.
    if ((flags & GMEM_ZEROINIT) && bytes > old) std::memset(reinterpret_cast<char*>(nh + 1) + old, 0, bytes - old);
    nh->size = bytes;
    return nh + 1;
}

extern "C" LPVOID WINAPI GlobalLock(HGLOBAL h) {
    Header* hd = header_of(h);
    if (!hd) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    ++hd->locks;
    return h;
}

extern "C" BOOL WINAPI GlobalUnlock(HGLOBAL h) {
    Header* hd = header_of(h);
    if (!hd) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (hd->locks) --hd->locks;
    // FALSE can mean "now unlocked" as well as failure, so the last error is cleared to tell them
    // apart.
    SetLastError(ERROR_SUCCESS);
    return hd->locks != 0;
}

extern "C" size_t WINAPI GlobalSize(HGLOBAL h) {
    Header* hd = header_of(h);
    return hd ? hd->size : 0;
}

extern "C" HGLOBAL WINAPI GlobalFree(HGLOBAL h) {
    if (!h) return nullptr;
    Header* hd = header_of(h);
    if (!hd) {
        SetLastError(ERROR_INVALID_HANDLE);
        return h;
    }
    hd->magic = 0;
    std::free(hd);
    return nullptr;
}
