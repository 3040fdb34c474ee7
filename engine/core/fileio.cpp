// The file layer over the platform's Windows-style file functions.
#include "core/fileio.h"
#include "platform/mapping.h"

#include <unistd.h>

#include <cstring>

#include "core/heap.h"

// ---- error mapping -----------------------------------------------------------

ErrorCode os_error_map(uint32_t code) {
    // Several Windows codes fold into one engine status: 2 (no such file) and 3 (no such path)
    // both give ERR_IO_PATH_NOT_FOUND. A code without a case gives plain ERR_IO, which file_write
    // in turn reports as a full disk.
    switch (code) {
    case 0: return 0;
    case 2: case 3: case 15: case 53: case 161: case 267: case 1203: return ERR_IO_PATH_NOT_FOUND;
    case 4: return ERR_IO_TOO_MANY_FILES;
    case 5: case 32: case 80: case 183: return ERR_IO_ACCESS;
    case 6: case 114: case 130: return ERR_IO_BAD_HANDLE;
    case 16: case 145: return ERR_IO_DIRECTORY;
    case 18: case 113: return ERR_IO_NO_MORE_FILES;
    case 25: case 131: case 132: return ERR_IO_SEEK;
    case 33: case 167: return ERR_IO_LOCKED;
    case 38: return ERR_IO_END_OF_FILE;
    case 39: case 112: return ERR_IO_DISK_FULL;
    case 82: return ERR_IO_CANNOT_MAKE;
    case 110: return ERR_IO_OPEN;
    case 111: case 206: return ERR_IO_PATH_TOO_LONG;
    default: return ERR_IO;
    }
}

namespace {

// The system keeps one last-error value per thread, so this must run before another call can
// overwrite it.
ErrorCode last_error() { return os_error_map(GetLastError()); }

// ---- fault injection ---------------------------------------------------------

struct Fault {
    // One slot per operation. The count starts from zero each time file_fault_set arms the slot.
    bool armed = false;
    uint32_t nth = 0;
    uint32_t count = 0;
    ErrorCode status = 0;
    bool exitProcess = false;
};
bool g_faultsOn = false;
Fault g_faults[4];

// Returns the status to fail with (0 = go on) for this call of the operation.
ErrorCode fault_check(FileFaultOp op) {
    if (!g_faultsOn) return 0;
    Fault& f = g_faults[op];
    // The match is exact, so an armed fault fires once: with nth = 3, calls one and two pass, the
    // third fails and the fourth passes again.
    if (!f.armed || ++f.count != f.nth) return 0;
    // _exit skips atexit handlers and stdio flushing, so the process stops much as it would in a
    // crash.
    if (f.exitProcess) _exit(86);
    return f.status;
}

SleepHook g_sleepHook = nullptr;

bool valid_path(const char* path) { return path && *path; }

bool is_separator(char c) { return c == '\\' || c == '/'; }

} // namespace

void file_fault_set(FileFaultOp op, uint32_t nth, ErrorCode status, bool exitProcess) {
    // Replaces the whole slot, so arming an operation again restarts its count; faults armed for
    // other operations stay.
    g_faults[op] = Fault{true, nth, 0, status, exitProcess};
    g_faultsOn = true;
}

void file_fault_clear() {
    for (auto& f : g_faults) f = Fault{};
    g_faultsOn = false;
}

void engine_set_sleep_hook(SleepHook hook) { g_sleepHook = hook; }

void engine_sleep(uint32_t ms) {
    // An installed hook replaces the real wait, including the waits between file_lock's retries.
    // Setting a null hook brings Sleep back.
    if (g_sleepHook) g_sleepHook(ms);
    else Sleep(ms);
}

void sleep_ms(uint16_t ms) { engine_sleep(ms); }

// ---- files -------------------------------------------------------------------

