// The compile layer's operations for as long as that layer is not built: each
// fails with 0xC005 (wrong state for the operation) rather than pretend that a
// dictionary was compiled or stored. Each goes when its layer provides it.
#include "core/seams.h"
#include "dict/build.h"

ErrorCode dict_compile(CallFrame*) {
    return ERR_STATE_PENDING;
}
ErrorCode dict_update(CallFrame*, LogicalFile*, uint32_t*, Node*, Node*, uint32_t) {
    return ERR_STATE_PENDING;
}
ErrorCode dict_copy_shared_refs(CallFrame*, DbHandle) {
    return ERR_STATE_PENDING;
}
ErrorCode dict_import_shared(CallFrame*, Node*) {
    return ERR_STATE_PENDING;
}
