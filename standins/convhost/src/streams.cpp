/*
 * Keeps open streams in a process-wide table and moves whole files between disk and memory. A file
 * is read completely when opened and its handle closed at once; later reads and writes touch the
 * bytes in memory until save_file writes them out.
 */
#include "convhost/streams.h"

#include <memory>

#include "platform/kernel.h"

namespace convhost {
namespace {

// Handle n is slot n - 1; 0 is never a handle.
std::vector<std::unique_ptr<Stream>> g_streams;

// The lowest free slot is reused, so a handle kept after its close may later name a different
// stream.
CvtHandle add(std::unique_ptr<Stream> s) {
    for (size_t i = 0; i < g_streams.size(); ++i) {
        if (!g_streams[i]) {
            g_streams[i] = std::move(s);
            return CvtHandle(i + 1);
        }
    }
    g_streams.push_back(std::move(s));
    return CvtHandle(g_streams.size());
}

} // namespace

// The pointer stays valid while other streams are opened, because the table holds pointers and not
// the streams themselves; closing this stream ends it.
Stream* find_stream(CvtHandle handle) {
    if (handle == 0 || handle > g_streams.size()) return nullptr;
    return g_streams[handle - 1].get();
}

CvtStatus open_file(const std::string& path, CvtHandle* handle, uint32_t base) {
    *handle = 0;
    HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return kFileError;
    auto s = std::make_unique<Stream>();
    s->base = base;
    s->writable = false;
    CvtStatus st = CVT_OK;
    if (SetFilePointer(f, LONG(base), nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) {
        st = kFileError;
    } else {
        uint8_t buf[65536];
        for (;;) {
            DWORD got = 0;
            if (!ReadFile(f, buf, sizeof buf, &got, nullptr)) {
                st = kFileError;
                break;
            }
            // A successful read of 0 bytes is the end of the file.
            if (got == 0) break;
            s->data.insert(s->data.end(), buf, buf + got);
        }
    }
    CloseHandle(f);
    // Registered only after a complete read, so a failed open leaves no stream behind and a handle
    // of 0.
    if (st == CVT_OK) *handle = add(std::move(s));
    return st;
}

CvtHandle open_bytes(std::vector<uint8_t> bytes) {
    auto s = std::make_unique<Stream>();
    s->data = std::move(bytes);
    s->writable = false;
    return add(std::move(s));
}

CvtHandle open_empty() {
    return add(std::make_unique<Stream>());
}

CvtStatus save_file(CvtHandle handle, const std::string& path) {
    Stream* s = find_stream(handle);
    if (!s) return kBadHandle;
    HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return kFileError;
    DWORD written = 0;
    // An empty stream skips the write; creating the file already made it empty.
    bool ok = s->data.empty() ||
              (WriteFile(f, s->data.data(), DWORD(s->data.size()), &written, nullptr) &&
               written == s->data.size());
    // CloseHandle comes first so that it runs even after a failed write.
    ok = CloseHandle(f) && ok;
    return ok ? CVT_OK : kFileError;
}

void close_stream(CvtHandle handle) {
    if (find_stream(handle)) g_streams[handle - 1].reset();
}

size_t open_stream_count() {
    size_t n = 0;
    for (auto& s : g_streams)
        n += s ? 1 : 0;
    return n;
}

} // namespace convhost
