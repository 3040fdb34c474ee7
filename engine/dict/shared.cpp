// Shared dictionaries (containers 32050-32349, the registry records of
// container 32004 and their "pcod" fields) are not built: every operation on
// them fails with 0xC005 rather than pretend that one was copied or imported.
#include "core/seams.h"
#include "dict/build.h"

ErrorCode dict_copy_shared_refs(CallFrame*, DbHandle) {
    return ERR_STATE_PENDING;
}
ErrorCode dict_import_shared(CallFrame*, Node*) {
    return ERR_STATE_PENDING;
}
