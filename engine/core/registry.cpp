// The state registry, its mutex and the waiting for a shared state's set-up.
#include "core/registry.h"

#include <cstring>

#include "core/frame.h"
#include "core/heap.h"

// ---- mutex ---------------------------------------------------------------------

namespace {
constexpr uint32_t kMutexTag = 0x5854554D; // "MUTX"
}

ErrorCode mutex_create(MutexObject* m, uint16_t lockNow) {
    if (!m) return ERR_MEMORY;
    m->tag = kMutexTag;
    // A zero "lock now" makes the creator the owner at once.
    m->handle = CreateMutexA(nullptr, lockNow == 0, nullptr);
    return m->handle ? 0 : ERR_SYNC_FAILED;
}

// An abandoned mutex counts as acquired: its owner thread ended without releasing it, and Windows
// has passed ownership to this caller. A timeout comes back as ERR_SYNC_WAIT.
ErrorCode mutex_wait(MutexObject* m, uint32_t milliseconds) {
    if (!m) return ERR_MEMORY;
    if (!m->handle) return ERR_SYNC_NULL;
    DWORD r = WaitForSingleObject(m->handle, milliseconds);
    return (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED) ? 0 : ERR_SYNC_WAIT;
}

// Windows lets only the owning thread release a mutex; a call from another thread ends in
// ERR_SYNC_FAILED.
ErrorCode mutex_release(MutexObject* m) {
    if (!m) return ERR_MEMORY;
    if (!m->handle) return ERR_SYNC_NULL;
    return ReleaseMutex(m->handle) ? 0 : ERR_SYNC_FAILED;
}

ErrorCode mutex_close(MutexObject* m) {
    if (!m) return ERR_MEMORY;
    if (!m->handle) return ERR_SYNC_NULL;
    BOOL ok = CloseHandle(m->handle);
    // Cleared even when closing failed, so a second close reports ERR_SYNC_NULL and does not touch
    // the old handle value.
    m->handle = nullptr;
    return ok ? 0 : ERR_SYNC_FAILED;
}

// ---- hashing ------------------------------------------------------------------------

namespace {
// The bucket permutation comes from a generator seeded with 1, so it is the
// same in every run and every registry.
struct Permutation {
    uint8_t p[256];
    Permutation() {
        for (int i = 0; i < 256; ++i) p[i] = uint8_t(i);
        RandomState rnd;
        random_seed(&rnd, 1);
        // Swapping entries of the identity table keeps every byte value in it exactly once.
        for (uint32_t i = 0; i < 255; ++i) {
            uint32_t j = random_range(&rnd, i, 255);
            uint8_t t = p[i];
            p[i] = p[j];
            p[j] = t;
        }
    }
};
const Permutation& permutation() {
    static const Permutation perm;
    return perm;
}
// Gives the same result as table_hash over the four bytes, low byte first, because registry_create
// copies this permutation into every table. For 0x0105 the bytes are 5, 1, 0, 0: h starts at 5,
// becomes p[5] ^ 5, then p[h] ^ 1, and two more lookups follow.
uint8_t hash_number(uint32_t number) {
    uint8_t b[4] = {uint8_t(number), uint8_t(number >> 8), uint8_t(number >> 16), uint8_t(number >> 24)};
    unsigned h = b[0];
    for (uint8_t k : b) h = permutation().p[h] ^ k;
    return uint8_t(h);
}
} // namespace

uint8_t table_hash(const uint8_t* key, size_t length, const StateRegistry::Bucket* table) {
    if (!length) return 0;
    // With 256 buckets every byte is already a bucket number, so the "minus n"
    // reductions of the general rule never apply.
    unsigned h = key[0];
    for (size_t i = 0; i < length; ++i) h = table[h].perm ^ key[i];
    return uint8_t(h);
}

uint8_t table_hash_path(const StateRegistry* r, const char* path) {
    return table_hash(reinterpret_cast<const uint8_t*>(path), std::strlen(path), r->table);
}

