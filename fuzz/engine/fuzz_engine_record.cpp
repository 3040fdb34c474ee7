// Record streams from arbitrary bytes, their field types given by a function
// and by a dictionary's tables: decoding never reads past its input,
// a stream that decodes encodes again into one that decodes to the same
// tags, levels and values, and the stored-fields reader (which has a fast
// path of its own for short fields) reads such a stream as the same fields.
#include <cstdlib>
#include <cstring>

#include "dict/compiled.h"
#include "record/record.h"

namespace {

uint8_t types(void*, uint16_t tag) {
    return uint8_t(tag % 9);
}

// The same types from a dictionary's tables, as records of a database are
// read (every tenth tag left undefined: its bytes read as binary).
const CompiledDict* dictionary() {
    static const CompiledDict* const dict = [] {
        auto* d = new CompiledDict{};
        d->lowTag = 0;
        d->highTag = 299;
        for (uint16_t tag = 0; tag <= 299; ++tag)
            d->fields.push_back(FieldEntry{uint8_t(tag % 10 == 7 ? FIELD_TYPE_NONE : tag % 9), 0});
        dict_finish(d);
        return d;
    }();
    return dict;
}

void check(bool newer, bool tables, const uint8_t* data, size_t size) {
    StreamContext ctx{newer, newer, tables ? nullptr : types, nullptr};
    if (tables) ctx.dicts[1] = dictionary();
    NodePool pool;
    pool_init(&pool, 1024);
    Node* tree = nullptr;
    if (record_decode(&ctx, data, size, 7, &pool, &tree, nullptr) == 0) {
        std::vector<std::vector<uint8_t>> elements;
        RecordHeaderInfo h{123};
        if (record_encode(&ctx, tree, &h, &elements) != 0) std::abort();
        std::vector<uint8_t> stream;
        for (const auto& e : elements) {
            if (e.empty() || e.size() > ELEMENT_DATA_MAX) std::abort();
            stream.insert(stream.end(), e.begin(), e.end());
        }
        Node* again = nullptr;
        if (record_decode(&ctx, stream.data(), stream.size(), 7, &pool, &again, nullptr) != 0)
            std::abort();
        const Node* a = tree;
        const Node* b = again;
        for (; a && b; a = a->next, b = b->next)
            if (a->tag != b->tag || a->level != b->level || a->length != b->length ||
                (a->length && std::memcmp(node_value_ptr(a), node_value_ptr(b), a->length)))
                std::abort();
        if (a || b) std::abort();
        std::vector<RecordField> fields;
        if (record_fields(&ctx, data, size, &fields) != 0) std::abort();
        a = tree;
        for (const RecordField& f : fields) {
            if (!a || a->tag != f.tag || a->level != f.level) std::abort();
            a = a->next;
        }
        if (a) std::abort();
    }
    pool_free(&pool);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (bool tables : {false, true}) {
        check(true, tables, data, size);
        check(false, tables, data, size);
    }
    return 0;
}
