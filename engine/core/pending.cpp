// Versions of the upper layers' seams for as long as those layers are not built
// (see core/seams.h). Each one is removed when its layer provides it.
#include "core/frame.h"
#include "core/seams.h"

ErrorCode seam_bind_container(CallFrame*, uint32_t) { return ERR_STATE_PENDING; }

ErrorCode seam_trans_start_implicit(CallFrame*, uint8_t, uint8_t) { return ERR_STATE_PENDING; }
ErrorCode seam_trans_commit_implicit(CallFrame*) { return ERR_STATE_PENDING; }
void seam_trans_abort_implicit(CallFrame*) {}

// No block can be held before the block layer exists.
void seam_release_blocks(CallFrame* frame) {
    if (frame) frame->heldCount = 0;
}

// Nothing can be in a transaction before the transaction layer exists.
void seam_abort_transactions(DbEnv*) {}

