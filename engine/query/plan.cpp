// Planning a query: the ranges its and-chain puts on fields, the index that
// serves them best, and the key or record-number range the walk covers.
//
// Key ranges may be wider than the query (text keys without their case part,
// components after a range); whenever a range is not served exactly by the
// keys, every record is evaluated, so the range only ever narrows the walk.
#include <algorithm>
#include <cstring>

#include "data/values.h"
#include "dict/compiled.h"
#include "index/collate.h"
#include "index/keys_internal.h"
#include "query/query.h"

namespace {

const IndexDef* index_in(const CompiledDict* d, uint16_t number) {
    if (!d) return nullptr;
    for (const IndexDef& x : d->indexes)
        if (x.number == number) return &x;
    return nullptr;
}

const IndexDef* find_index(const PlanDict& pd, uint16_t number) {
    if (const IndexDef* x = index_in(pd.shared, number)) return x;
    return index_in(pd.local, number);
}

bool field_in(const CompiledDict* d, uint16_t tag, uint8_t* type) {
    if (!d || d->fields.empty() || tag < d->lowTag || tag > d->highTag) return false;
    size_t at = size_t(tag - d->lowTag);
    if (at >= d->fields.size()) return false;
    uint8_t t = d->fields[at].byte & FIELD_TYPE_MASK;
    if (t == FIELD_TYPE_NONE) return false;
    *type = t;
    return true;
}

// The field's value type (shared dictionary first); keyword tags and the
// tags from 32769 up are text without a definition.
ErrorCode field_type(const PlanDict& pd, uint16_t tag, uint8_t* type) {
    if (field_in(pd.shared, tag, type) || field_in(pd.local, tag, type)) return 0;
    if ((tag >= 32100 && tag <= 32172) || tag >= 32769) {
        *type = NODE_TEXT;
        return 0;
    }
    return ERR_BAD_FIELD;
}

bool is_integer(uint8_t t) {
    return t == QV_SIGNED || t == QV_UNSIGNED;
}
bool is_textual(uint8_t t) {
    return t == QV_PLAIN || t == QV_TEXT || t == QV_TEXT16;
}

// Whether a query value can stand for a field of the type.
bool suits(uint8_t fieldType, const QueryValue& v) {
    switch (fieldType) {
    case NODE_TEXT:
    case NODE_BINARY:
        return is_textual(v.type) || v.type == QV_BINARY;
    case NODE_NUMBER:
        return is_integer(v.type);
    case NODE_CONTEXT:
        return is_integer(v.type) && v.integer >= 0 && v.integer <= 0xFFFFFFFFll;
    case NODE_DATE:
        return v.type == QV_DATE;
    case NODE_TIME:
        return v.type == QV_TIME;
    case NODE_TMSTAMP:
        return v.type == QV_STAMP;
    default:
        return false;
    }
}

bool is_record_number(const QueryNode& n) {
    return n.kind == QNODE_FIELD && n.path.size() == 1 && n.path[0] == QUERY_RECORD_NUMBER;
}

// Every field's tags defined, every compared value suiting its field.
ErrorCode validate(const Cursor* c, const PlanDict& pd) {
    for (const QueryNode& n : c->nodes) {
        if (n.kind == QNODE_FIELD && !is_record_number(n)) {
            uint8_t t;
            for (uint16_t tag : n.path)
                if (ErrorCode e = field_type(pd, tag, &t)) return e;
        }
        if (!query_op_is_comparison(n.kind) || n.first < 0) continue;
        const QueryNode& a = c->nodes[size_t(n.first)];
        if (a.next < 0) continue;
        const QueryNode& b = c->nodes[size_t(a.next)];
        const QueryNode* f = a.kind == QNODE_FIELD ? &a : b.kind == QNODE_FIELD ? &b : nullptr;
        const QueryNode* v = a.kind < QOP_AND && a.kind != QNODE_FIELD   ? &a
                             : b.kind < QOP_AND && b.kind != QNODE_FIELD ? &b
                                                                         : nullptr;
        if (!f || !v) continue;
        if (is_record_number(*f)) {
            for (const QueryValue& x : v->values)
                if (x.type != QV_UNSIGNED) return ERR_BAD_KEY_TYPE;
            continue;
        }
        uint8_t t;
        if (ErrorCode e = field_type(pd, f->path.back(), &t)) return e;
        for (const QueryValue& x : v->values)
            if (!suits(t, x)) return ERR_BAD_KEY_TYPE;
    }
    return 0;
}

uint16_t mirror(uint16_t op) {
    switch (op) {
    case QOP_LESS:
        return QOP_GREATER;
    case QOP_LESS_EQUAL:
        return QOP_GREATER_EQUAL;
    case QOP_GREATER:
        return QOP_LESS;
    case QOP_GREATER_EQUAL:
        return QOP_LESS_EQUAL;
    default:
        return op;
    }
}

FieldRange& range_for(QueryPlan* plan, const std::vector<uint16_t>& path, bool presence) {
    for (FieldRange& r : plan->ranges)
        if (r.path == path && r.presence == presence) return r;
    plan->ranges.emplace_back();
    plan->ranges.back().path = path;
    plan->ranges.back().presence = presence;
    return plan->ranges.back();
}

// Keeps the tighter of two bounds of one side.
ErrorCode tighten(FieldRange& r, bool lower, const QueryValue& v, uint8_t flag, uint8_t language) {
    bool& has = lower ? r.hasLower : r.hasUpper;
    QueryValue& cur = lower ? r.lower : r.upper;
    uint8_t& curFlag = lower ? r.lowerFlag : r.upperFlag;
    if (has) {
        ErrorCode e = 0;
        int cmp = query_value_compare(v, cur, language, r.flags, &e);
        if (e) return e;
        bool tighter = lower ? cmp > 0 : cmp < 0;
        if (cmp == 0) tighter = flag == RANGE_EXCLUSIVE;
        if (!tighter) return 0;
    }
    has = true;
    cur = v;
    curFlag = flag;
    return 0;
}

// Ranges from the comparisons joined by and at the top of the tree; anything
// else there asks for every record to be evaluated.
ErrorCode extract(const Cursor* c, int at, QueryPlan* plan, std::vector<std::pair<int, bool>>* eq) {
    const QueryNode& n = c->nodes[size_t(at)];
    if (n.kind == QOP_AND || n.kind == QOP_AND_ALL) {
        for (int k = n.first; k >= 0; k = c->nodes[size_t(k)].next)
            if (ErrorCode e = extract(c, k, plan, eq)) return e;
        return 0;
    }
    if (n.kind == QNODE_FIELD) {
        range_for(plan, n.path, true);
        return 0;
    }
    bool ranged = n.kind == QOP_EQUAL || n.kind == QOP_EQUAL2 ||
                  (n.kind >= QOP_LESS && n.kind <= QOP_GREATER_EQUAL);
    if (!ranged || n.first < 0 || c->nodes[size_t(n.first)].next < 0) {
        plan->evaluate = true;
        return 0;
    }
    const QueryNode& a = c->nodes[size_t(n.first)];
    const QueryNode& b = c->nodes[size_t(a.next)];
    uint16_t op = n.kind;
    const QueryNode *f = &a, *v = &b;
    if (b.kind == QNODE_FIELD && a.kind != QNODE_FIELD) {
        f = &b;
        v = &a;
        op = mirror(op);
    }
    if (f->kind != QNODE_FIELD || v->kind >= QOP_AND || v->kind == QNODE_FIELD || v->list) {
        plan->evaluate = true;
        return 0;
    }
    const QueryValue& x = v->values.front();
    FieldRange& r = range_for(plan, f->path, false);
    r.flags = v->flags;
    if (op == QOP_EQUAL || op == QOP_EQUAL2) {
        // Two different values required of one field: a contradiction the
        // caller wrote, refused rather than answered with nothing.
        size_t ri = size_t(&r - plan->ranges.data());
        for (const auto& prior : *eq) {
            if (prior.first != int(ri)) continue;
            ErrorCode e = 0;
            if (query_value_compare(r.lower, x, c->language, r.flags, &e) != 0 || e)
                return ERR_BAD_ARGUMENT;
        }
        eq->push_back({int(ri), true});
        if (ErrorCode e = tighten(r, true, x, RANGE_INCLUSIVE, c->language)) return e;
        return tighten(r, false, x, RANGE_INCLUSIVE, c->language);
    }
    bool lower = op == QOP_GREATER || op == QOP_GREATER_EQUAL;
    uint8_t flag = (op == QOP_LESS || op == QOP_GREATER) ? RANGE_EXCLUSIVE : RANGE_INCLUSIVE;
    return tighten(r, lower, x, flag, c->language);
}

// ---- index choice ------------------------------------------------------------------

using Component = std::vector<const IndexFieldDef*>;

std::vector<Component> components_of(const IndexDef& x) {
    bool compound = x.field_count > 1;
    for (uint16_t f = 0; f < x.field_count && compound; ++f)
        compound = (x.fields[f].options & IXF_COMPOUND) != 0;
    std::vector<Component> comps;
    for (uint16_t f = 0; f < x.field_count; ++f) {
        size_t k = compound ? x.fields[f].component : 0;
        if (comps.size() <= k) comps.resize(k + 1);
        comps[k].push_back(&x.fields[f]);
    }
    return comps;
}

// An index path serves a query path when they are equal or when the index
// path names the record's root tag first.
bool path_serves(const IndexFieldDef& d, const std::vector<uint16_t>& p) {
    if (!d.path || d.path_length < p.size() || d.path_length > p.size() + 1) return false;
    return std::equal(p.begin(), p.end(), d.path + (d.path_length - p.size()));
}

struct Match {
    const FieldRange* range = nullptr;
    const IndexFieldDef* def = nullptr;
};

Match match_component(const Component& comp, const QueryPlan& plan) {
    Match best;
    uint8_t bestQ = RQ_UNUSABLE;
    for (const IndexFieldDef* d : comp) {
        if (d->options & IXF_EACH) continue;
        bool presence = (d->options & IXF_CONTEXT) != 0;
        for (const FieldRange& r : plan.ranges) {
            if (r.presence != presence || !path_serves(*d, r.path)) continue;
            uint8_t q = r.quality();
            if (q < bestQ) {
                bestQ = q;
                best = {&r, d};
            }
        }
    }
    return best;
}

struct Candidate {
    const IndexDef* def = nullptr;
    std::vector<Match> matched;
    std::vector<uint32_t> partial; // score after each matched component
};

Candidate evaluate_index(const IndexDef& x, const QueryPlan& plan) {
    Candidate c;
    c.def = &x;
    uint32_t score = 0;
    std::vector<Component> comps = components_of(x);
    for (size_t k = 0; k < comps.size(); ++k) {
        Match m = match_component(comps[k], plan);
        if (!m.range) break;
        score += uint32_t(k + 1) * m.range->quality();
        c.matched.push_back(m);
        c.partial.push_back(score);
    }
    return c;
}

bool better(const Candidate& a, const Candidate& b) {
    size_t m = std::min(a.matched.size(), b.matched.size());
    uint32_t sa = a.partial[m - 1], sb = b.partial[m - 1];
    if (sa != sb) return sa < sb;
    return a.matched.size() > b.matched.size();
}

// ---- keys ------------------------------------------------------------------------------

// The value in the stored encoding of a field of the type.
ErrorCode stored_form(const QueryValue& v, uint8_t fieldType, std::vector<uint8_t>* out) {
    out->clear();
    switch (fieldType) {
    case NODE_TEXT:
        if (!is_textual(v.type)) break;
        if (v.type == QV_PLAIN) {
            for (uint8_t b : v.bytes) {
                uint8_t buf[4];
                size_t n = text_put_char(buf, b);
                out->insert(out->end(), buf, buf + n);
            }
        } else {
            for (uint16_t code : v.codes) {
                if (code == 0) break;
                uint8_t buf[4];
                size_t n = text_put_char(buf, code);
                out->insert(out->end(), buf, buf + n);
            }
        }
        return 0;
    case NODE_BINARY:
        if (v.type != QV_BINARY && v.type != QV_PLAIN) break;
        *out = v.bytes;
        return 0;
    case NODE_NUMBER: {
        if (!is_integer(v.type)) break;
        uint8_t bcd[BCD_MAX_U32 + 2];
        bool negative = v.integer < 0;
        uint64_t mag = negative ? uint64_t(-v.integer) : uint64_t(v.integer);
        if (mag > 0xFFFFFFFFull) break;
        size_t n = bcd_from_integer(uint32_t(mag), negative, bcd);
        out->assign(bcd, bcd + n);
        return 0;
    }
    case NODE_CONTEXT: {
        if (!is_integer(v.type) || v.integer < 0 || v.integer > 0xFFFFFFFFll) break;
        uint32_t x = uint32_t(v.integer);
        *out = {uint8_t(x), uint8_t(x >> 8), uint8_t(x >> 16), uint8_t(x >> 24)};
        return 0;
    }
    case NODE_DATE:
        if (v.type != QV_DATE) break;
        *out = v.bytes;
        return 0;
    case NODE_TIME:
        if (v.type != QV_TIME) break;
        *out = v.bytes;
        return 0;
    case NODE_TMSTAMP:
        if (v.type != QV_STAMP) break;
        *out = v.bytes;
        return 0;
    default:
        break;
    }
    return ERR_TYPE_MISMATCH;
}

// The stored value as the key type reads it (as records' keys are made).
ErrorCode key_form(std::vector<uint8_t>* v, uint8_t fieldType, uint8_t keyType) {
    if (keyType == fieldType || v->empty()) return 0;
    uint8_t buf[CONVERTED_TEXT_MAX + 16];
    size_t n = 0;
    ErrorCode e = 0;
    if (keyType == NODE_TEXT && fieldType == NODE_NUMBER)
        e = number_to_text(v->data(), v->size(), buf, sizeof buf, &n);
    else if (keyType == NODE_TEXT && fieldType >= NODE_DATE && fieldType <= NODE_TMSTAMP)
        e = datetime_to_text(fieldType, v->data(), v->size(), buf, sizeof buf, &n);
    else if (keyType == NODE_NUMBER && fieldType == NODE_TEXT)
        e = text_to_number(v->data(), v->size(), buf, sizeof buf, &n);
    else
        return 0;
    if (e) return e == ERR_BAD_NUMBER_TEXT ? ERR_TYPE_MISMATCH : e;
    v->assign(buf, buf + n);
    return 0;
}

bool exact_key_type(uint8_t t) {
    return t == NODE_NUMBER || t == NODE_BINARY || t == NODE_CONTEXT || t == NODE_DATE ||
           t == NODE_TIME || t == NODE_TMSTAMP;
}

struct Piece {
    std::vector<uint8_t> key;
    bool loose = false; // a prefix of the keys it stands for, not a whole component
    bool letters = false; // loose only for the case part taken off: see QueryPlan::untilLetters
};

ErrorCode piece_for(const IndexDef& x, const IndexFieldDef& d, const FieldRange& r,
                    const QueryValue& v, const PlanDict& pd, Piece* out) {
    out->key.clear();
    out->loose = false;
    out->letters = false;
    if (d.options & IXF_CONTEXT) {
        uint16_t tag = d.path[d.path_length - 1];
        out->key = {0x1E, uint8_t(tag >> 8), uint8_t(tag)};
        return 0;
    }
    uint8_t ft = NODE_TEXT;
    if (r.path.size() == 1 && r.path[0] == QUERY_RECORD_NUMBER) return ERR_BAD_INDEX;
    if (ErrorCode e = field_type(pd, r.path.back(), &ft)) return e;
    std::vector<uint8_t> value;
    if (ErrorCode e = stored_form(v, ft, &value)) return e;
    uint8_t kt = uint8_t(d.options & IXF_KEY_TYPE);
    if (ErrorCode e = key_form(&value, ft, kt)) return e;
    if (value.size() > VALUE_MAX_LENGTH) return ERR_TYPE_MISMATCH;
    uint8_t key[KEY_BUFFER_SIZE];
    uint16_t len = KEY_MAX_LENGTH, post = 0;
    ErrorCode e =
        key_build(key, &len, value.data(), uint16_t(value.size()), d.options, &post, x.language);
    if (e == ERR_BUFFER_TOO_SMALL)
        out->loose = true;
    else if (e)
        return e == ERR_BAD_KEY_TYPE ? ERR_TYPE_MISMATCH : e;
    if (kt == NODE_TEXT) {
        // Without its case part a text key stands for every spelling in
        // upper and lower case; with post parts the case goes to the key's end.
        bool ignore = (r.flags & QF_IGNORE_CASE) && !(d.options & IXF_UPPER);
        bool postPart = (d.options & IXF_POST) != 0;
        if ((ignore || postPart) && post <= len) {
            len = uint16_t(len - post);
            // In place, the case part is followed by the next component:
            // a key without it only begins the keys it stands for.
            if (ignore && !postPart) out->loose = true;
            // Only the primary letters left (no byte below 8, so no
            // diacritic section): every spelling's key goes on with a
            // section marker (4 to 7), a longer name with a letter.
            out->letters = out->loose && e == 0 && !language_is_asian(x.language) &&
                           std::all_of(key, key + len, [](uint8_t b) { return b >= 8; });
        }
    }
    out->key.assign(key, key + len);
    return 0;
}

ErrorCode build_keys(const Candidate& cand, const PlanDict& pd, QueryPlan* plan) {
    const IndexDef& x = *cand.def;
    bool asian = language_is_asian(x.language);
    bool fromOpen = true, untilOpen = true; // still extending
    bool prevAsianText = false;
    bool exact = true;
    plan->hasUntil = false;
    for (size_t k = 0; k < cand.matched.size() && (fromOpen || untilOpen); ++k) {
        const Match& m = cand.matched[k];
        const FieldRange& r = *m.range;
        uint8_t kt = uint8_t(m.def->options & IXF_KEY_TYPE);
        bool text = kt == NODE_TEXT && !(m.def->options & IXF_CONTEXT);
        // A component's separator goes onto a key only with a bound for it: a
        // key ending in a separator would stop the walk at the first key of
        // the earlier components' value.
        const bool zeroFirst = prevAsianText;
        auto separate = [&](std::vector<uint8_t>* key) {
            if (k == 0) return;
            if (zeroFirst) key->push_back(0);
            key->push_back(KEY_SEPARATOR);
        };
        prevAsianText = asian && text;
        uint8_t ft = NODE_TEXT;
        if (!r.presence && field_type(pd, r.path.back(), &ft) == 0 && ft != kt) exact = false;
        if (!r.presence && !exact_key_type(kt)) exact = false;
        if (m.def->options & IXF_UPPER) exact = exact && !text;
        bool loose = false;
        if (fromOpen) {
            if (r.presence || r.hasLower) {
                Piece p;
                if (ErrorCode e =
                        piece_for(x, *m.def, r, r.presence ? QueryValue{} : r.lower, pd, &p))
                    return e;
                separate(&plan->from);
                plan->from.insert(plan->from.end(), p.key.begin(), p.key.end());
                plan->fromExclusive = !p.loose && !r.presence && r.lowerFlag == RANGE_EXCLUSIVE;
                loose = loose || p.loose;
            } else {
                fromOpen = false;
                plan->fromExclusive = false;
            }
        }
        if (untilOpen) {
            if (r.presence || r.hasUpper) {
                Piece p;
                if (ErrorCode e =
                        piece_for(x, *m.def, r, r.presence ? QueryValue{} : r.upper, pd, &p))
                    return e;
                separate(&plan->until);
                plan->until.insert(plan->until.end(), p.key.begin(), p.key.end());
                plan->hasUntil = true;
                plan->untilExclusive = !p.loose && !r.presence && r.upperFlag == RANGE_EXCLUSIVE;
                plan->untilPrefix = p.loose;
                plan->untilLetters = p.letters;
                loose = loose || p.loose;
            } else {
                untilOpen = false;
                plan->untilExclusive = false;
                plan->untilPrefix = false;
                plan->untilLetters = false;
            }
        }
        if (loose) exact = false;
        // Only an exact value lets the next component narrow the range.
        if (loose || r.quality() != RQ_EXACT) {
            if (k + 1 < cand.matched.size()) exact = false;
            break;
        }
    }
    // A range the keys do not serve exactly, or one on a field outside the
    // index, is checked on every record.
    for (const FieldRange& r : plan->ranges) {
        bool used = false;
        for (const Match& m : cand.matched)
            used = used || m.range == &r;
        if (!used) exact = false;
    }
    if (!exact) plan->evaluate = true;
    return 0;
}

ErrorCode record_number_range(QueryPlan* plan, const FieldRange& r) {
    if (r.hasLower) {
        int64_t lo = r.lower.integer + (r.lowerFlag == RANGE_EXCLUSIVE ? 1 : 0);
        plan->lowRecord = uint32_t(std::clamp<int64_t>(lo, 1, 0xFFFFFFFE));
        if (lo > 0xFFFFFFFD) plan->empty = true;
    }
    if (r.hasUpper) {
        int64_t hi = r.upper.integer - (r.upperFlag == RANGE_EXCLUSIVE ? 1 : 0);
        plan->highRecord = uint32_t(std::clamp<int64_t>(hi, 0, 0xFFFFFFFD));
        if (hi < 1) plan->empty = true;
    }
    if (plan->lowRecord > plan->highRecord) plan->empty = true;
    return 0;
}

} // namespace