ErrorCode file_open(const char* path, uint32_t flags, FileHandle* out, uint8_t openForm) {
    if (!out) return ERR_IO_BAD_HANDLE;
    *out = FileHandle{};
    if (!valid_path(path)) return ERR_IO_PATH_NOT_FOUND;
    size_t len = std::strlen(path);
    if (len > PATH_MAX_CHARS) return ERR_IO_PATH_TOO_LONG;
    // Either openForm 0 or FILE_CREATE selects the creating dispositions below. Creation needs
    // write access, so combining it with FILE_READ_ONLY is refused before the file system is
    // touched.
    bool createForm = openForm == 0 || (flags & FILE_CREATE);
    if (createForm && (flags & FILE_READ_ONLY)) return ERR_IO_ACCESS;

    DWORD access = (flags & FILE_READ_ONLY) ? GENERIC_READ : (GENERIC_READ | GENERIC_WRITE);
    DWORD share;
    // The first match wins: a read-only open shares reading and writing even when FILE_DENY_ALL is
    // also set.
    if (flags & FILE_READ_ONLY) share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    else if (flags & FILE_SHARE_ALL) share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    else if (flags & FILE_SHARE_READ_ONLY) share = FILE_SHARE_READ;
    else if (flags & FILE_DENY_ALL) share = 0;
    else share = FILE_SHARE_READ | FILE_SHARE_WRITE;

    DWORD disposition;
    // The open form needs an existing file. The create form makes a missing one, and for an
    // existing one it fails (FILE_CREATE_NEW), empties it (FILE_TRUNCATE) or opens it as it is.
    if (!createForm) disposition = (flags & FILE_TRUNCATE) ? TRUNCATE_EXISTING : OPEN_EXISTING;
    else if (flags & FILE_CREATE_NEW) disposition = CREATE_NEW;
    else if (flags & FILE_TRUNCATE) disposition = CREATE_ALWAYS;
    else disposition = OPEN_ALWAYS;

    // The path is copied before the file is opened, so running out of memory leaves no open handle
    // and no newly created file behind. The handle owns the copy until file_close frees it.
    auto* copy = static_cast<char*>(mem_alloc(len + 1));
    if (!copy) return ERR_IO;
    std::memcpy(copy, path, len + 1);
    HANDLE h = CreateFileA(path, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // The error is fetched before mem_free, which might itself change the thread's last error.
        ErrorCode e = last_error();
        mem_free(copy);
        return e;
    }
    out->os = h;
    out->path = copy;
    out->pathLength = uint32_t(len + 1);
    return 0;
}

ErrorCode file_create_truncate(const char* path, uint32_t flags, FileHandle* out) {
    return file_open(path, flags | FILE_CREATE | FILE_TRUNCATE, out, 0);
}

// Both null and INVALID_HANDLE_VALUE count as closed, so a FileHandle inside a zero-filled record
// is already a valid closed handle.
bool file_is_open(const FileHandle* fh) { return fh && fh->os != INVALID_HANDLE_VALUE && fh->os; }

ErrorCode file_close(FileHandle* fh) {
    // Closing a closed or null handle succeeds, so cleanup code need not test first.
    if (!file_is_open(fh)) return 0;
    mem_free(fh->path);
    fh->pathLength = 0;
    // Pointers handed out by file_view die here; callers must not keep them past the close.
    if (fh->view) UnmapViewOfFile(fh->view);
    fh->view = nullptr;
    fh->viewLength = 0;
    fh->viewRefused = false;
    if (!CloseHandle(fh->os)) return last_error();
    fh->os = INVALID_HANDLE_VALUE;
    return 0;
}

ErrorCode file_seek(FileHandle* fh, int32_t offset, int16_t origin, uint32_t* position) {
    if (!file_is_open(fh)) return ERR_IO_BAD_HANDLE;
    DWORD method = origin == 1 ? FILE_CURRENT : origin == 2 ? FILE_END : FILE_BEGIN;
    if (origin < 0 || origin > 2) return ERR_IO_SEEK;
    // Offsets from the beginning are unsigned positions; from the current
    // position or the end they may move backwards.
    LONG high = (origin == 0) ? 0 : (offset < 0 ? -1 : 0);
    // With a high part given, the low 32 bits are taken as unsigned. From the beginning,
    // int32_t(0x80000000) therefore means 2 GB and not a negative offset; from the current
    // position or the end, high = -1 extends the sign.
    DWORD pos = SetFilePointer(fh->os, LONG(offset), &high, method);
    // 0xFFFFFFFF is also a possible low half of a real position, so the last error decides whether
    // the call failed.
    if (pos == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS) return last_error();
    // A position of 4 GB or more is refused, though the file pointer has already moved there.
    if (high != 0) return ERR_IO_SEEK;
    if (position) *position = pos;
    return 0;
}

