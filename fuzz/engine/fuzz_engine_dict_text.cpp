// Dictionary text over arbitrary bytes: every read ends in a status, the trees
// it hands out are well formed, and a file source gives exactly what the same
// bytes give from memory.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/fileio.h"
#include "engine/dict.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// One well-formed definition: a single level-0 root, no level jump.
void check_tree(const Node* root) {
    check(root && root->level == 0 && !root->prev);
    for (const Node* n = root->next; n; n = n->next) {
        check(n->prev && n->level >= 1 && n->level <= n->prev->level + 1);
        check(n->level <= 31);
    }
}

// Status and shape of each definition, in order.
std::string read_all(DictTextSource* src) {
    NodePool pool;
    pool_init(&pool, 1024);
    DictNameTable names;
    dict_names_init(&names);
    std::string trace;
    for (int i = 0; i < 100000; ++i) {
        Node* root = nullptr;
        ErrorCode e = dict_text_read(&pool, src, &root, &names);
        trace += std::to_string(e) + ":";
        if (e) {
            check(!root);
            break;
        }
        check_tree(root);
        for (const Node* n = root; n; n = n->next)
            trace += std::to_string(n->level) + "/" + std::to_string(n->tag) + "/" +
                     std::to_string(n->length) + ",";
        pool_reset(&pool, nullptr);
    }
    dict_names_free(&names);
    pool_free(&pool);
    return trace;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    DictTextSource mem{nullptr, text, uint32_t(size)};
    std::string from_memory = read_all(&mem);

    static const std::string path = "/tmp/fuzz_engine_dict_text_" + std::to_string(getpid());
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    FileHandle fh;
    if (file_open(path.c_str(), FILE_READ_ONLY, &fh, 1) == 0) {
        DictTextSource file{&fh, nullptr, 0};
        check(read_all(&file) == from_memory);
        file_close(&fh);
    }
    std::remove(path.c_str());
    return 0;
}