uint8_t table_hash_number(const StateRegistry* r, uint32_t number) {
    uint8_t b[4] = {uint8_t(number), uint8_t(number >> 8), uint8_t(number >> 16), uint8_t(number >> 24)};
    return r ? table_hash(b, 4, r->table) : hash_number(number);
}

// ---- registry --------------------------------------------------------------------------

namespace {

uint32_t now_seconds() {
    uint32_t t = 0;
    time_now(&t, nullptr);
    return t;
}

// SHARED_UNUSED is the membership mark, so calling this for a state that is not on the list does
// nothing.
void unused_remove(StateRegistry* r, SharedDb* s) {
    if (!(s->flags & SHARED_UNUSED)) return;
    if (s->unusedPrev) s->unusedPrev->unusedNext = s->unusedNext;
    else r->unusedHead = s->unusedNext;
    if (s->unusedNext) s->unusedNext->unusedPrev = s->unusedPrev;
    else r->unusedTail = s->unusedPrev;
    s->unusedNext = s->unusedPrev = nullptr;
    s->flags &= uint8_t(~SHARED_UNUSED);
}

// Appending at the tail with a fresh stamp keeps the longest unused states near the head. A state
// already listed is moved to the tail and its keep time starts again.
void unused_append(StateRegistry* r, SharedDb* s) {
    if (s->flags & SHARED_UNUSED) unused_remove(r, s);
    s->stamp = now_seconds();
    s->unusedPrev = r->unusedTail;
    s->unusedNext = nullptr;
    if (r->unusedTail) r->unusedTail->unusedNext = s;
    else r->unusedHead = s;
    r->unusedTail = s;
    s->flags |= SHARED_UNUSED;
}

// Dictionaries have no membership flag. One without a predecessor is on the list only if it is the
// head, which the second test checks.
void dict_unused_remove(StateRegistry* r, DictObject* d) {
    if (d->unusedPrev) d->unusedPrev->unusedNext = d->unusedNext;
    else if (r->unusedDictHead == d) r->unusedDictHead = d->unusedNext;
    else return; // not on the list
    if (d->unusedNext) d->unusedNext->unusedPrev = d->unusedPrev;
    else r->unusedDictTail = d->unusedPrev;
    d->unusedNext = d->unusedPrev = nullptr;
}

// Unhooks the dictionary from the unused list and from its owner before releasing it, so neither
// keeps a dangling pointer. When destroy is set, mem_free is not called here and the memory is
// left to that callback.
void dict_free(StateRegistry* r, DictObject* d) {
    if (r) dict_unused_remove(r, d);
    SharedDb* s = d->owner;
    if (s) {
        for (DictObject** p = &s->dicts; *p; p = &(*p)->next) {
            if (*p == d) {
                *p = d->next;
                break;
            }
        }
        if (s->currentDict == d) s->currentDict = nullptr;
    }
    if (d->destroy) d->destroy(d);
    else mem_free(d);
}

// Looks through the state, its dictionaries and, recursively, its stores. registry_tidy and
// shared_remove ask this first because shared_destroy frees the stores together with their parent.
bool in_use_below(const SharedDb* s) {
    if (s->useCount || (s->flags & SHARED_SETUP)) return true;
    for (const DictObject* d = s->dicts; d; d = d->next)
        if (d->useCount) return true;
    if (s->storeTable)
        for (int i = 0; i < 256; ++i)
            for (const SharedDb* st = s->storeTable[i]; st; st = st->chainNext)
                if (in_use_below(st)) return true;
    return false;
}

// Takes the state out of the chain that holds it (registry path table or the
// parent's store table).
void chain_remove(StateRegistry* r, SharedDb* s) {
    SharedDb** head = nullptr;
    if (s->parent) {
        // The index kept by shared_store_link is used, so the store is found even if its link
        // value has changed since. The path table has no such index: the path is hashed again and
        // must not change while the state is chained.
        if (s->parent->storeTable) head = &s->parent->storeTable[s->storeIndex];
    } else if (!(s->flags & SHARED_NO_PATH)) {
        head = &r->table[table_hash_path(r, s->path)].head;
    }
    if (!head) return;
    for (SharedDb** p = head; *p; p = &(*p)->chainNext) {
        if (*p == s) {
            *p = s->chainNext;
            if (s->parent) --s->parent->storeCount;
            break;
        }
    }
    s->chainNext = nullptr;
}

// Checks no use counts and does not take s out of its own chain; callers do both where needed.
// Stores go first, each unhooked before the recursion, and dict_free advances s->dicts, which ends
// the dictionary loop.
void shared_destroy(StateRegistry* r, SharedDb* s) {
    if (s->storeTable) {
        for (int i = 0; i < 256; ++i) {
            while (SharedDb* st = s->storeTable[i]) {
                s->storeTable[i] = st->chainNext;
                st->parent = nullptr; // already out of the chain
                shared_destroy(r, st);
            }
        }
        mem_free(s->storeTable);
    }
    while (s->dicts) dict_free(r, s->dicts);
    if (r) unused_remove(r, s);
    s->self = nullptr;
    mem_free(s);
}

} // namespace