ErrorCode file_read(FileHandle* fh, int32_t offset, uint16_t length, void* buffer, uint16_t* read) {
    if (read) *read = 0;
    if (!file_is_open(fh)) return ERR_IO_BAD_HANDLE;
    if (length && !buffer) return ERR_BAD_ARGUMENT;
    // Offset -1 reads on from the current position. Any other value is a position from the
    // beginning, with negative ones standing for offsets above 2 GB.
    if (offset != -1) {
        if (ErrorCode e = file_seek(fh, offset, 0, nullptr)) return e;
    }
    // The check comes after the seek, so an injected failure leaves the file pointer at the
    // requested offset.
    if (ErrorCode e = fault_check(FAULT_READ)) return e;
    DWORD got = 0;
    if (!ReadFile(fh->os, buffer, length, &got, nullptr)) {
        if (read) *read = uint16_t(got);
        return last_error();
    }
    if (read) *read = uint16_t(got);
    // A short read is an error here, but the bytes that did arrive are in the buffer and counted
    // in *read.
    return got < length ? ERR_IO_END_OF_FILE : 0;
}

ErrorCode file_write(FileHandle* fh, int16_t origin, uint32_t offset, uint16_t length,
                     const void* buffer, uint16_t* written) {
    if (written) *written = 0;
    if (!file_is_open(fh)) return ERR_IO_BAD_HANDLE;
    if (length && !buffer) return ERR_BAD_ARGUMENT;
    // Origin 1 with offset 0 means "go on from here" and skips the seek; sequential writers such
    // as blob_sink use this form.
    if (!(origin == 1 && offset == 0)) {
        if (ErrorCode e = file_seek(fh, int32_t(offset), origin, nullptr)) return e;
    }
    if (ErrorCode e = fault_check(FAULT_WRITE)) return e;
    DWORD put = 0;
    if (!WriteFile(fh->os, buffer, length, &put, nullptr)) {
        if (written) *written = uint16_t(put);
        ErrorCode e = last_error();
        // A failure without a mapping of its own is reported as a full disk, the same status a
        // short write gets.
        return e == ERR_IO ? ERR_IO_DISK_FULL : e;
    }
    if (written) *written = uint16_t(put);
    return put < length ? ERR_IO_DISK_FULL : 0;
}

ErrorCode file_size(FileHandle* fh, uint32_t* size) {
    if (!file_is_open(fh)) return ERR_IO_BAD_HANDLE;
    DWORD high = 0;
    DWORD low = GetFileSize(fh->os, &high);
    // As in file_seek, 0xFFFFFFFF can be a real low half, so the last error tells a failure from a
    // size.
    if (low == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) return last_error();
    if (high) return ERR_IO_SEEK; // beyond what a 32-bit offset can name
    if (size) *size = low;
    return 0;
}

const uint8_t* file_view(FileHandle* fh, uint32_t length) {
    // The first successful view fixes the mapped length until the file is closed. A longer request
    // gets null, and the caller has to read the bytes another way.
    if (fh->view) return length <= fh->viewLength ? fh->view : nullptr;
    if (fh->viewRefused || !file_is_open(fh)) return nullptr;
    uint32_t size = 0;
    if (file_size(fh, &size) || size < length) return nullptr; // not yet
    HANDLE m = CreateFileMappingA(fh->os, nullptr, PAGE_READONLY, 0, length, nullptr);
    void* v = m ? MapViewOfFile(m, FILE_MAP_READ, 0, 0, length) : nullptr;
    if (m) CloseHandle(m); // the view keeps the mapping
    if (!v) {
        // A refused mapping is remembered, so later calls return at once; file_close clears the
        // mark. A file that is still too short sets no mark and can be mapped once it has grown.
        fh->viewRefused = true;
        return nullptr;
    }
    fh->view = static_cast<const uint8_t*>(v);
    fh->viewLength = length;
    return fh->view;
}

