// The reserved containers of a new database and their logical files. Kept
// apart from the rest of the initial dictionary, which stores definitions
// through the record layer.
#include "dict/build.h"
#include "file/header.h"
#include "file/trans.h"

ErrorCode dict_create_reserved(CallFrame* frame, LogicalFile* dictionary) {
    if (!frame || !frame->db || !dictionary) return ERR_BAD_ARGUMENT;
    static const struct {
        uint16_t number;
        uint8_t kind;
    } reserved[] = {
        {LOCAL_DICTIONARY, LF_CONTAINER},     {DEFAULT_DATA_CONTAINER, LF_CONTAINER},
        {TRACKER_CONTAINER, LF_CONTAINER},    {LOCAL_DICTIONARY_IX, LF_INDEX},
        {SHARED_DICT_REGISTRY, LF_CONTAINER}, {STORE_CATALOG, LF_CONTAINER},
    };
    const size_t count = frame->db->shared->params.create.version == DB_VERSION_113
                             ? 2
                             : sizeof reserved / sizeof reserved[0];
    for (size_t i = 0; i < count; ++i) {
        LogicalFile lf;
        if (ErrorCode e = logical_file_create(frame, reserved[i].number, reserved[i].kind, &lf))
            return e;
        if (i == 0) *dictionary = lf;
    }
    return 0;
}
