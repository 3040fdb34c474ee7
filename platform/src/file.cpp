// Files over POSIX with Windows open, share and lock semantics.
//
// Share modes between processes are kept as open-file-description (OFD) read
// locks on marker bytes far beyond any real file offset: every handle marks the
// access it has and the sharing it denies, and an open checks the others'
// markers before and after placing its own (so two racing opens can both be
// refused, but never both admitted). OFD locks belong to the handle, not the
// process, so two handles of one process conflict just as two processes do, and
// they vanish with the handle when a process dies.
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "internal.h"

namespace platform {
namespace {

// Implements Win32 file calls on Linux descriptors. CreateFileA translates the path, opens a
// descriptor, settles sharing through the marker locks and hands out a FileObject as the HANDLE.
// The read, write, seek, size and range-lock calls turn the handle back into that object through
// file_of and work from its stored position, access and lock list. Calls that take a path keep no
// state between them; host_path rewrites their names and missing_error tells a missing file from a
// missing directory. CloseHandle destroys file objects itself and passes mutexes, events and
// mappings to their own close routines.
constexpr off_t kMarkerBase = 0x7FFFFFFF00000000LL;
// Each value is an offset from kMarkerBase, so a marker is a single byte. LockFile refuses ranges
// that reach kMarkerBase, which keeps callers' locks off these bytes.
enum Marker : off_t { HasRead = 0, HasWrite = 1, DeniesRead = 2, DeniesWrite = 3 };

// State behind one file handle. Closing the descriptor in the destructor also drops the share
// markers and any range locks still held, because they belong to its open file description; no
// explicit unlocking is needed.
struct FileObject : KObject {
    int fd = -1;
    // The file pointer lives here rather than in the descriptor: reads and
    // writes are positioned (pread/pwrite) and moving the pointer costs no
    // system call, which matters to callers that seek before every read.
    off_t pos = 0;
    // Holds only the GENERIC_READ and GENERIC_WRITE bits. The descriptor may permit more than
    // this, so calls must test this field and not rely on the kernel to refuse.
    DWORD access = 0;
    std::vector<std::pair<uint64_t, uint64_t>> locks; // ranges locked through this handle
    FileObject() : KObject(ObjKind::File) {}
    ~FileObject() override {
        if (fd >= 0) ::close(fd);
    }
};

// Yields null for a handle of another kind, with the last error already set by object_of, so
// callers just return their failure value.
FileObject* file_of(HANDLE h) { return static_cast<FileObject*>(object_of(h, ObjKind::File)); }

// Tries to set or clear a lock without waiting; on failure errno tells why. Zeroing the struct
// matters, since OFD commands require l_pid to be 0. A len of 0 would mean "to the end of the file
// and beyond", so callers pass a real length.
bool ofd_lock(int fd, short type, off_t start, off_t len) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = len;
    return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// True when another handle holds any lock on the marker byte.
bool marker_taken(int fd, Marker m) {
    struct flock fl {};
    // Probes as a write lock because that conflicts with read locks, which is what markers are; a
    // read probe would not notice them.
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = kMarkerBase + m;
    fl.l_len = 1;
    // F_OFD_GETLK ignores locks held through the same open file description, so a handle does not
    // see its own markers. That lets share_conflict run again after place_markers. When nothing
    // conflicts, the kernel sets l_type to F_UNLCK.
    if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
    return fl.l_type != F_UNLCK;
}

// Tests both directions: what this open wants against what others deny, then what it denies
// against what others have. Example: handle A reads and shares only reading, so it holds HasRead
// and DeniesWrite. An open asking for GENERIC_WRITE finds DeniesWrite taken and is refused; one
// asking for GENERIC_READ that shares reading passes against A.
bool share_conflict(int fd, DWORD access, DWORD share) {
    if ((access & GENERIC_READ) && marker_taken(fd, DeniesRead)) return true;
    if ((access & GENERIC_WRITE) && marker_taken(fd, DeniesWrite)) return true;
    if (!(share & FILE_SHARE_READ) && marker_taken(fd, HasRead)) return true;
    if (!(share & FILE_SHARE_WRITE) && marker_taken(fd, HasWrite)) return true;
    return false;
}

// Markers are read locks so that many handles can hold the same byte at once; with write locks a
// second reader could not place HasRead. A failed placement does not undo the earlier ones: the
// caller closes the descriptor, which releases them.
bool place_markers(int fd, DWORD access, DWORD share) {
    bool ok = true;
    if (access & GENERIC_READ) ok &= ofd_lock(fd, F_RDLCK, kMarkerBase + HasRead, 1);
    if (access & GENERIC_WRITE) ok &= ofd_lock(fd, F_RDLCK, kMarkerBase + HasWrite, 1);
    if (!(share & FILE_SHARE_READ)) ok &= ofd_lock(fd, F_RDLCK, kMarkerBase + DeniesRead, 1);
    if (!(share & FILE_SHARE_WRITE)) ok &= ofd_lock(fd, F_RDLCK, kMarkerBase + DeniesWrite, 1);
    return ok;
}

// A name without a slash lies in the current directory, which counts as existing. For "/x" the
// slash is at 0 and the parent is "/", not the empty string that substr would give.
bool parent_exists(const std::string& p) {
    auto slash = p.find_last_of('/');
    if (slash == std::string::npos) return true;
    std::string dir = slash == 0 ? "/" : p.substr(0, slash);
    struct stat st {};
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// ENOENT means "file not found" when the directory exists, else "path not found".
DWORD missing_error(const std::string& p) {
    return parent_exists(p) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

} // namespace

// Drops a drive prefix and turns backslashes into slashes: "C:\data\x.db" becomes "/data/x.db",
// and "C:x" becomes the relative "x". Null gives an empty string. Letter case is kept.
std::string host_path(const char* path) {
    std::string out;
    if (!path) return out;
    const char* s = path;
    if (((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z')) && s[1] == ':') s += 2;
    out.reserve(std::strlen(s));
    for (; *s; ++s) out.push_back(*s == '\\' ? '/' : *s);
    return out;
}

} // namespace platform

using namespace platform;

extern "C" HANDLE WINAPI CreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES,
                                     DWORD disposition, DWORD, HANDLE) {
    if (!path || !*path) {
        SetLastError(path ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // Relies on the five dispositions being consecutive numbers from CREATE_NEW to
    // TRUNCATE_EXISTING.
    if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::string p = host_path(path);
    if (p.size() >= 4096) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return INVALID_HANDLE_VALUE;
    }
    struct stat st {};
    bool existed = ::stat(p.c_str(), &st) == 0;
    // Directories are refused here, before the open, so they report access denied whatever the
    // disposition.
    if (existed && S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    // O_CLOEXEC does more than tidy up: a descriptor inherited across exec would share the open
    // file description and keep this handle's markers and locks alive after CloseHandle.
    int oflags = O_CLOEXEC;
    // OPEN_EXISTING and TRUNCATE_EXISTING add no flag, so a missing file fails with ENOENT.
    // Truncation is deliberately not requested here; it happens after the sharing checks.
    switch (disposition) {
    case CREATE_NEW: oflags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS:
    case OPEN_ALWAYS: oflags |= O_CREAT; break;
    default: break;
    }
    if (disposition == TRUNCATE_EXISTING && !(access & GENERIC_WRITE)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // The descriptor is opened for reading and writing whenever the file allows
    // it, so that lock ranges work on every handle; the handle's own access is
    // enforced by ReadFile/WriteFile.
    int fd = ::open(p.c_str(), oflags | O_RDWR, 0666);
    // Falls back to a read-only descriptor only when permissions or a read-only file system caused
    // the failure and the caller did not ask to write.
    if (fd < 0 && (errno == EACCES || errno == EROFS) && !(access & GENERIC_WRITE))
        fd = ::open(p.c_str(), oflags | O_RDONLY, 0666);
    if (fd < 0) {
        // Saved at once, because missing_error calls stat, which can overwrite errno.
        int e = errno;
        SetLastError(e == ENOENT ? missing_error(p) : error_from_errno(e));
        return INVALID_HANDLE_VALUE;
    }
    // Reads leave the access time alone where the file's owner allows it
    // (nothing here reports access times): otherwise every block a database
    // reads from the file pays the kernel's access-time check.
    if (const int fl = ::fcntl(fd, F_GETFL); fl >= 0) (void)::fcntl(fd, F_SETFL, fl | O_NOATIME);
    bool created = !existed;
    DWORD acc = access & (GENERIC_READ | GENERIC_WRITE);
    // The order matters: look, mark, look again. Closing the descriptor in the refusal branch
    // releases whatever markers were placed, so a partial placement needs no undoing.
    if (share_conflict(fd, acc, share) || !place_markers(fd, acc, share) ||
        share_conflict(fd, acc, share)) {
        ::close(fd);
        if (created) ::unlink(p.c_str());
        SetLastError(ERROR_SHARING_VIOLATION);
        return INVALID_HANDLE_VALUE;
    }
    // Emptying the file must wait until sharing is granted; O_TRUNC in the open would wipe a file
    // whose other handles deny writing. A file that did not exist before is already empty.
    if ((disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING) && existed) {
        if (::ftruncate(fd, 0) != 0) {
            int e = errno;
            ::close(fd);
            fail_errno(e);
            return INVALID_HANDLE_VALUE;
        }
    }
    auto* f = new FileObject;
    f->fd = fd;
    f->access = acc;
    // ERROR_ALREADY_EXISTS accompanies a valid handle here: it tells the caller that CREATE_ALWAYS
    // or OPEN_ALWAYS found an existing file, and is not a failure.
    SetLastError((existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS))
                     ? ERROR_ALREADY_EXISTS
                     : ERROR_SUCCESS);
    return f;
}

// Repeats pread until n bytes have arrived or the file ends. Reaching the end is success with a
// smaller count: in a 100-byte file at position 90, a request for 50 gets 10 bytes, then 0, and
// returns TRUE with *read = 10 and the position at 100.
extern "C" BOOL WINAPI ReadFile(HANDLE h, LPVOID buf, DWORD n, LPDWORD read, LPOVERLAPPED) {
    if (read) *read = 0;
    FileObject* f = file_of(h);
    if (!f) return FALSE;
    if (!(f->access & GENERIC_READ)) return fail(ERROR_ACCESS_DENIED);
    if (n && !buf) return fail(ERROR_INVALID_PARAMETER);
    DWORD done = 0;
    while (done < n) {
        ssize_t r = ::pread(f->fd, static_cast<char*>(buf) + done, n - done, f->pos + done);
        if (r < 0) {
            if (errno == EINTR) continue;
            // Bytes that arrived before the error still count: the position moves past them and
            // the caller learns how many there were.
            f->pos += done;
            if (read) *read = done;
            return fail_errno(errno);
        }
        if (r == 0) break;
        done += DWORD(r);
    }
    f->pos += done;
    if (read) *read = done;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// Mirrors ReadFile with pwrite, looping over short writes. A zero-length write skips the loop and
// succeeds, even with a null buffer.
extern "C" BOOL WINAPI WriteFile(HANDLE h, LPCVOID buf, DWORD n, LPDWORD written, LPOVERLAPPED) {
    if (written) *written = 0;
    FileObject* f = file_of(h);
    if (!f) return FALSE;
    if (!(f->access & GENERIC_WRITE)) return fail(ERROR_ACCESS_DENIED);
    if (n && !buf) return fail(ERROR_INVALID_PARAMETER);
    DWORD done = 0;
    while (done < n) {
        ssize_t r = ::pwrite(f->fd, static_cast<const char*>(buf) + done, n - done, f->pos + done);
        if (r < 0) {
            if (errno == EINTR) continue;
            f->pos += done;
            if (written) *written = done;
            return fail_errno(errno);
        }
        // A write that makes no progress is reported as a full disk; retrying it could loop
        // forever.
        if (r == 0) {
            f->pos += done;
            if (written) *written = done;
            return fail(ERROR_DISK_FULL);
        }
        done += DWORD(r);
    }
    f->pos += done;
    if (written) *written = done;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// Only computes and stores a position; the descriptor's own offset is not touched. Positions past
// the end are accepted, and the file grows only on a later write or SetEndOfFile.
extern "C" DWORD WINAPI SetFilePointer(HANDLE h, LONG distance, LONG* distanceHigh, DWORD method) {
    FileObject* f = file_of(h);
    if (!f) return INVALID_SET_FILE_POINTER;
    int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR
               : method == FILE_END   ? SEEK_END : -1;
    if (whence < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    // With a high part, the two halves form one signed 64-bit distance: high -1 and low -16 give
    // 0xFFFFFFFFFFFFFFF0, which is -16. Going through uint32_t stops a negative low half from
    // sign-extending over the high one. Without a high part, the low half alone is signed.
    int64_t dist = distanceHigh ? int64_t((uint64_t(uint32_t(*distanceHigh)) << 32) | uint32_t(distance))
                                : int64_t(distance);
    off_t base = 0;
    if (whence == SEEK_CUR) base = f->pos;
    if (whence == SEEK_END) {
        struct stat st {};
        if (::fstat(f->fd, &st) != 0) {
            fail_errno(errno);
            return INVALID_SET_FILE_POINTER;
        }
        base = st.st_size;
    }
    if (base + dist < 0) {
        SetLastError(ERROR_NEGATIVE_SEEK);
        return INVALID_SET_FILE_POINTER;
    }
    off_t pos = base + dist;
    // A caller that passed no high part cannot receive a position above 0xFFFFFFFF, so the move is
    // refused and the old position stays.
    if (distanceHigh) *distanceHigh = LONG(uint64_t(pos) >> 32);
    else if (uint64_t(pos) > 0xFFFFFFFFu) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    f->pos = pos;
    // The low half of a valid position can equal INVALID_SET_FILE_POINTER, for example at
    // 0xFFFFFFFF. Clearing the last error is what lets callers tell that from a failure.
    SetLastError(ERROR_SUCCESS);
    return DWORD(pos);
}

// Cuts the file at the handle's position, or extends it with zeros when the position lies past the
// end. The position itself does not change.
extern "C" BOOL WINAPI SetEndOfFile(HANDLE h) {
    FileObject* f = file_of(h);
    if (!f) return FALSE;
    if (!(f->access & GENERIC_WRITE)) return fail(ERROR_ACCESS_DENIED);
    if (::ftruncate(f->fd, f->pos) != 0) return fail_errno(errno);
    return TRUE;
}

extern "C" DWORD WINAPI GetFileSize(HANDLE h, LPDWORD sizeHigh) {
    FileObject* f = file_of(h);
    if (!f) return INVALID_FILE_SIZE;
    struct stat st {};
    if (::fstat(f->fd, &st) != 0) {
        fail_errno(errno);
        return INVALID_FILE_SIZE;
    }
    if (sizeHigh) *sizeHigh = DWORD(uint64_t(st.st_size) >> 32);
    // As in SetFilePointer, a low half of 0xFFFFFFFF is a legal result, so success has to be
    // visible in the last error.
    SetLastError(ERROR_SUCCESS);
    return DWORD(uint64_t(st.st_size));
}

extern "C" BOOL WINAPI FlushFileBuffers(HANDLE h) {
    FileObject* f = file_of(h);
    if (!f) return FALSE;
    // fdatasync writes the data and the metadata needed to read it back, such as a changed size,
    // but may leave out timestamps.
    if (::fdatasync(f->fd) != 0) return fail_errno(errno);
    return TRUE;
}

extern "C" BOOL WINAPI LockFile(HANDLE h, DWORD offLow, DWORD offHigh, DWORD lenLow, DWORD lenHigh) {
    FileObject* f = file_of(h);
    if (!f) return FALSE;
    uint64_t off = (uint64_t(offHigh) << 32) | offLow;
    uint64_t len = (uint64_t(lenHigh) << 32) | lenLow;
    // Comparing len with the room left below kMarkerBase, rather than testing off + len, avoids
    // 64-bit wraparound. It also guarantees that the sums in the overlap test below cannot
    // overflow.
    if (len == 0 || off >= uint64_t(kMarkerBase) || len > uint64_t(kMarkerBase) - off)
        return fail(ERROR_INVALID_PARAMETER);
    // Windows refuses a range that overlaps one this same handle already holds.
    for (auto& r : f->locks)
        if (off < r.first + r.second && r.first < off + len) return fail(ERROR_LOCK_VIOLATION);
    if (!ofd_lock(f->fd, F_WRLCK, off_t(off), off_t(len))) {
        // EAGAIN and EACCES both mean that someone else holds a conflicting lock; other codes are
        // real errors.
        int e = errno;
        return fail((e == EAGAIN || e == EACCES) ? ERROR_LOCK_VIOLATION : error_from_errno(e));
    }
    f->locks.emplace_back(off, len);
    return TRUE;
}

// Releases only a range that matches an earlier LockFile exactly. The kernel may merge
// neighbouring locks, but the list keeps them apart: after locking 0 to 10 and 10 to 20, either
// can be released alone, while asking for 0 to 20 gives ERROR_NOT_LOCKED.
extern "C" BOOL WINAPI UnlockFile(HANDLE h, DWORD offLow, DWORD offHigh, DWORD lenLow, DWORD lenHigh) {
    FileObject* f = file_of(h);
    if (!f) return FALSE;
    uint64_t off = (uint64_t(offHigh) << 32) | offLow;
    uint64_t len = (uint64_t(lenHigh) << 32) | lenLow;
    for (size_t i = 0; i < f->locks.size(); ++i) {
        if (f->locks[i].first == off && f->locks[i].second == len) {
            if (!ofd_lock(f->fd, F_UNLCK, off_t(off), off_t(len))) return fail_errno(errno);
            f->locks.erase(f->locks.begin() + long(i));
            return TRUE;
        }
    }
    return fail(ERROR_NOT_LOCKED);
}

extern "C" BOOL WINAPI DeleteFileA(LPCSTR path) {
    if (!path) return fail(ERROR_INVALID_PARAMETER);
    std::string p = host_path(path);
    struct stat st {};
    // lstat looks at the name itself, so a symbolic link to a directory is not taken for a
    // directory and unlink removes the link.
    if (::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return fail(ERROR_ACCESS_DENIED);
    if (::unlink(p.c_str()) != 0) {
        int e = errno;
        return fail(e == ENOENT ? missing_error(p) : error_from_errno(e));
    }
    return TRUE;
}

extern "C" BOOL WINAPI MoveFileA(LPCSTR from, LPCSTR to) {
    if (!from || !to) return fail(ERROR_INVALID_PARAMETER);
    std::string a = host_path(from), b = host_path(to);
    // MoveFile never replaces an existing target.
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_NOREPLACE) != 0) {
        int e = errno;
        if (e == EEXIST) return fail(ERROR_ALREADY_EXISTS);
        if (e == ENOENT) {
            struct stat st {};
            // ENOENT can come from either name. If the source is missing, the error describes the
            // source; if it is there, the target's directory must be what is missing.
            return fail(::lstat(a.c_str(), &st) != 0 ? missing_error(a) : ERROR_PATH_NOT_FOUND);
        }
        return fail_errno(e);
    }
    return TRUE;
}

// Copies through a 64 KB buffer. With failIfExists the target is opened with O_EXCL, so checking
// for and creating it are one atomic step; otherwise an existing target is truncated.
extern "C" BOOL WINAPI CopyFileA(LPCSTR from, LPCSTR to, BOOL failIfExists) {
    if (!from || !to) return fail(ERROR_INVALID_PARAMETER);
    std::string a = host_path(from), b = host_path(to);
    int in = ::open(a.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        int e = errno;
        return fail(e == ENOENT ? missing_error(a) : error_from_errno(e));
    }
    struct stat st {};
    if (::fstat(in, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(in);
        return fail(ERROR_ACCESS_DENIED);
    }
    int out = ::open(b.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (failIfExists ? O_EXCL : O_TRUNC), 0666);
    if (out < 0) {
        int e = errno;
        ::close(in);
        return fail(e == ENOENT ? missing_error(b) : error_from_errno(e));
    }
    char buf[65536];
    for (;;) {
        ssize_t r = ::read(in, buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            // Taken before the two closes, which may change errno.
            int e = errno;
            ::close(in), ::close(out);
            return fail_errno(e);
        }
        if (r == 0) break;
        for (ssize_t w = 0; w < r;) {
            ssize_t k = ::write(out, buf + w, size_t(r - w));
            if (k < 0 && errno == EINTR) continue;
            if (k <= 0) {
                // A write returning 0 leaves no errno of its own, so it is treated as a lack of
                // space.
                int e = k < 0 ? errno : ENOSPC;
                ::close(in), ::close(out);
                return fail_errno(e);
            }
            w += k;
        }
    }
    ::close(in);
    // Some file systems report delayed write errors only at close, so the copy counts as
    // successful only after this.
    if (::close(out) != 0) return fail_errno(errno);
    return TRUE;
}

extern "C" BOOL WINAPI CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES) {
    if (!path) return fail(ERROR_INVALID_PARAMETER);
    std::string p = host_path(path);
    if (::mkdir(p.c_str(), 0777) != 0) {
        int e = errno;
        if (e == EEXIST) return fail(ERROR_ALREADY_EXISTS);
        // For mkdir, ENOENT concerns the path leading to the new directory, so this is "path not
        // found" without asking missing_error.
        return fail(e == ENOENT ? ERROR_PATH_NOT_FOUND : error_from_errno(e));
    }
    return TRUE;
}

extern "C" BOOL WINAPI RemoveDirectoryA(LPCSTR path) {
    if (!path) return fail(ERROR_INVALID_PARAMETER);
    std::string p = host_path(path);
    if (::rmdir(p.c_str()) != 0) {
        int e = errno;
        if (e == ENOTDIR) return fail(ERROR_DIRECTORY);
        return fail(e == ENOENT ? missing_error(p) : error_from_errno(e));
    }
    return TRUE;
}

extern "C" DWORD WINAPI GetFileAttributesA(LPCSTR path) {
    if (!path || !*path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_FILE_ATTRIBUTES;
    }
    std::string p = host_path(path);
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) {
        int e = errno;
        SetLastError(e == ENOENT ? missing_error(p) : error_from_errno(e));
        return INVALID_FILE_ATTRIBUTES;
    }
    // Directories return before the write test, so they never carry the read-only attribute.
    if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
    DWORD a = FILE_ATTRIBUTE_ARCHIVE;
    if (::access(p.c_str(), W_OK) != 0) a |= FILE_ATTRIBUTE_READONLY;
    return a;
}

// When the buffer is null or too small, nothing is copied and the result is the size needed
// including the terminator; on success it is the length without it. For "/tmp/", size 5 returns 6,
// and size 6 copies the text and returns 5. GetCurrentDirectoryA and GetFullPathNameA follow the
// same rule.
extern "C" DWORD WINAPI GetTempPathA(DWORD size, LPSTR buf) {
    const char* t = ::getenv("TMPDIR");
    std::string dir = (t && *t) ? t : "/tmp";
    if (dir.back() != '/') dir.push_back('/');
    if (!buf || size <= dir.size()) return DWORD(dir.size() + 1);
    std::memcpy(buf, dir.c_str(), dir.size() + 1);
    return DWORD(dir.size());
}

extern "C" DWORD WINAPI GetCurrentDirectoryA(DWORD size, LPSTR buf) {
    char cwd[4096];
    if (!::getcwd(cwd, sizeof cwd)) {
        fail_errno(errno);
        return 0;
    }
    size_t n = std::strlen(cwd);
    if (!buf || size <= n) return DWORD(n + 1);
    std::memcpy(buf, cwd, n + 1);
    return DWORD(n);
}

extern "C" DWORD WINAPI GetFullPathNameA(LPCSTR path, DWORD size, LPSTR buf, LPSTR* filePart) {
    if (!path || !*path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string p = host_path(path);
    if (p[0] != '/') {
        char cwd[4096];
        if (!::getcwd(cwd, sizeof cwd)) {
            fail_errno(errno);
            return 0;
        }
        std::string abs = cwd;
        abs.push_back('/');
        abs.append(p);
        p.swap(abs);
    }
    // Fold "." and ".." lexically, as Windows does, without touching the disk.
    std::vector<std::string> parts;
    size_t i = 0;
    // Running to i == p.size() inclusive lets the loop end on an empty last component, which is
    // skipped like those from doubled slashes. "/a/./b/../c" becomes "/a/c", and ".." at the root
    // is ignored, so "/../x" becomes "/x".
    while (i <= p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string::npos) j = p.size();
        std::string c = p.substr(i, j - i);
        if (c == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!c.empty() && c != ".") {
            parts.push_back(c);
        }
        i = j + 1;
    }
    std::string full;
    for (auto& c : parts) {
        full.push_back('/');
        full.append(c);
    }
    if (full.empty()) full = "/";
    // Splitting lost a trailing slash, so it is put back: "/a/b/" stays as it is, and filePart
    // then becomes null because no name follows the last slash.
    if (p.back() == '/' && full != "/") full += "/";
    if (!buf || size <= full.size()) return DWORD(full.size() + 1);
    std::memcpy(buf, full.c_str(), full.size() + 1);
    if (filePart) {
        char* slash = std::strrchr(buf, '/');
        *filePart = (slash && slash[1]) ? slash + 1 : nullptr;
    }
    return DWORD(full.size());
}

// Passes out the handle's access along with the descriptor because the descriptor may be open for
// writing even when the handle is not. *access is left untouched on failure.
int platform::file_descriptor(HANDLE h, DWORD* access) {
    FileObject* f = file_of(h);
    if (!f) return -1;
    if (access) *access = f->access;
    return f->fd;
}

extern "C" BOOL WINAPI CloseHandle(HANDLE h) {
    // Both values are rejected before the kind is read, since neither points at an object.
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return fail(ERROR_INVALID_HANDLE);
    auto* o = static_cast<KObject*>(h);
    switch (o->kind) {
    // The virtual destructor runs FileObject's cleanup, which closes the descriptor.
    case ObjKind::File: delete o; return TRUE;
    case ObjKind::Mutex:
    case ObjKind::Event: sync_close(o); return TRUE;
    case ObjKind::Mapping: mapping_close(o); return TRUE;
    // Find handles end up here as well: this call does not close them and reports them as invalid.
    default: return fail(ERROR_INVALID_HANDLE);
    }
}