ErrorCode file_truncate(FileHandle* fh, uint32_t length) {
    uint32_t size = 0;
    if (ErrorCode e = file_size(fh, &size)) return e;
    // This can shrink a file but not extend it; an equal length is allowed.
    if (length > size) return ERR_IO_TRUNCATE;
    if (ErrorCode e = fault_check(FAULT_TRUNCATE)) return e;
    // SetEndOfFile cuts at the file pointer, hence the seek. The pointer stays at the new end
    // afterwards.
    if (ErrorCode e = file_seek(fh, int32_t(length), 0, nullptr)) return e;
    if (!SetEndOfFile(fh->os)) return ERR_IO_TRUNCATE;
    return 0;
}

ErrorCode file_flush(FileHandle* fh) {
    if (!file_is_open(fh)) return ERR_IO_BAD_HANDLE;
    if (ErrorCode e = fault_check(FAULT_FLUSH)) return e;
    if (!FlushFileBuffers(fh->os)) return last_error();
    return 0;
}

ErrorCode file_delete(const char* path) {
    if (!valid_path(path)) return ERR_IO_PATH_NOT_FOUND;
    return DeleteFileA(path) ? 0 : last_error();
}

ErrorCode dir_create(const char* path) {
    if (!valid_path(path)) return ERR_IO_PATH_NOT_FOUND;
    return CreateDirectoryA(path, nullptr) ? 0 : last_error();
}

ErrorCode file_attributes(const char* path, uint8_t* attributes) {
    if (!valid_path(path)) return ERR_IO_PATH_NOT_FOUND;
    DWORD a = GetFileAttributesA(path);
    if (a == INVALID_FILE_ATTRIBUTES) return last_error();
    // Keeps the low eight attribute bits, which include the directory bit (0x10) that
    // path_is_directory tests.
    if (attributes) *attributes = uint8_t(a);
    return 0;
}

ErrorCode file_move(const char* from, const char* to) {
    if (!valid_path(from) || !valid_path(to)) return ERR_IO_PATH_NOT_FOUND;
    // Clears any older error, so a code of 0 after a failed move means that the move itself set
    // none. That case also falls through to the copy.
    SetLastError(0);
    if (MoveFileA(from, to)) return 0;
    DWORD code = GetLastError();
    if (code != 0 && code != ERROR_NOT_SAME_DEVICE && code != ERROR_NO_MORE_FILES)
        return os_error_map(code);
    // Across devices: copy, then remove the source.
    if (!CopyFileA(from, to, TRUE)) return ERR_IO_COPY;
    // When the source can't be removed, the finished copy stays, so the file then exists under
    // both names.
    if (!DeleteFileA(from)) return last_error();
    return 0;
}

ErrorCode file_copy(const char* from, const char* to) {
    if (!valid_path(from) || !valid_path(to)) return ERR_IO_OPEN;
    // FALSE lets the copy replace an existing target, unlike the copy in file_move, which fails if
    // the target exists.
    if (CopyFileA(from, to, FALSE)) return 0;
    ErrorCode e = last_error();
    return e == ERR_IO_PATH_NOT_FOUND ? ERR_IO_OPEN : e;
}

ErrorCode file_copy_range(FileHandle* source, uint32_t sourceOffset, uint32_t count,
                          FileHandle* target, uint32_t targetOffset, uint32_t* copied) {
    if (copied) *copied = 0;
    if (!file_is_open(source) || !file_is_open(target)) return ERR_IO_BAD_HANDLE;
    uint32_t size = count < 32768 ? count : 32768;
    void* buf = nullptr;
    // When memory is short the buffer is halved, from 32768 down to 256 bytes, before giving up. A
    // count of 0 skips the allocation and the loop and succeeds.
    while (size && !(buf = mem_alloc(size))) {
        if (size <= 256) return ERR_MEMORY;
        size /= 2;
        if (size < 256) size = 256;
    }
    if (!buf && count) return ERR_MEMORY;
    ErrorCode status = 0;
    uint32_t done = 0;
    while (done < count) {
        uint16_t chunk = uint16_t((count - done) < size ? (count - done) : size);
        // Both positions are set anew for each chunk, so source and target may be the same handle.
        if (file_seek(source, int32_t(sourceOffset + done), 0, nullptr) ||
            file_seek(target, int32_t(targetOffset + done), 0, nullptr)) {
            status = ERR_IO_SEEK;
            break;
        }
        uint16_t got = 0, put = 0;
        if (file_read(source, -1, chunk, buf, &got) != 0 || got != chunk) {
            status = ERR_IO_COPY;
            break;
        }
        ErrorCode w = file_write(target, 1, 0, chunk, buf, &put);
        // Bytes are counted before the status is looked at, so *copied includes the part of a
        // chunk that fitted before the disk filled up.
        done += put;
        if (w) {
            status = w == ERR_IO_DISK_FULL ? ERR_IO_DISK_FULL : ERR_IO_COPY;
            break;
        }
    }
    mem_free(buf);
    if (copied) *copied = done;
    return status;
}

