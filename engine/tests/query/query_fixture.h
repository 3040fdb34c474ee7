// Helpers of the query tests: token lists written as the caller writes a
// query, the expression tree printed in prefix form, record trees, and
// compiled dictionaries made by hand.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dict/compiled.h"
#include "engine/engine.h"
#include "query/query.h"

namespace querytest {

// One token: an operator, a field, or a value of a kind.
struct Tok {
    // The kind decides which member holds the data: n for Op, Field, U32 and I32, s for Text,
    // Multi, Wide and Bytes, list for List, stamp for Date, Time and Stamp.
    enum Kind { Op, Field, U32, I32, Text, Multi, Wide, Bytes, Date, Time, Stamp, List } kind = Op;
    uint32_t n = 0;
    std::string s;
    std::vector<uint32_t> list;
    DbTmstamp stamp{};
};
inline Tok make(Tok::Kind kind, uint32_t n = 0, std::string s = {}) {
    Tok t;
    t.kind = kind;
    t.n = n;
    t.s = std::move(s);
    return t;
}
inline Tok op(uint16_t code) {
    return make(Tok::Op, code);
}
inline Tok fld(uint32_t tag) {
    return make(Tok::Field, tag);
}
inline Tok u(uint32_t v) {
    return make(Tok::U32, v);
}
inline Tok i(int32_t v) {
    // The sign survives as a bit pattern: i(-1) stores 0xFFFFFFFF, and add passes those same four
    // bytes on as QVAL_I32.
    return make(Tok::I32, uint32_t(v));
}
inline Tok txt(const char* s) {
    return make(Tok::Text, 0, s);
}
inline Tok multi(const char* s) {
    return make(Tok::Multi, 0, s);
}
inline Tok wide(const char* s) {
    return make(Tok::Wide, 0, s);
}
// Takes a std::string so that the value may hold zero bytes; add passes its size rather than
// relying on a terminator.
inline Tok bytes(const std::string& s) {
    return make(Tok::Bytes, 0, s);
}
inline Tok lst(std::vector<uint32_t> v) {
    Tok t = make(Tok::List);
    t.list = std::move(v);
    return t;
}
inline Tok date(uint16_t y, uint8_t m, uint8_t d) {
    Tok t = make(Tok::Date);
    t.stamp = {y, m, d, 0, 0, 0, 0};
    return t;
}
inline Tok time(uint8_t h, uint8_t mi, uint8_t s, uint8_t hu) {
    Tok t = make(Tok::Time);
    t.stamp = {0, 0, 0, h, mi, s, hu};
    return t;
}
inline Tok stamp(uint16_t y, uint8_t m, uint8_t d, uint8_t h, uint8_t mi) {
    Tok t = make(Tok::Stamp);
    t.stamp = {y, m, d, h, mi, 0, 0};
    return t;
}

// Adds the tokens in order; the first failure.
inline ErrorCode add(Cursor* c, const std::vector<Tok>& toks) {
    // A failure does not stop the loop. Later tokens are still added, and the result is the
    // earliest error, or 0 when every token was accepted.
    ErrorCode first = 0;
    for (const Tok& t : toks) {
        ErrorCode e = 0;
        switch (t.kind) {
        case Tok::Op:
            e = cursor_add_op(c, uint16_t(t.n));
            break;
        case Tok::Field:
            e = cursor_add_field(c, t.n);
            break;
        case Tok::U32:
            // Values go in by address. The length stays 0 except for Bytes, which gives a byte
            // count, and List, which gives a count of elements.
            e = cursor_add_value(c, QVAL_U32, &t.n, 0);
            break;
        case Tok::I32:
            e = cursor_add_value(c, QVAL_I32, &t.n, 0);
            break;
        case Tok::Text:
            e = cursor_add_value(c, QVAL_TEXT, t.s.c_str(), 0);
            break;
        case Tok::Multi:
            e = cursor_add_value(c, QVAL_MULTIBYTE, t.s.c_str(), 0);
            break;
        case Tok::Wide: {
            // Each char is widened to one 16-bit unit without decoding, so this suits plain ASCII.
            // "ab" becomes 0x61, 0x62 and then the 0 pushed below, which has to be there because
            // no length is passed.
            std::vector<uint16_t> w(t.s.begin(), t.s.end());
            w.push_back(0);
            e = cursor_add_value(c, QVAL_TEXT16, w.data(), 0);
            break;
        }
        case Tok::Bytes:
            e = cursor_add_value(c, QVAL_BYTES, t.s.data(), uint32_t(t.s.size()));
            break;
        case Tok::List:
            e = cursor_add_value(c, QVAL_U32_LIST, t.list.data(), uint32_t(t.list.size()));
            break;
        case Tok::Date: {
            DbDate d{t.stamp.year, t.stamp.month, t.stamp.day};
            e = cursor_add_value(c, QVAL_DATE, &d, 0);
            break;
        }
        case Tok::Time: {
            DbTime d{t.stamp.hour, t.stamp.minute, t.stamp.second, t.stamp.hundredths};
            e = cursor_add_value(c, QVAL_TIME, &d, 0);
            break;
        }
        case Tok::Stamp:
            e = cursor_add_value(c, QVAL_TMSTAMP, &t.stamp, 0);
            break;
        }
        if (e && !first) first = e;
    }
    return first;
}

// The tree in prefix form: (op a b), fN for fields (N.M for paths), uN / iN
// for integers, "x" for text.
inline std::string show(const Cursor* c, int n) {
    // A negative index means no node, so a cursor whose root is negative prints as "-".
    if (n < 0) return "-";
    const QueryNode& q = c->nodes[size_t(n)];
    if (q.kind == QNODE_FIELD) {
        std::string s = "f";
        for (size_t k = 0; k < q.path.size(); ++k)
            s += (k ? "." : "") + std::to_string(q.path[k]);
        return s;
    }
    // Relies on the numbering of kinds: whatever is below QOP_AND and not a field is read as a
    // value and must have at least one entry in values. Just the first entry is printed.
    if (q.kind < QOP_AND) {
        const QueryValue& v = q.values.front();
        if (v.type == QV_UNSIGNED) return "u" + std::to_string(v.integer);
        if (v.type == QV_SIGNED) return "i" + std::to_string(v.integer);
        // Other types show their type number alone, so two values of such a type print alike
        // whatever they contain.
        return "v" + std::to_string(v.type);
    }
    // Children form a chain from first through next, ended by a negative index. With K as the
    // kind's number, children f4 and u1 give "(K f4 u1)".
    std::string s = "(" + std::to_string(q.kind);
    for (int k = q.first; k >= 0; k = c->nodes[size_t(k)].next)
        s += " " + show(c, k);
    return s + ")";
}
inline std::string show(const Cursor* c) {
    return show(c, c->root);
}

// A cursor without a database, freed at the end of the test.
struct Cur {
    Cursor* c = nullptr;
    Cur() { EXPECT_EQ(0u, cursor_init(nullptr, 0, 0, &c)); }
    // Each Cur owns its cursor. A copy would free the same one again, so hand it on through the
    // Cursor* conversion instead.
    ~Cur() { cursor_free(&c); }
    Cursor* operator->() { return c; }
    operator Cursor*() { return c; }
};

// Record trees: a root and fields added level by level.
struct Rec {
    // The nodes come from this pool, so root and every node reached from it are valid only while
    // the Rec lives.
    NodePool pool;
    Node* root = nullptr;
    Node* last = nullptr;
    explicit Rec(uint16_t tag, uint32_t number = 0) {
        pool_init(&pool, 1024);
        ErrorCode e = 0;
        root = node_create(&pool, tag, number, &e);
        last = root;
    }
    ~Rec() { pool_free(&pool); }
    // A field at the level (1 = child of the root) after the nodes so far.
    Node* field(uint8_t level, uint16_t tag) {
        ErrorCode e = 0;
        Node* n = node_create(&pool, tag, 0, &e);
        // The tree is kept as one flat list in which level alone expresses nesting. A child must
        // therefore be added after its parent and before the parent's next sibling: levels 1, 2, 1
        // make the second node a child of the first.
        n->level = level;
        n->prev = last;
        last->next = n;
        last = n;
        return n;
    }
    Rec& number(uint8_t level, uint16_t tag, int32_t v) {
        node_set_i32(&pool, field(level, tag), v);
        return *this;
    }
    Rec& text(uint8_t level, uint16_t tag, const char* s) {
        node_set_text(&pool, field(level, tag), s);
        return *this;
    }
    Rec& context(uint8_t level, uint16_t tag, uint32_t v) {
        node_set_context(&pool, field(level, tag), v);
        return *this;
    }
    Rec& binary(uint8_t level, uint16_t tag, const std::string& s) {
        // The length is cut to 16 bits, so keep the data to 65535 bytes at most.
        node_set_binary(&pool, field(level, tag), s.data(), uint16_t(s.size()));
        return *this;
    }
    Rec& date(uint8_t level, uint16_t tag, uint16_t y, uint8_t m, uint8_t d) {
        DbDate v{y, m, d};
        node_set_date(&pool, field(level, tag), &v);
        return *this;
    }
    Rec& time(uint8_t level, uint16_t tag, uint8_t h, uint8_t mi, uint8_t s, uint8_t hu) {
        DbTime v{h, mi, s, hu};
        node_set_time(&pool, field(level, tag), &v);
        return *this;
    }
    Rec& stamp(uint8_t level, uint16_t tag, uint16_t y, uint8_t m, uint8_t d, uint8_t h,
               uint8_t mi) {
        DbTmstamp v{y, m, d, h, mi, 0, 0};
        node_set_tmstamp(&pool, field(level, tag), &v);
        return *this;
    }
    Rec& parent(uint8_t level, uint16_t tag) {
        // Adds a field with no value; fields added next at level + 1 fall below it.
        field(level, tag);
        return *this;
    }
};

// Compiled dictionaries by hand.
struct IxField {
    // Tags from the outermost inwards: {1, 2} is field 2 below a root of type 1.
    std::vector<uint16_t> path;
    uint32_t options;
};
struct IxSpec {
    uint16_t number;
    uint16_t container;
    std::vector<IxField> fields;
    uint8_t language = 0;
};

// The caller owns the result; the tests put it in a unique_ptr.
inline CompiledDict* make_dict(const std::vector<std::pair<uint16_t, uint8_t>>& fields,
                               const std::vector<IxSpec>& indexes,
                               const std::vector<uint16_t>& containers) {
    auto* d = new CompiledDict;
    if (!fields.empty()) {
        d->lowTag = fields.front().first;
        d->highTag = fields.front().first;
        for (const auto& f : fields) {
            d->lowTag = std::min(d->lowTag, f.first);
            d->highTag = std::max(d->highTag, f.first);
        }
        // One slot for every tag from lowTag to highTag, gaps included, found by tag minus lowTag.
        // Tags 2 and 5 alone would give four slots, with 5 in slot 3.
        d->fields.resize(size_t(d->highTag - d->lowTag) + 1);
        for (const auto& f : fields)
            d->fields[f.first - d->lowTag].byte = f.second;
    }
    for (const IxSpec& x : indexes) {
        IndexDef def{};
        def.number = x.number;
        def.container = x.container;
        def.language = x.language;
        def.field_count = uint16_t(x.fields.size());
        // Must be taken before this index's fields are pushed, as it records where they start. If
        // the first index has two fields and the second one, the starts are 0 and 2.
        d->indexFieldFirst.push_back(uint16_t(d->indexFields.size()));
        for (size_t k = 0; k < x.fields.size(); ++k) {
            IndexFieldDef f{};
            f.options = x.fields[k].options;
            // Compound fields are numbered by position, as successive parts of one key. Fields
            // without the flag all get component 0.
            f.component = (f.options & IXF_COMPOUND) ? uint8_t(k) : 0;
            d->indexFields.push_back(f);
            // paths runs parallel to indexFields, so both must grow together; the same holds for
            // indexExtra and indexes below.
            d->paths.push_back(x.fields[k].path);
        }
        d->indexes.push_back(def);
        d->indexExtra.push_back(IndexExtra{});
    }
    d->containers = containers;
    // Comes last, once all the tables are filled.
    dict_finish(d);
    return d;
}

} // namespace querytest