uint8_t FieldRange::quality() const {
    if (presence) return RQ_EXACT;
    if (hasLower && hasUpper) {
        ErrorCode e = 0;
        if (lowerFlag == RANGE_INCLUSIVE && upperFlag == RANGE_INCLUSIVE &&
            query_value_compare(lower, upper, 0, flags, &e) == 0 && !e)
            return RQ_EXACT;
        return RQ_TWO_SIDED;
    }
    if (hasLower || hasUpper) return RQ_ONE_SIDED;
    return RQ_IGNORED;
}

ErrorCode query_plan_dicts(Cursor* c, const PlanDict* dicts, size_t count, QueryPlan* out) {
    *out = QueryPlan{};
    if (ErrorCode e = query_check_complete(c)) return e;
    for (size_t i = 0; i < count; ++i)
        if (ErrorCode e = validate(c, dicts[i])) return e;
    std::vector<std::pair<int, bool>> eq;
    if (c->root >= 0)
        if (ErrorCode e = extract(c, c->root, out, &eq)) return e;
    if (c->tagFilter) out->evaluate = true;
    // Bounds that contradict each other leave nothing to find.
    for (const FieldRange& r : out->ranges) {
        if (!r.hasLower || !r.hasUpper) continue;
        ErrorCode e = 0;
        int cmp = query_value_compare(r.lower, r.upper, c->language, r.flags, &e);
        if (e) return e;
        if (cmp > 0 ||
            (cmp == 0 && (r.lowerFlag == RANGE_EXCLUSIVE || r.upperFlag == RANGE_EXCLUSIVE)))
            out->empty = true;
    }

    // The record-number range, from the pseudo-field.
    const FieldRange* byNumber = nullptr;
    for (const FieldRange& r : out->ranges)
        if (r.path.size() == 1 && r.path[0] == QUERY_RECORD_NUMBER && !r.presence) byNumber = &r;

    Candidate chosen;
    if (c->indexFixed && c->index != CURSOR_NO_INDEX) {
        if (count == 0) return ERR_BAD_INDEX;
        for (size_t i = 0; i < count; ++i) {
            const IndexDef* x = find_index(dicts[i], c->index);
            if (!x || x->container != c->container) return ERR_BAD_INDEX;
        }
        chosen = evaluate_index(*find_index(dicts[0], c->index), *out);
        chosen.def = find_index(dicts[0], c->index);
    } else if (!c->indexFixed && count > 0) {
        std::vector<const IndexDef*> all;
        for (const CompiledDict* d : {dicts[0].shared, dicts[0].local})
            if (d)
                for (const IndexDef& x : d->indexes)
                    if (x.container == c->container) all.push_back(&x);
        for (const IndexDef* x : all) {
            bool everywhere = true;
            for (size_t i = 1; i < count; ++i)
                everywhere = everywhere && find_index(dicts[i], x->number);
            if (!everywhere) continue;
            Candidate cand = evaluate_index(*x, *out);
            if (cand.matched.empty()) continue;
            if (!chosen.def || better(cand, chosen)) chosen = cand;
        }
    }

    if (chosen.def) {
        out->scan = SCAN_INDEX;
        out->index = chosen.def->number;
        out->def = chosen.def;
        out->matched = uint16_t(chosen.matched.size());
        out->score = chosen.matched.empty() ? 0 : chosen.partial.back();
        if (ErrorCode e = build_keys(chosen, dicts[0], out)) return e;
        // An index scan does not narrow by record number.
        if (byNumber) out->evaluate = true;
        bool fieldsFromKeys = !c->wanted.empty();
        for (uint16_t tag : c->wanted) {
            bool component = false;
            for (uint16_t f = 0; f < chosen.def->field_count; ++f) {
                const IndexFieldDef& d = chosen.def->fields[f];
                component = component || (d.path && d.path[d.path_length - 1] == tag);
            }
            fieldsFromKeys = fieldsFromKeys && component;
        }
        out->fromKeys =
            !out->evaluate && !c->tagFilter &&
            (c->mode == CURSOR_READ_KEYS || (c->mode == CURSOR_READ_AUTO && fieldsFromKeys));
        return 0;
    }
    out->scan = SCAN_RECORDS;
    if (byNumber) record_number_range(out, *byNumber);
    for (const FieldRange& r : out->ranges)
        if (&r != byNumber) out->evaluate = true;
    return 0;
}