ErrorCode file_lock(FileHandle* fh, uint16_t seconds) {
    if (!file_is_open(fh)) return ERR_IO_BAD_HANDLE;
    uint32_t remaining = seconds * 1000u; // a wait of over 65 seconds must not wrap
    uint32_t delay = 0;
    for (;;) {
        // The lock covers one byte at offset 0. Cooperating processes exclude each other by all
        // locking that same byte.
        if (LockFile(fh->os, 0, 0, 1, 0)) return 0;
        // Only a conflict with another lock is worth waiting for; other errors end the call at
        // once.
        if (GetLastError() != ERROR_LOCK_VIOLATION) return last_error();
        // A delay fixed per thread keeps competing threads from retrying in step.
        if (delay == 0) delay = (GetCurrentThreadId() * 3u) % 97u + 10u;
        engine_sleep(delay);
        // Subtracts without going below zero, as the values are unsigned. The delay lies between
        // 10 and 106 ms: thread id 8 gives 24 % 97 + 10 = 34 ms.
        remaining = remaining > delay ? remaining - delay : 0;
        if (remaining == 0) return ERR_IO_LOCKED;
    }
}

ErrorCode file_unlock(FileHandle* fh) {
    if (!file_is_open(fh)) return ERR_IO_BAD_HANDLE;
    return UnlockFile(fh->os, 0, 0, 1, 0) ? 0 : last_error();
}

// ---- paths ---------------------------------------------------------------------

namespace {

// Position just after the last separator ('\', '/' or ':'), or 0.
size_t name_start(const char* path, size_t len) {
    // Scans from the end, so the returned index is where the last component starts; a path ending
    // in a separator gives len, an empty name.
    for (size_t i = len; i > 0; --i)
        if (is_separator(path[i - 1]) || path[i - 1] == ':') return i;
    return 0;
}

} // namespace

ErrorCode path_is_directory(char* out, const char* path, uint32_t* isDirectory) {
    if (!out || !path) return ERR_IO_BAD_PATH;
    size_t len = std::strlen(path);
    if (len > PATH_MAX_CHARS) return ERR_IO_PATH_TOO_LONG;
    // The path is copied before the attributes are read, so out is filled even when the lookup
    // fails. memmove allows out and path to overlap.
    std::memmove(out, path, len + 1);
    uint8_t attributes = 0;
    if (ErrorCode e = file_attributes(out, &attributes)) return e;
    if (isDirectory) *isDirectory = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
    return 0;
}

ErrorCode path_split(const char* path, char* directory, char* name) {
    if (!path || !*path) return ERR_IO_BAD_PATH;
    size_t len = std::strlen(path);
    if (len > PATH_MAX_CHARS) return ERR_IO_PATH_TOO_LONG;
    size_t dirLen, nameAt;
    if (path[len - 1] == ':') {
        // "C:" names a drive: the last two characters are the name.
        nameAt = len >= 2 ? len - 2 : 0;
        dirLen = nameAt;
    } else {
        // The separator belongs to neither part: for "a\b.dat" the name starts at 2 and the
        // directory is 1 character long, giving "b.dat" and "a".
        nameAt = name_start(path, len);
        dirLen = nameAt ? nameAt - 1 : 0;
    }
    // The name is moved out first, so directory may be the same buffer as path; its terminator
    // would otherwise overwrite the separator before the name was read.
    if (name) std::memmove(name, path + nameAt, len - nameAt + 1);
    if (directory) {
        std::memmove(directory, path, dirLen);
        directory[dirLen] = 0;
    }
    return 0;
}

