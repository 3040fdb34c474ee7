// The record interface operations: each runs the layer's steps inside a call
// frame and its transaction.
//
// Argument errors are answered before the frame is entered, so they never
// mark the client's update transaction as failed. A change checks everything
// that can refuse it (container, existing number, versions, validation,
// unique keys) before it writes anything.
#include "core/fileio.h"
#include "dict/build.h"
#include "dict/compiled.h"
#include "engine/record.h"
#include "record/record.h"

namespace {

// The last allowed attempt never sets the retry flag, so one call reads at most 10 times with 9
// pauses of 1000 ms between.
constexpr int READ_ATTEMPTS = 10;
constexpr uint32_t READ_RETRY_PAUSE_MS = 1000;

// Changes to these containers go to dict_update instead of change(). The range is half open: 32349
// belongs to it, 32350 does not.
bool definition_container(uint16_t c) {
    return c == 32000 || (c >= 32050 && c < 32350);
}

// The container's logical file, for a container the operation may use.
ErrorCode container_file(CallFrame* f, uint16_t container, bool reading, LogicalFile* lf) {
    // These two containers can be read through this interface but not changed, so only a reading
    // caller gets past this line.
    if (!reading && (container == 32004 || container == 32005)) return ERR_NOT_CONTAINER;
    if (!dict_is_container(f, container)) return ERR_NOT_CONTAINER;
    ErrorCode e = logical_file_find(f, container, lf);
    // A container without a logical file and a number whose file is of another kind give the
    // caller the same status; other lookup errors pass through unchanged.
    if (e == ERR_BAD_INDEX || (!e && lf->kind != LF_CONTAINER)) return ERR_NOT_CONTAINER;
    return e;
}

// Runs body only when the frame was entered, but ends the implicit transaction and leaves the
// frame on either path. The status is handed through both closing calls, so the caller gets what
// they make of it, not simply body's result.
template <class Body>
ErrorCode in_frame(DbHandle db, uint32_t store, uint8_t need, uint16_t transFlags, Body body) {
    CallFrame f;
    uint32_t implicit = 0;
    ErrorCode r = call_enter(db, store, need, ENTER_IN_TRANSACTION, transFlags, &implicit, &f);
    if (!r) r = body(&f);
    r = call_end_implicit(&f, implicit, r);
    call_exit(&f, &r);
    return r;
}

// The root's value as it was, to put back when the change fails.
struct RootValue {
    // Only the root's own value, length and type are kept; child fields are not covered. Take the
    // copy before node_set_context touches the root.
    Node* root;
    decltype(Node::value) value;
    uint16_t length;
    uint8_t type;
    explicit RootValue(Node* n) : root(n), value(n->value), length(n->length), type(n->type) {}
    void restore() const {
        root->value = value;
        root->length = length;
        root->type = type;
    }
};

bool is_template(CallFrame* f, uint16_t tag) {
    bool t = false;
    // A tag that field_info cannot look up counts as not being a template, so its records are
    // written without a version.
    return field_info(f, tag, nullptr, nullptr, &t, nullptr) == 0 && t;
}

// Checks, keys and the write of one change (old and/or new record).
ErrorCode change(CallFrame* f, uint16_t container, LogicalFile* lf, uint32_t number, Node* oldRec,
                 Node* newRec, const BTreeStack* nextSpot = nullptr) {
    RecordKeys keys;
    record_keys_init(&keys);
    ErrorCode e = 0;
    // The old record's keys and the new record's keys go into one list, so keys_flush can cancel
    // those that occur on both sides and judge uniqueness on the outcome. A key violation
    // therefore returns before record_write runs.
    if (oldRec) e = record_check_and_keys(f, &keys, container, number, oldRec, CHECK_DELETE | 0x10);
    if (!e && newRec) e = record_check_and_keys(f, &keys, container, number, newRec, CHECK_ADD);
    if (!e) e = keys_flush(f, &keys);
    record_keys_free(&keys);
    if (e) return e;
    RecordHeaderInfo h{record_update_sequence(f)};
    // The statistics kept while the keys went in live in container 32002:
    // a spot in that tree may have moved.
    if (container == STATS_CONTAINER) nextSpot = nullptr;
    // A null newRec makes this a deletion, which takes no header. Without an old record the write
    // insists that the number is still free.
    return record_write(f, lf, newRec, number, oldRec ? 0 : RECORD_WRITE_NEW,
                        newRec ? &h : nullptr, nextSpot);
}

ErrorCode add(CallFrame* f, uint16_t container, uint32_t* number, Node* tree) {
    LogicalFile lf{};
    if (ErrorCode e = container_file(f, container, false, &lf)) return e;
    if (definition_container(container)) return dict_update(f, &lf, number, tree, nullptr, 0);
    // Zero asks for the next free number and needs no check; a number chosen by the caller must
    // not be in use yet.
    if (*number) {
        bool exists = false;
        if (ErrorCode e = record_exists(f, &lf, *number, &exists)) return e;
        if (exists) return ERR_EXISTS;
    }
    uint32_t n = *number;
    BTreeStack nextSpot{};
    // nextSpot stays usable only while the container's tree is unchanged, so nothing may write to
    // that tree between here and record_write.
    if (ErrorCode e = record_number_assign(f, &lf, &n, &nextSpot)) return e;
    RootValue saved(tree);
    if (is_template(f, tree->tag))
        if (ErrorCode e = node_set_context(&f->env->scratch, tree, 1)) return e;
    // The caller's number is set only on success; after a failure it keeps its old value and the
    // root gets back the value it came with.
    ErrorCode e = change(f, container, &lf, n, nullptr, tree, &nextSpot);
    if (e)
        saved.restore();
    else
        *number = n;
    return e;
}

ErrorCode modify(CallFrame* f, uint16_t container, uint32_t number, Node* tree) {
    LogicalFile lf{};
    if (ErrorCode e = container_file(f, container, false, &lf)) return e;
    Node* old = nullptr;
    // The stored record is needed for its index keys and its version, and a missing number ends
    // the call here before anything is changed.
    if (ErrorCode e = record_read_tree(f, &lf, number, &f->env->scratch, &old)) return e;
    if (definition_container(container)) return dict_update(f, &lf, &number, tree, old, 0);
    RootValue saved(tree);
    if (is_template(f, old->tag)) {
        uint32_t have = 0, given = 0;
        if (tree->tag != old->tag) return ERR_ROOT_CHANGED;
        node_get_context(old, &have);
        node_get_context(tree, &given);
        // The caller must hand back the version it read. With 7 stored, a tree carrying 7 is
        // written as 8, while one carrying 6 is refused. 0xFFFFFFFF is refused because adding 1
        // would wrap to 0.
        if (have != given || have == 0xFFFFFFFF) return ERR_STALE_VERSION;
        if (ErrorCode e = node_set_context(&f->env->scratch, tree, have + 1)) return e;
    }
    ErrorCode e = change(f, container, &lf, number, old, tree);
    if (e) saved.restore();
    return e;
}

ErrorCode remove(CallFrame* f, uint16_t container, uint32_t number) {
    LogicalFile lf{};
    if (ErrorCode e = container_file(f, container, false, &lf)) return e;
    Node* old = nullptr;
    if (ErrorCode e = record_read_tree(f, &lf, number, &f->env->scratch, &old)) return e;
    if (definition_container(container)) return dict_update(f, &lf, &number, nullptr, old, 0);
    // The old record is passed along because its index entries are worked out from its fields, not
    // looked up by record number.
    return change(f, container, &lf, number, old, nullptr);
}

ErrorCode read_list(CallFrame* f, uint16_t container, const uint32_t* numbers, RecordBuffer* b) {
    LogicalFile lf{};
    if (ErrorCode e = container_file(f, container, true, &lf)) return e;
    // The list ends at the first 0, which is never a valid record number. An error midway leaves
    // the records read so far in the buffer.
    for (const uint32_t* n = numbers; *n; ++n) {
        void* mark = pool_mark(&b->records);
        Node* rec = nullptr;
        if (ErrorCode e = record_read_tree(f, &lf, *n, &b->records, &rec)) return e;
        ++b->count;
        if (b->callback) {
            // The record's memory is given back to the pool right after the callback returns, so
            // the callback must copy what it wants to keep. A record that stops the read is
            // already included in count.
            const int32_t stop = b->callback(rec, b->user);
            pool_reset(&b->records, mark);
            if (stop) return ERR_READ_STOPPED;
        } else if (!b->tree) {
            // Without a callback the first record becomes the tree and later ones are joined to it
            // as siblings.
            b->tree = rec;
        } else if (!node_add_sibling(b->tree, rec, 32767)) {
            return ERR_POOL_MEMORY;
        }
    }
    return 0;
}

} // namespace