namespace {

// Compares a key with a bound over the shorter length and then by length;
// a longer key continued by a byte below 3 (the end of a component) stands
// for the same component value, and with prefix the bound stands for every
// key it begins, except, with letters, those that go on with a letter.
int range_compare(const uint8_t* key, size_t length, const std::vector<uint8_t>& bound,
                  bool prefix, bool letters) {
    size_t n = std::min(length, bound.size());
    int c = n ? std::memcmp(key, bound.data(), n) : 0;
    if (c) return c < 0 ? -1 : 1;
    if (length < bound.size()) return -1;
    if (length == bound.size()) return 0;
    const uint8_t next = key[bound.size()];
    if (next < 3) return 0;
    if (!prefix) return 1;
    return letters && next >= 8 ? 1 : 0;
}

} // namespace

bool query_key_before_from(const uint8_t* key, size_t length, const QueryPlan& plan) {
    if (plan.from.empty()) return false;
    int c = range_compare(key, length, plan.from, false, false);
    return c < 0 || (c == 0 && plan.fromExclusive);
}

bool query_key_past_until(const uint8_t* key, size_t length, const QueryPlan& plan) {
    if (!plan.hasUntil) return false;
    int c = range_compare(key, length, plan.until, plan.untilPrefix, plan.untilLetters);
    return c > 0 || (c == 0 && plan.untilExclusive);
}

ErrorCode query_plan(CallFrame* frame, Cursor* c) {
    // The dictionaries of every database, in the cursor's order: the first
    // one's indexes are the candidates.
    std::vector<PlanDict> dicts;
    for (DbHandle db : c->dbs) {
        if (db == frame->db) {
            dicts.push_back({dict_frame_local(frame), dict_frame_shared(frame)});
            continue;
        }
        CallFrame f{};
        uint32_t implicit = 0;
        ErrorCode e = call_enter(db, c->store, NEED_READ, ENTER_IN_TRANSACTION, TFLAG_IMPLICIT,
                                 &implicit, &f);
        // The compiled dictionaries outlive the call: the database's shared
        // state owns them.
        if (!e) dicts.push_back({dict_frame_local(&f), dict_frame_shared(&f)});
        if (f.env) {
            e = call_end_implicit(&f, implicit, e);
            call_exit(&f, &e);
        }
        if (e) return e;
    }
    ErrorCode e = query_plan_dicts(c, dicts.data(), dicts.size(), &c->plan);
    if (!e) c->planned = true;
    return e;
}
