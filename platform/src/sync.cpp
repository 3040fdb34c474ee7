// Mutexes (recursive, owned by a thread) and events, with timed waits.
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

#include "internal.h"

namespace platform {
namespace {

// Backs Win32 mutex and event handles with one heap object, whose own lock and condition variable
// guard its ownership or signal state. The create functions return the object itself as the
// handle; a wait blocks until the object is free or signalled and claims it under that same lock,
// while releasing or setting wakes waiters. Named objects are also listed in g_names, so a second
// create shares the first object by raising refs. sync_close drops one reference, and the last one
// removes the name and deletes the object.
struct SyncObject : KObject {
    std::mutex m;
    std::condition_variable cv;
    DWORD owner = 0;     // mutex: owning thread, 0 when free
    unsigned count = 0;  // mutex: recursion depth
    bool manual = false; // event: manual reset
    bool signaled = false;
    unsigned refs = 1;
    std::string name;
    explicit SyncObject(ObjKind k) : KObject(k) {}
};

std::mutex g_namesLock;
std::map<std::string, SyncObject*> g_names;

// An unnamed request, an unknown name and a name held by the other kind all give null, so callers
// then make a new object.
SyncObject* named(ObjKind kind, LPCSTR name) {
    if (!name) return nullptr;
    std::lock_guard<std::mutex> g(g_namesLock);
    auto it = g_names.find(name);
    if (it == g_names.end() || it->second->kind != kind) return nullptr;
    return it->second;
}

} // namespace
} // namespace platform

using namespace platform;

extern "C" HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCSTR name) {
    if (SyncObject* o = named(ObjKind::Mutex, name)) {
        // The existing mutex is shared as it stands: initialOwner has no effect on this path.
        ++o->refs;
        SetLastError(ERROR_ALREADY_EXISTS);
        return o;
    }
    auto* o = new SyncObject(ObjKind::Mutex);
    if (initialOwner) {
        o->owner = GetCurrentThreadId();
        o->count = 1;
    }
    if (name) {
        o->name = name;
        std::lock_guard<std::mutex> g(g_namesLock);
        g_names[name] = o;
    }
    SetLastError(ERROR_SUCCESS);
    return o;
}

extern "C" BOOL WINAPI ReleaseMutex(HANDLE h) {
    auto* o = static_cast<SyncObject*>(object_of(h, ObjKind::Mutex));
    if (!o) return FALSE;
    std::lock_guard<std::mutex> g(o->m);
    // Only the owning thread may release. A mutex created owned and then waited on twice has count
    // 3 and needs three releases before others can take it.
    if (o->owner != GetCurrentThreadId() || o->count == 0) return fail(ERROR_NOT_OWNER);
    if (--o->count == 0) {
        o->owner = 0;
        o->cv.notify_one();
    }
    return TRUE;
}

extern "C" HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState,
                                      LPCSTR name) {
    if (SyncObject* o = named(ObjKind::Event, name)) {
        ++o->refs;
        SetLastError(ERROR_ALREADY_EXISTS);
        return o;
    }
    auto* o = new SyncObject(ObjKind::Event);
    o->manual = manualReset != 0;
    o->signaled = initialState != 0;
    if (name) {
        o->name = name;
        std::lock_guard<std::mutex> g(g_namesLock);
        g_names[name] = o;
    }
    SetLastError(ERROR_SUCCESS);
    return o;
}

extern "C" BOOL WINAPI SetEvent(HANDLE h) {
    auto* o = static_cast<SyncObject*>(object_of(h, ObjKind::Event));
    if (!o) return FALSE;
    std::lock_guard<std::mutex> g(o->m);
    o->signaled = true;
    // A manual event stays signalled, so every waiter can pass; an automatic one is consumed by a
    // single wait, so waking one is enough.
    if (o->manual) o->cv.notify_all();
    else o->cv.notify_one();
    return TRUE;
}

extern "C" BOOL WINAPI ResetEvent(HANDLE h) {
    auto* o = static_cast<SyncObject*>(object_of(h, ObjKind::Event));
    if (!o) return FALSE;
    std::lock_guard<std::mutex> g(o->m);
    o->signaled = false;
    return TRUE;
}

extern "C" DWORD WINAPI WaitForSingleObject(HANDLE h, DWORD ms) {
    if (h == nullptr || h == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    auto* o = static_cast<SyncObject*>(h);
    if (o->kind != ObjKind::Mutex && o->kind != ObjKind::Event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    DWORD self = GetCurrentThreadId();
    std::unique_lock<std::mutex> g(o->m);
    // Tested before blocking and after each wakeup, so a timeout of 0 just polls. An owner passes
    // its own mutex at once, which makes it recursive.
    auto ready = [&] {
        if (o->kind == ObjKind::Mutex) return o->owner == 0 || o->owner == self;
        return o->signaled;
    };
    if (ms == INFINITE) {
        o->cv.wait(g, ready);
    } else if (!o->cv.wait_for(g, std::chrono::milliseconds(ms), ready)) {
        return WAIT_TIMEOUT;
    }
    // Still under the lock that ready was tested with, so no other waiter can claim the same
    // release or signal.
    if (o->kind == ObjKind::Mutex) {
        o->owner = self;
        ++o->count;
    } else if (!o->manual) {
        o->signaled = false;
    }
    return WAIT_OBJECT_0;
}

namespace platform {
// CloseHandle of a mutex or event: a named object lives until its last handle.
void sync_close(KObject* o) {
    auto* s = static_cast<SyncObject*>(o);
    {
        std::lock_guard<std::mutex> g(g_namesLock);
        if (--s->refs > 0) return;
        auto it = g_names.find(s->name);
        // The entry may by now belong to a different object registered under the same name, so it
        // is erased only if it still points here.
        if (!s->name.empty() && it != g_names.end() && it->second == s) g_names.erase(it);
    }
    delete s;
}
} // namespace platform
