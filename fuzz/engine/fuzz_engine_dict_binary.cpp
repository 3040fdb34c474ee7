// The binary dictionary file over arbitrary bytes: every read ends in a
// status, the trees it hands out are well formed, and a file source (through
// the signature check) gives exactly what the same bytes give from memory.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/fileio.h"
#include "engine/dict.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// Levels may rise by one at most from a node to the next but drop by any amount: 0, 1, 2, 1
// passes, while 0, 2 aborts. A second level-0 node in the chain aborts too, and a lone root
// passes.
void check_tree(const Node* root) {
    check(root && root->level == 0 && !root->prev);
    for (const Node* n = root->next; n; n = n->next)
        check(n->prev && n->level >= 1 && n->level <= n->prev->level + 1);
}

// Reads until the first nonzero status and puts that status in the trace as well, so two sources
// compare equal only if they also stop the same way after the same definitions.
std::string read_all(DictBinaryReader* reader) {
    NodePool pool;
    pool_init(&pool, 1024);
    std::string trace;
    for (int i = 0; i < 100000; ++i) {
        Node* root = nullptr;
        uint32_t seq = 0;
        ErrorCode e = dict_binary_read(reader, &pool, &root, &seq);
        trace += std::to_string(e) + ":";
        if (e) {
            check(!root);
            break;
        }
        check_tree(root);
        trace += std::to_string(seq) + "#" + std::to_string(node_record_number(root)) + ",";
        for (const Node* n = root; n; n = n->next)
            trace += std::to_string(n->level) + "/" + std::to_string(n->tag) + "/" +
                     std::to_string(n->length) + ",";
        // The nodes come from this pool, so the reset has to wait until the tree is checked and
        // traced.
        pool_reset(&pool, nullptr);
    }
    pool_free(&pool);
    return trace;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DictBinaryReader mem;
    dict_binary_open_memory(&mem, data, uint32_t(size));
    std::string from_memory = read_all(&mem);
    dict_binary_close(&mem);

    // The process id keeps fuzzers running in parallel off each other's file; each input
    // overwrites it.
    static const std::string path = "/tmp/fuzz_engine_dict_binary_" + std::to_string(getpid());
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    // Eight bytes, 0xFF and seven letters, without the terminating zero. The memory reader gets
    // the data without them.
    std::fwrite("\xFF"
                "KVRDICT",
                1, 8, f);
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    FileHandle fh;
    if (file_open(path.c_str(), FILE_READ_ONLY, &fh, 1) == 0) {
        uint8_t binary = 0;
        check(dict_file_kind(&fh, &binary) == 0 && binary == 1);
        DictBinaryReader file;
        if (dict_binary_open_file(&file, &fh) == 0) {
            check(read_all(&file) == from_memory);
            dict_binary_close(&file);
        }
        file_close(&fh);
    }
    std::remove(path.c_str());
    return 0;
}
