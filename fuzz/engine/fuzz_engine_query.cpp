// Query building, evaluation and planning against arbitrary token streams.
// Each input byte picks a token (an operator code, a field, a value of some
// kind with the bytes that follow); the tokens go through the cursor's
// building calls, then the query is evaluated against a fixed record and
// planned against a fixed dictionary. Every step must end in a status.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dict/compiled.h"
#include "engine/engine.h"
#include "query/query.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

const uint32_t kFields[] = {2, 3, 4, 5, 6, 7, 8, 9, 11, 99, QUERY_RECORD_NUMBER, 0x00090000u | 10};

Node* add_field(NodePool* pool, Node*& last, uint16_t tag, uint8_t level) {
    ErrorCode e = 0;
    Node* n = node_create(pool, tag, 0, &e);
    if (!n) std::abort();
    n->level = level;
    n->prev = last;
    last->next = n;
    last = n;
    return n;
}

// Record 5 of type 1 with two numbers, text, context, date, time, stamp,
// binary, a nested number and a field without a value.
Node* sample(NodePool* pool) {
    ErrorCode e = 0;
    Node* root = node_create(pool, 1, 5, &e);
    Node* last = root;
    node_set_i32(pool, add_field(pool, last, 2, 1), 1);
    node_set_i32(pool, add_field(pool, last, 2, 1), 5);
    node_set_text(pool, add_field(pool, last, 3, 1), "Hello World");
    node_set_context(pool, add_field(pool, last, 4, 1), 7);
    DbDate d{1997, 3, 5};
    node_set_date(pool, add_field(pool, last, 5, 1), &d);
    DbTime t{9, 5, 7, 25};
    node_set_time(pool, add_field(pool, last, 6, 1), &t);
    DbTmstamp s{1997, 3, 5, 9, 5, 7, 25};
    node_set_tmstamp(pool, add_field(pool, last, 7, 1), &s);
    node_set_binary(pool, add_field(pool, last, 8, 1), "\x01\x02\x03", 3);
    add_field(pool, last, 9, 1);
    node_set_i32(pool, add_field(pool, last, 10, 2), -42);
    add_field(pool, last, 11, 1);
    return root;
}

CompiledDict* dictionary() {
    static CompiledDict* d = [] {
        auto* x = new CompiledDict;
        x->lowTag = 2;
        x->highTag = 11;
        const uint8_t types[] = {NODE_NUMBER,  NODE_TEXT,   NODE_CONTEXT, NODE_DATE,   NODE_TIME,
                                 NODE_TMSTAMP, NODE_BINARY, NODE_CONTEXT, NODE_NUMBER, NODE_REAL};
        for (uint8_t t : types)
            x->fields.push_back(FieldEntry{t, 0});
        struct Ix {
            uint16_t number;
            std::vector<std::pair<std::vector<uint16_t>, uint32_t>> fields;
        };
        const Ix ixs[] = {
            {30, {{{4}, IXF_COMPOUND}, {{3}, IXF_COMPOUND}}},
            {31, {{{2}, NODE_NUMBER}}},
            {32, {{{2}, IXF_COMPOUND | IXF_POST | NODE_NUMBER}, {{3}, IXF_COMPOUND | IXF_POST}}},
            {33, {{{3}, IXF_CONTEXT}}},
            {34, {{{3}, IXF_EACH}}},
            {35, {{{5}, NODE_DATE}, {{7}, NODE_TMSTAMP}}},
            {36, {{{8}, NODE_BINARY}}},
            {37, {{{9, 10}, NODE_NUMBER}}},
            {38, {{{3}, IXF_UPPER}}},
        };
        for (const Ix& ix : ixs) {
            IndexDef def{};
            def.number = ix.number;
            def.container = 32001;
            def.field_count = uint16_t(ix.fields.size());
            x->indexFieldFirst.push_back(uint16_t(x->indexFields.size()));
            for (size_t k = 0; k < ix.fields.size(); ++k) {
                IndexFieldDef f{};
                f.options = ix.fields[k].second;
                f.component = (f.options & IXF_COMPOUND) ? uint8_t(k) : 0;
                x->indexFields.push_back(f);
                x->paths.push_back(ix.fields[k].first);
            }
            x->indexes.push_back(def);
        }
        x->containers = {32001};
        dict_finish(x);
        return x;
    }();
    return d;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CursorHandle c = nullptr;
    check(cursor_init(nullptr, 0, 0, &c) == 0);
    size_t i = 0;
    auto next = [&]() -> uint8_t { return i < size ? data[i++] : 0; };
    while (i < size && c->nodes.size() < 2000) {
        uint8_t b = next();
        ErrorCode e = 0;
        switch (b % 9) {
        case 0:
        case 1:
            e = cursor_add_op(c, uint16_t(15 + next() % 28));
            break;
        case 2:
            e = cursor_add_field(c, kFields[next() % (sizeof kFields / sizeof kFields[0])]);
            break;
        case 3: {
            uint32_t v = uint32_t(next()) | uint32_t(next()) << 8;
            e = cursor_add_value(c, (b & 0x10) ? QVAL_I32 : QVAL_U32, &v, 0);
            break;
        }
        case 4:
        case 5: {
            // A value of any kind over the bytes that follow, zero-padded so
            // that zero-terminated kinds end inside the buffer.
            uint16_t kind = next() % 17;
            size_t n = std::min<size_t>(next() % 24, size - i);
            std::vector<uint8_t> buf(data + i, data + i + n);
            i += n;
            buf.resize(n + 16, 0);
            uint32_t length = uint32_t(n);
            if (kind == QVAL_U32_LIST) length = uint32_t(n / 4);
            if ((b & 0x20) && kind >= QVAL_TEXT) length = 0;
            e = cursor_add_value(c, kind, buf.data(), length);
            break;
        }
        case 6:
            c->flags = uint16_t(next() | 0x100);
            break;
        case 7:
            e = cursor_config(c, uint16_t(29 + next() % 11), next() % 4);
            break;
        case 8:
            if (next() == 0xFF) e = cursor_reset(c);
            break;
        }
        (void)e;
    }
    // Sticky errors come back from every later building call.
    if (c->error) check(cursor_add_field(c, 2) == c->error);

    NodePool pool;
    pool_init(&pool, 1024);
    Node* rec = sample(&pool);
    ErrorCode err = 0;
    bool ok = query_eval_record(c, rec, &err);
    check(!(ok && err));

    PlanDict d{dictionary(), nullptr};
    QueryPlan plan;
    if (query_plan_dicts(c, &d, 1, &plan) == 0) {
        check(plan.from.size() <= KEY_BUFFER_SIZE * 8 && plan.until.size() <= KEY_BUFFER_SIZE * 8);
        if (plan.scan == SCAN_INDEX) check(plan.def && plan.def->number == plan.index);
        // The bounds against a key made of the input.
        size_t n = std::min<size_t>(size, KEY_MAX_LENGTH);
        (void)query_key_before_from(data, n, plan);
        (void)query_key_past_until(data, n, plan);
    }
    pool_free(&pool);
    check(cursor_free(&c) == 0 && c == nullptr);
    return 0;
}