ErrorCode record_add(DbHandle db, uint32_t store, uint16_t container, uint32_t* number, Node* tree,
                     uint16_t transFlags) {
    if (!number) return ERR_BAD_ARGUMENT;
    // Zero passes here, unlike in modify and delete, because it requests a new number.
    if (*number > RECORD_NUMBER_MAX) return ERR_BAD_RECORD_NUMBER;
    if (!tree) return ERR_NO_RECORD;
    return in_frame(db, store, NEED_UPDATE, transFlags,
                    [&](CallFrame* f) { return add(f, container, number, tree); });
}

ErrorCode record_modify(DbHandle db, uint32_t store, uint16_t container, uint32_t number,
                        Node* tree, uint16_t transFlags) {
    if (number == 0 || number > RECORD_NUMBER_MAX) return ERR_BAD_RECORD_NUMBER;
    if (!tree) return ERR_NO_RECORD;
    return in_frame(db, store, NEED_UPDATE, transFlags,
                    [&](CallFrame* f) { return modify(f, container, number, tree); });
}

ErrorCode record_delete(DbHandle db, uint32_t store, uint16_t container, uint32_t number,
                        uint16_t transFlags) {
    if (number == 0 || number > RECORD_NUMBER_MAX) return ERR_BAD_RECORD_NUMBER;
    return in_frame(db, store, NEED_UPDATE, transFlags,
                    [&](CallFrame* f) { return remove(f, container, number); });
}