ErrorCode registry_create(uint16_t keepSeconds, StateRegistry** out) {
    if (!out) return ERR_MEMORY;
    *out = nullptr;
    auto* r = static_cast<StateRegistry*>(mem_alloc_zero(sizeof(StateRegistry)));
    if (!r) return ERR_MEMORY;
    r->self = r;
    r->keepSeconds = keepSeconds ? keepSeconds : REGISTRY_KEEP_SECONDS;
    // The 1 means the mutex starts without an owner; a 0 would leave the creating thread holding
    // it.
    if (ErrorCode e = mutex_create(&r->mutex, 1)) {
        mem_free(r);
        return e;
    }
    for (int i = 0; i < 256; ++i) r->table[i].perm = permutation().p[i];
    *out = r;
    return 0;
}

// Destroys everything regardless of use counts, so no handle may still refer to a state. Path
// chains go first, taking their stores and dictionaries with them; the two unused lists then give
// up what is left. Each destroy call also removes its object from the unused list, so the loops on
// the list heads come to an end.
void registry_free(StateRegistry** rp) {
    if (!rp || !*rp) return;
    StateRegistry* r = *rp;
    for (auto& b : r->table) {
        while (SharedDb* s = b.head) {
            b.head = s->chainNext;
            shared_destroy(r, s);
        }
    }
    // States without a path sit only on the unused list.
    while (SharedDb* s = r->unusedHead) shared_destroy(r, s);
    while (DictObject* d = r->unusedDictHead) dict_free(r, d);
    if (r->mutex.handle) mutex_close(&r->mutex);
    r->self = nullptr;
    mem_free(r);
    *rp = nullptr;
}

// Only the first request of a call waits for the mutex; further ones just count. Three locks and
// three unlocks take the depth from 0 to 3 and back, with one wait and one release. An environment
// that owns its registry skips the mutex, and its depth stays 0.
ErrorCode registry_lock(CallFrame* frame) {
    if (!frame || !frame->registry) return ERR_MEMORY;
    if (frame->env && frame->env->ownsRegistry) return 0;
    if (frame->lockDepth++ > 0) return 0;
    ErrorCode e = mutex_wait(&frame->registry->mutex, INFINITE);
    // Back to 0, so that a later registry_unlock does not release a mutex that was never obtained.
    if (e) frame->lockDepth = 0;
    return e;
}

void registry_unlock(CallFrame* frame) {
    if (!frame || !frame->registry || (frame->env && frame->env->ownsRegistry)) return;
    if (frame->lockDepth == 0) return;
    if (--frame->lockDepth == 0) mutex_release(&frame->registry->mutex);
}

