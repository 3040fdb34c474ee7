// Shared plumbing of the platform layer: the kernel object behind a HANDLE.
#pragma once

#include "platform/kernel.h"

namespace platform {

enum class ObjKind : uint32_t {
    File = 0x454C4946,
    Find = 0x444E4946,
    Mutex = 0x5854554D,
    Event = 0x544E5645,
    Mapping = 0x50414D46,
};

// Every HANDLE points at an object that starts with this header; the magic tells
// the kind and catches stale or foreign handles.
struct KObject {
    ObjKind kind;
    explicit KObject(ObjKind k) : kind(k) {}
    virtual ~KObject() { kind = ObjKind(0); }
};

// The object behind a handle when it is of the given kind, else null (and the
// last error is ERROR_INVALID_HANDLE).
KObject* object_of(HANDLE h, ObjKind kind);

// The descriptor behind a file handle and the handle's access
// (GENERIC_READ/GENERIC_WRITE), or -1 with ERROR_INVALID_HANDLE set. The
// descriptor stays the file service's own: callers that keep it open longer
// reopen it instead (a duplicate would hold the handle's locks).
int file_descriptor(HANDLE h, DWORD* access);

// CloseHandle of a file mapping: the mapping ends with its last view.
void mapping_close(KObject* o);

// Sets the last error from errno and returns FALSE, for one-line failure paths.
BOOL fail_errno(int err);
BOOL fail(DWORD code);

// Closes a mutex or event handle (named objects are shared until the last close).
void sync_close(KObject* o);

} // namespace platform