ErrorCode record_read(DbHandle db, uint32_t store, uint16_t container, const uint32_t* numbers,
                      RecordBuffer* buffer) {
    if (!numbers || !buffer) return ERR_BAD_ARGUMENT;
    const void* dictSeen = nullptr;
    for (int attempt = 1;; ++attempt) {
        CallFrame f;
        uint32_t implicit = 0;
        bool mayRetry = false;
        ErrorCode r = call_enter(db, store, NEED_READ, ENTER_IN_TRANSACTION, 0, &implicit, &f);
        if (!r) {
            const void* dict = dict_frame_local(&f);
            // A retry must see the same compiled dictionary as the attempt before it. Leaving
            // mayRetry false makes this status final.
            if (attempt > 1 && dict != dictSeen) {
                r = ERR_OLD_VIEW; // the dictionary changed in between: give up
            } else {
                dictSeen = dict;
                r = read_list(&f, container, numbers, buffer);
                // Only the engine's own read transaction may be started over.
                mayRetry = r == ERR_OLD_VIEW && implicit && !buffer->no_retry &&
                           attempt < READ_ATTEMPTS && f.db->useCount == 1;
            }
        }
        r = call_end_implicit(&f, implicit, r);
        call_exit(&f, &r);
        if (!mayRetry) return r;
        // The next attempt starts again at the first number, so the partial result is cleared
        // first. The pause comes after call_exit, so no frame is held while sleeping.
        record_buffer_reset(buffer, 1 | 4);
        engine_sleep(READ_RETRY_PAUSE_MS);
    }
}

// Either pointer may be null. The detail is kept per thread, so ask on the thread whose operation
// failed.
void record_failure_info(uint16_t* tag, uint8_t* type) {
    RecordFailure f = record_last_failure();
    if (tag) *tag = f.tag;
    if (type) *type = f.type;
}