void registry_tidy(StateRegistry* r, uint32_t now) {
    if (!r) return;
    if (!now) now = now_seconds();
    // The first test stops the unsigned subtraction from wrapping when the clock was set back.
    // With a keep time of 60 and a stamp of 1000, an entry stays at 1059, goes at 1060, and also
    // stays at 990.
    auto expired = [&](uint32_t stamp) { return now >= stamp && now - stamp >= r->keepSeconds; };
    for (DictObject* d = r->unusedDictHead; d;) {
        // Read before dict_free, which clears the links and releases the object.
        DictObject* next = d->unusedNext;
        if (expired(d->stamp) && !d->useCount) dict_free(r, d);
        d = next;
    }
    // Freeing a state frees its stores too, which may sit anywhere on the list:
    // look for the next victim from the head each time.
    for (;;) {
        SharedDb* victim = r->unusedHead;
        while (victim && (!expired(victim->stamp) || in_use_below(victim))) victim = victim->unusedNext;
        if (!victim) break;
        chain_remove(r, victim);
        shared_destroy(r, victim);
    }
}

// Paths are compared byte for byte, so another spelling or letter case of the same file is not
// found. The use count is not raised; until shared_link is called, the state can still be tidied
// away.
ErrorCode shared_find(StateRegistry* r, const char* path, SharedDb** out) {
    if (!r || !out) return ERR_MEMORY;
    *out = nullptr;
    if (!path) return ERR_NOT_FOUND;
    for (SharedDb* s = r->table[table_hash_path(r, path)].head; s; s = s->chainNext) {
        if (s->flags & SHARED_NO_PATH) continue;
        if (std::strcmp(s->path, path) == 0) {
            *out = s;
            return 0;
        }
    }
    return ERR_NOT_FOUND;
}

// The new state sits on the unused list with a use count of 0, and SHARED_SETUP alone keeps
// registry_tidy from freeing it until shared_wake clears the flag. Existing entries for the path
// are not looked for, so call shared_find first. Null stands for a name that is too long as well
// as for lack of memory.
SharedDb* shared_create(CallFrame* frame, const char* path, uint16_t storeArea,
                        const char* storeFileName, uint8_t exclusive) {
    if (!frame || !frame->registry) return nullptr;
    StateRegistry* r = frame->registry;
    const char* name = storeArea ? storeFileName : path;
    if (name && std::strlen(name) > PATH_MAX_CHARS) return nullptr;
    auto* s = static_cast<SharedDb*>(mem_alloc_zero(sizeof(SharedDb)));
    if (!s) return nullptr;
    s->self = s;
    s->storeArea = storeArea;
    s->flags = SHARED_SETUP | (exclusive ? SHARED_EXCLUSIVE : 0);
    if (name) std::strcpy(s->path, name);
    else s->flags |= SHARED_NO_PATH;
    // Stores stay out of the path table; shared_store_link chains them under their parent.
    if (!storeArea && name) {
        auto& bucket = r->table[table_hash_path(r, s->path)];
        s->chainNext = bucket.head;
        bucket.head = s;
    }
    unused_append(r, s);
    return s;
}

void shared_link(DbHandleRec* db, SharedDb* s) {
    if (!db || !s) return;
    StateRegistry* r = db->env ? db->env->registry : nullptr;
    // Only the step from 0 to 1 takes the state off the unused list.
    if (s->useCount++ == 0 && r) unused_remove(r, s);
    db->shared = s;
}

void shared_unlink(DbHandleRec* db, SharedDb* s) {
    if (!s) return;
    if (db && db->shared == s) db->shared = nullptr;
    if (s->useCount == 0) return;
    StateRegistry* r = db && db->env ? db->env->registry : nullptr;
    // The last user going away stamps the state anew, so its keep time runs from here and not from
    // its creation.
    if (--s->useCount == 0 && r) unused_append(r, s);
}

// Unlike registry_tidy, this ignores the age of the state and refuses only when it or something
// below it is in use.
ErrorCode shared_remove(StateRegistry* r, SharedDb* s) {
    if (!r || !s) return ERR_MEMORY;
    if (in_use_below(s)) return ERR_IO_ACCESS;
    chain_remove(r, s);
    shared_destroy(r, s);
    return 0;
}