ErrorCode path_append(char* start, const char* component, char** end) {
    if (!start || !component || !end || !*end) return ERR_IO_BAD_PATH;
    // *end must point at the terminator of the string that begins at start. It moves forward on
    // success, so calls can be chained without measuring the string again.
    size_t used = size_t(*end - start);
    size_t add = std::strlen(component);
    bool sep = used > 0 && !is_separator(start[used - 1]);
    // The limit leaves out the terminator, so the buffer needs PATH_MAX_CHARS + 1 bytes. On
    // failure nothing has been written.
    if (used + (sep ? 1 : 0) + add > PATH_MAX_CHARS) return ERR_IO_PATH_TOO_LONG;
    char* p = *end;
    if (sep) *p++ = '\\';
    std::memcpy(p, component, add);
    p += add;
    *p = 0;
    *end = p;
    return 0;
}

ErrorCode path_join(const char* a, const char* b, const char* c, const char* name, char* out) {
    if (!out) return ERR_IO_BAD_PATH;
    // Joining in a local buffer lets out be one of the input parts, and leaves it unchanged when
    // the result is too long.
    char buf[PATH_BUFFER];
    buf[0] = 0;
    char* end = buf;
    for (const char* part : {a, b, c, name}) {
        if (!part || !*part) continue;
        if (ErrorCode e = path_append(buf, part, &end)) return e;
    }
    std::memcpy(out, buf, size_t(end - buf) + 1);
    return 0;
}

ErrorCode path_build(const char* base, const char* relative, char* out) {
    if (!relative || !out) return ERR_IO_BAD_PATH;
    char name[PATH_BUFFER];
    size_t len = std::strlen(relative);
    if (len > PATH_MAX_CHARS) return ERR_IO_PATH_TOO_LONG;
    // The loop runs to len inclusive, so the terminator is copied too.
    for (size_t i = 0; i <= len; ++i) name[i] = (relative[i] == '/' || relative[i] == ':') ? '\\' : relative[i];
    const char* n = name;
    // One leading separator is dropped, as path_append supplies its own: base "C:\db" with "/x/y"
    // gives "C:\db\x\y".
    if (*n == '\\') ++n;
    return path_join(base, nullptr, nullptr, n, out);
}

ErrorCode path_file_name(const char* path, char* name) {
    if (!path || !name) return ERR_IO_BAD_PATH;
    size_t len = std::strlen(path);
    if (len > PATH_MAX_CHARS) return ERR_IO_PATH_TOO_LONG;
    size_t at = name_start(path, len);
    std::memmove(name, path + at, len - at + 1);
    return 0;
}

// ---- temporary names, time, randomness --------------------------------------

ErrorCode temp_name_make(uint32_t* counter, char* name, const char* extension, char first, uint32_t mode) {
    if (!counter || !name) return ERR_BAD_ARGUMENT;
    static const char kHex[] = "0123456789abcdef";
    static const char kBase32[] = "0123456789abcdefghijklmnopqrstuv";
    uint32_t t = 0;
    time_now(&t, nullptr);
    uint32_t high = t >> 24;
    // The counter holds seconds * 32: the low five bits number the names within a second, and the
    // top five bits of the time fall off, which is why high was saved first.
    t *= 32;
    // The counter follows the clock but does not fall back to it, so names made faster than the
    // clock ticks still differ.
    if (*counter < t) *counter = t;
    uint32_t v = *counter;
    name[8] = '.';
    name[9] = name[10] = name[11] = '0';
    if (extension)
        for (int i = 0; i < 3 && extension[i]; ++i) name[9 + i] = extension[i];
    // Without mode 1 each name uses up a whole second of the counter: at 0x65a1b2c3 seconds the
    // first name is "65a1b2c3" and the next, in the same second, "65a1b2c4".
    uint32_t increment = 32;
    if (mode == 1) {
        // Mode 1 replaces the last extension character with a base-32 digit, giving 32 names
        // before the hex part moves on.
        name[11] = kBase32[v & 31];
        increment = 1;
    }
    v >>= 5;
    for (int i = 7; i >= 2; --i, v >>= 4) name[i] = kHex[v & 15];
    name[1] = kHex[high & 15];
    name[0] = kHex[(high >> 4) & 15];
    if (first) name[0] = char(first & 0x7F);
    // The result is 8 + 1 + 3 characters and a terminator, so name needs 13 bytes.
    name[12] = 0;
    *counter += increment;
    return 0;
}

