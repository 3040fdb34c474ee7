// A frame of the store layer's own on a parent database, bound for a read
// as an interface call binds it (joining the transaction the database takes
// part in, else in an implicit read transaction). It is left without
// emptying the environment's scratch pool, which the interface call around
// it still uses.
#pragma once

#include "core/frame.h"
#include "core/seams.h"

struct ParentRead {
    CallFrame frame;
    uint32_t implicit = 0;
    ErrorCode status = 0;
    bool ended = false;

    explicit ParentRead(DbHandleRec* db) {
        status = call_enter(db, 0, NEED_READ, ENTER_IN_TRANSACTION, TFLAG_IMPLICIT, &implicit,
                            &frame);
    }
    ErrorCode end(ErrorCode result) {
        if (ended) return result;
        ended = true;
        result = call_end_implicit(&frame, implicit, result);
        seam_release_blocks(&frame);
        if (frame.holdsDb && frame.db && frame.db->useCount) --frame.db->useCount;
        frame.holdsDb = false;
        if (frame.lockDepth) {
            frame.lockDepth = 1;
            registry_unlock(&frame);
        }
        return result;
    }
    ~ParentRead() { end(0); }
    ParentRead(const ParentRead&) = delete;
    ParentRead& operator=(const ParentRead&) = delete;
};
