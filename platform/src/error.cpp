// Last-error slot and the errno translation every service uses.
#include <cerrno>

#include "internal.h"

namespace {
// Keeps one last-error code per thread and turns errno values into Windows codes, so that a
// failing call can record its reason and return FALSE in one expression. Handle lookup reports the
// same way, setting the code whenever it returns null.
thread_local DWORD t_lastError = 0;
}

extern "C" DWORD WINAPI GetLastError(void) { return t_lastError; }
extern "C" void WINAPI SetLastError(DWORD code) { t_lastError = code; }

namespace platform {

DWORD error_from_errno(int err) {
    switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_FILE_EXISTS;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return ERROR_DISK_FULL;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ESPIPE: return ERROR_SEEK;
    case EAGAIN:
    case EDEADLK: return ERROR_LOCK_VIOLATION;
    case EBUSY:
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    // Values not listed become a general I/O error, so callers can tell a further errno apart only
    // once it has a case here.
    default: return ERROR_IO_DEVICE;
    }
}

BOOL fail_errno(int err) {
    SetLastError(error_from_errno(err));
    return FALSE;
}

BOOL fail(DWORD code) {
    SetLastError(code);
    return FALSE;
}

KObject* object_of(HANDLE h, ObjKind kind) {
    // Both values must be refused before kind is read, since neither points to an object.
    if (h == nullptr || h == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    auto* o = static_cast<KObject*>(h);
    if (o->kind != kind) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return o;
}

} // namespace platform
