// The initial dictionary: reserved containers, then the client's definitions
// one by one from text or a dictionary file.
#include <cstring>

#include "core/fileio.h"
#include "core/seams.h"
#include "dict/build.h"
#include "file/header.h"
#include "file/trans.h"

namespace {

bool version_113(const CallFrame* frame) {
    return frame->db->shared->params.create.version == DB_VERSION_113;
}

// One source of definitions: text from memory or a file, or a binary file.
struct Input {
    DictTextSource text{};
    DictBinaryReader binary{};
    bool is_binary = false;
    FileHandle file;

    ErrorCode open(const char* path, const char* memory) {
        if (memory) {
            text.text = memory;
            text.length = uint32_t(std::strlen(memory));
            return 0;
        }
        if (ErrorCode e = file_open(path, FILE_READ_ONLY, &file, 1)) return e;
        uint8_t kind = 0;
        if (ErrorCode e = dict_file_kind(&file, &kind)) return e;
        is_binary = kind != 0;
        if (is_binary) return dict_binary_open_file(&binary, &file);
        text.file = &file;
        return 0;
    }
    ErrorCode next(NodePool* pool, DictNameTable* names, Node** root) {
        return is_binary ? dict_binary_read(&binary, pool, root, nullptr)
                         : dict_text_read(pool, &text, root, names);
    }
    ~Input() {
        if (is_binary) dict_binary_close(&binary);
        if (file_is_open(&file)) file_close(&file);
    }
};

// Stores one definition and makes the logical file of an index or container.
ErrorCode add_definition(CallFrame* frame, LogicalFile* dictionary, Node* root,
                         DictNameTable* names) {
    const uint16_t kind = root->tag;
    if (kind == TAG_DICT)
        return version_113(frame) ? ERR_DICT_VERSION : dict_import_shared(frame, root);
    if (version_113(frame) && (kind > 32110 || kind == TAG_RECORD)) return ERR_DICT_VERSION;
    uint32_t number = node_record_number(root);
    if (ErrorCode e = dict_update(frame, dictionary, &number, root, nullptr, 0)) return e;
    if (root->length && node_type(root) == NODE_TEXT) {
        char name[40];
        uint16_t size = sizeof name;
        if (node_get_text(root, name, &size) == 0)
            if (ErrorCode e = dict_names_add(names, name, uint16_t(std::strlen(name)), number))
                return e;
    }
    // dict_update made the logical file of an index or container.
    return 0;
}

ErrorCode load_definitions(CallFrame* frame, LogicalFile* dictionary, Input* input) {
    NodePool pool;
    pool_init(&pool, 1024);
    DictNameTable names;
    dict_names_init(&names);
    ErrorCode e;
    for (;;) {
        Node* root = nullptr;
        if ((e = input->next(&pool, &names, &root))) break;
        if ((e = add_definition(frame, dictionary, root, &names))) break;
        pool_reset(&pool, nullptr);
    }
    dict_names_free(&names);
    pool_free(&pool);
    return e == ERR_END_OF_INPUT ? 0 : e;
}

} // namespace

ErrorCode dict_build_initial(CallFrame* frame, const char* file, const char* text,
                             DbHandle source) {
    if (!frame || !frame->db) return ERR_BAD_ARGUMENT;
    LogicalFile dictionary;
    if (ErrorCode e = dict_create_reserved(frame, &dictionary)) return e;
    if (source)
        if (ErrorCode e = dict_copy_shared_refs(frame, source)) return e;
    if (ErrorCode e = dict_compile(frame)) return e;
    if (file || text) {
        Input input;
        if (ErrorCode e = input.open(file, text)) return e;
        if (ErrorCode e = load_definitions(frame, &dictionary, &input)) return e;
    }
    // The new items take effect.
    // The blocks between the second block and the log area stay filler, which
    // the file check accepts: the block layer cannot yet take a block that was
    // never written into the cache to put it on the free list.
    return dict_compile(frame);
}

ErrorCode seam_dict_build_initial(CallFrame* frame, const char* file, const char* text) {
    return dict_build_initial(frame, file, text, nullptr);
}