// The link value must be set before this call, since it picks the bucket. The store must not be in
// any chain yet, because chainNext is overwritten.
ErrorCode shared_store_link(SharedDb* store, SharedDb* parent) {
    if (!store || !parent) return ERR_MEMORY;
    if (!parent->storeTable) {
        parent->storeTable = static_cast<SharedDb**>(mem_alloc_zero(256 * sizeof(SharedDb*)));
        if (!parent->storeTable) return ERR_MEMORY;
    }
    // Store tables are keyed by the store's link value (the container number
    // it holds), hashed over its four bytes like every registry table.
    uint8_t h = hash_number(store->params.linkValue);
    store->storeIndex = h;
    store->parent = parent;
    store->chainNext = parent->storeTable[h];
    parent->storeTable[h] = store;
    ++parent->storeCount;
    return 0;
}

// Returns at once when no set-up is running. Otherwise it queues a heap record with its own event
// and sleeps until shared_wake signals it or SETUP_WAIT_MS has passed.
ErrorCode shared_wait_setup(CallFrame* frame, SharedDb* s) {
    if (!frame || !s) return ERR_MEMORY;
    if (!(s->flags & SHARED_SETUP)) return 0;
    auto* w = static_cast<SetupWaiter*>(mem_alloc_zero(sizeof(SetupWaiter)));
    if (!w) return ERR_MEMORY;
    w->event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!w->event) {
        mem_free(w);
        return ERR_SYNC_FAILED;
    }
    w->next = s->waiters;
    s->waiters = w;
    // At depth 3, for example, the depth is set to 1 so that one unlock frees the mutex. After the
    // wait registry_lock brings it to 1 and the saved 3 is put back. Holding the mutex while
    // asleep would block a set-up that needs the registry.
    uint32_t depth = frame->lockDepth;
    // Release the registry completely while waiting, then take it back as deep.
    if (depth) {
        frame->lockDepth = 1;
        registry_unlock(frame);
    }
    WaitForSingleObject(w->event, SETUP_WAIT_MS);
    if (depth) {
        registry_lock(frame);
        frame->lockDepth = depth;
    }
    // A waiter whose wait ran out takes itself off the list (the waker has
    // already taken off every waiter it woke).
    for (SetupWaiter** p = &s->waiters; *p; p = &(*p)->next) {
        if (*p == w) {
            *p = w->next;
            break;
        }
    }
    // A wait that ran out also gives 0, so 0 alone does not prove that the set-up finished;
    // SHARED_SETUP tells.
    ErrorCode result = w->woken ? w->result : 0;
    CloseHandle(w->event);
    mem_free(w);
    return result;
}

void shared_wake(SharedDb* s, ErrorCode result) {
    if (!s) return;
    // Cleared for a failed set-up too; waiters learn of the failure through result. From here on
    // only use counts protect the state from registry_tidy.
    s->flags &= uint8_t(~SHARED_SETUP);
    SetupWaiter* w = s->waiters;
    s->waiters = nullptr;
    while (w) {
        SetupWaiter* next = w->next; // the waiter may free its record once signalled
        // Both fields must be stored before SetEvent, because the waiter may read them and free
        // the record as soon as it is signalled.
        w->result = result;
        w->woken = true;
        SetEvent(w->event);
        w = next;
    }
}

// Makes the state the owner, so shared_destroy frees the dictionary with it. Neither the use count
// nor currentDict changes.
void dict_object_attach(SharedDb* s, DictObject* d) {
    if (!s || !d) return;
    d->owner = s;
    d->next = s->dicts;
    s->dicts = d;
}

void dict_object_use(StateRegistry* r, DictObject* d) {
    if (!d) return;
    if (d->useCount++ == 0 && r) dict_unused_remove(r, d);
}

// Surplus calls at a count of 0 are ignored, which keeps the dictionary from being appended twice.
// The last real one stamps it and puts it at the tail, where registry_tidy finds it once the keep
// time is over.
void dict_object_unuse(StateRegistry* r, DictObject* d) {
    if (!d || d->useCount == 0) return;
    if (--d->useCount == 0 && r) {
        d->stamp = now_seconds();
        d->unusedPrev = r->unusedDictTail;
        d->unusedNext = nullptr;
        if (r->unusedDictTail) r->unusedDictTail->unusedNext = d;
        else r->unusedDictHead = d;
        r->unusedDictTail = d;
    }
}