ErrorCode time_now(uint32_t* seconds, SYSTEMTIME* date) {
    SYSTEMTIME st;
    GetLocalTime(&st);
    if (date) *date = st;
    if (seconds) {
        // Days from 1970-01-01 to the local date (civil calendar), then seconds;
        // local time without zone correction, saturating at the u32 limit.
        int y = st.wYear, m = st.wMonth, d = st.wDay;
        // Years are counted from March, which puts the leap day at the end. For 2000-03-01, era is
        // 5 and doe is 0, so days = 5 * 146097 - 719468 = 11017.
        y -= m <= 2;
        int era = (y >= 0 ? y : y - 399) / 400;
        unsigned yoe = unsigned(y - era * 400);
        unsigned doy = unsigned((153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1);
        unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        int64_t days = int64_t(era) * 146097 + int64_t(doe) - 719468;
        int64_t secs = days * 86400 + st.wHour * 3600 + st.wMinute * 60 + st.wSecond;
        *seconds = secs < 0 ? 0 : secs > 0xFFFFFFFFll ? 0xFFFFFFFFu : uint32_t(secs);
    }
    return 0;
}

namespace {
constexpr int64_t kModulus = 2147483647;  // 2^31 - 1
constexpr int64_t kSeedSpan = 2147483646; // 2^31 - 2
} // namespace

void random_seed(RandomState* r, uint32_t seed) {
    if (!r) return;
    int64_t s = seed;
    while (s < 1) s += kSeedSpan;
    while (s > kSeedSpan) s -= kSeedSpan;
    // The state must stay within 1 to 2^31 - 2, because 0 would repeat for ever. A seed of 0
    // becomes 2147483646.
    r->state = uint32_t(s);
}

int32_t random_next(RandomState* r) {
    if (!r) return 0;
    if (r->state < 1 || r->state > kSeedSpan) random_seed(r, r->state);
    // The product is formed in 64 bits, since it exceeds 32 bits for most states. Seed 1 yields
    // 48271 first.
    r->state = uint32_t((uint64_t(r->state) * 48271u) % uint64_t(kModulus));
    return int32_t(r->state);
}

uint32_t random_range(RandomState* r, uint32_t low, uint32_t high) {
    if (high <= low) return low;
    uint32_t span = high - low;
    // Both ends are included. Wide spans draw under a mask and retry values that are too big,
    // because a plain remainder would favour low results noticeably; span 1500000 uses mask
    // 2097151.
    if (uint64_t(span) + 1 >= (1u << 20)) {
        uint32_t mask = 1;
        while (mask < span) mask = (mask << 1) | 1;
        for (;;) {
            uint32_t v = uint32_t(random_next(r)) & mask;
            if (v <= span) return low + v;
        }
    }
    // For narrow spans the bias of the remainder is tiny: 10 to 15 gives 10 + r % 6.
    return low + uint32_t(random_next(r)) % (span + 1);
}

void random_seed_from_clock(RandomState* r) {
    uint32_t t = 0;
    time_now(&t, nullptr);
    random_seed(r, t % 0x7FFFFFFEu + 1);
}

ErrorCode string_replace(const char* text, char** buffer) {
    if (!buffer) return ERR_BAD_ARGUMENT;
    if (!text) text = "";
    size_t need = std::strlen(text) + 1;
    // A buffer that is already large enough is reused and does not shrink. A null text is stored
    // as an empty string.
    if (mem_size(*buffer) < need || !*buffer) {
        void* grown = mem_realloc(*buffer, need);
        if (!grown) return ERR_MEMORY;
        *buffer = static_cast<char*>(grown);
    }
    std::memcpy(*buffer, text, need);
    return 0;
}
