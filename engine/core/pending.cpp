// Versions of the upper layers' seams for as long as those layers are not built
// (see core/seams.h). Each one is removed when its layer provides it.
#include "core/frame.h"
#include "core/seams.h"

ErrorCode seam_bind_container(CallFrame*, uint32_t) { return ERR_STATE_PENDING; }
