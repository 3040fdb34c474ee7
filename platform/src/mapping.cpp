// File mappings over mmap.
//
// A mapping keeps a descriptor of its own on the handle's file: a new open of
// the same file (not a duplicate, which would keep the handle's locks alive),
// so it outlives the handle like a Windows section does. MAP_SHARED views of it
// share the page cache with every read and write of the file, in this process
// and in others. The mapping object lives while its handle is open or any of
// its views is mapped.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>

#include "internal.h"
#include "platform/mapping.h"

namespace platform {
namespace {

constexpr uint64_t kGranularity = 65536;

struct MappingObject : KObject {
    int fd = -1;
    bool writable = false;
    bool handleOpen = true;
    uint64_t size = 0;
    int views = 0;
    MappingObject() : KObject(ObjKind::Mapping) {}
    ~MappingObject() override {
        if (fd >= 0) ::close(fd);
    }
};

struct View {
    MappingObject* mapping;
    size_t length;
};

std::mutex g_viewsLock;
std::map<uintptr_t, View> g_views; // by base address

// A new descriptor of the handle's file, or -1 with the last error set.
int open_file_of(HANDLE file, bool write) {
    DWORD access = 0;
    const int fd = file_descriptor(file, &access);
    if (fd < 0) return -1;
    if (write && !(access & GENERIC_WRITE)) {
        fail(ERROR_ACCESS_DENIED);
        return -1;
    }
    char path[48];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    const int own = ::open(path, (write ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY);
    if (own < 0) fail_errno(errno);
    return own;
}

} // namespace
} // namespace platform

using namespace platform;

extern "C" HANDLE WINAPI CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect,
                                            DWORD maxSizeHigh, DWORD maxSizeLow, LPCSTR name) {
    if (name) {
        fail(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    if (protect != PAGE_READONLY && protect != PAGE_READWRITE) {
        fail(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (file == INVALID_HANDLE_VALUE) { // mappings without a file
        fail(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    const bool write = protect == PAGE_READWRITE;
    int fd = open_file_of(file, write);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        fail_errno(err);
        return nullptr;
    }
    uint64_t size = (uint64_t(maxSizeHigh) << 32) | maxSizeLow;
    if (size == 0) size = uint64_t(st.st_size);
    // An empty mapping, or one past the end of a file it may not extend.
    if (size == 0 || (size > uint64_t(st.st_size) && !write)) {
        ::close(fd);
        fail(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (size > uint64_t(st.st_size) && ::ftruncate(fd, off_t(size)) != 0) {
        int err = errno;
        ::close(fd);
        fail_errno(err);
        return nullptr;
    }
    auto* m = new MappingObject;
    m->fd = fd;
    m->writable = write;
    m->size = size;
    SetLastError(ERROR_SUCCESS);
    return m;
}

extern "C" LPVOID WINAPI MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh,
                                       DWORD offsetLow, size_t bytes) {
    auto* m = static_cast<MappingObject*>(object_of(mapping, ObjKind::Mapping));
    if (!m) return nullptr;
    const bool write = access & FILE_MAP_WRITE;
    if (write && !m->writable) {
        fail(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    const uint64_t offset = (uint64_t(offsetHigh) << 32) | offsetLow;
    if (offset % kGranularity || offset >= m->size) {
        fail(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (bytes == 0) bytes = size_t(m->size - offset);
    if (bytes > m->size - offset) {
        fail(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    void* p = ::mmap(nullptr, bytes, PROT_READ | (write ? PROT_WRITE : 0), MAP_SHARED, m->fd,
                     off_t(offset));
    if (p == MAP_FAILED) {
        fail_errno(errno);
        return nullptr;
    }
    std::lock_guard<std::mutex> g(g_viewsLock);
    g_views[uintptr_t(p)] = View{m, bytes};
    ++m->views;
    SetLastError(ERROR_SUCCESS);
    return p;
}

extern "C" BOOL WINAPI UnmapViewOfFile(LPCVOID view) {
    MappingObject* gone = nullptr;
    {
        std::lock_guard<std::mutex> g(g_viewsLock);
        auto it = g_views.find(uintptr_t(view));
        if (it == g_views.end()) return fail(ERROR_INVALID_ADDRESS);
        ::munmap(const_cast<void*>(view), it->second.length);
        MappingObject* m = it->second.mapping;
        g_views.erase(it);
        if (--m->views == 0 && !m->handleOpen) gone = m;
    }
    delete gone;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

void platform::mapping_close(KObject* o) {
    auto* m = static_cast<MappingObject*>(o);
    {
        std::lock_guard<std::mutex> g(g_viewsLock);
        m->handleOpen = false;
        if (m->views) return;
    }
    delete m;
}

extern "C" BOOL WINAPI FlushViewOfFile(LPCVOID base, size_t bytes) {
    std::lock_guard<std::mutex> g(g_viewsLock);
    const uintptr_t at = uintptr_t(base);
    auto it = g_views.upper_bound(at);
    if (it == g_views.begin()) return fail(ERROR_INVALID_ADDRESS);
    --it;
    const uintptr_t start = it->first, end = start + it->second.length;
    if (at >= end) return fail(ERROR_INVALID_ADDRESS);
    if (bytes == 0 || bytes > end - at) bytes = size_t(end - at);
    const uintptr_t page = uintptr_t(::sysconf(_SC_PAGESIZE));
    const uintptr_t from = at & ~(page - 1);
    if (::msync(reinterpret_cast<void*>(from), at + bytes - from, MS_SYNC) != 0)
        return fail_errno(errno);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
