// Shared plumbing of the platform layer: the kernel object behind a HANDLE.
#pragma once

#include "platform/kernel.h"

namespace platform {

enum class ObjKind : uint32_t { File = 0x454C4946, Find = 0x444E4946, Mutex = 0x5854554D, Event = 0x544E5645 };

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

// Sets the last error from errno and returns FALSE, for one-line failure paths.
BOOL fail_errno(int err);
BOOL fail(DWORD code);

// Closes a mutex or event handle (named objects are shared until the last close).
void sync_close(KObject* o);

} // namespace platform
