// Evaluating a query against a record tree: three-valued logic over the
// occurrences of repeated fields, comparisons of every value type, integer
// arithmetic, prefixes and patterns.
#include <algorithm>
#include <bit>
#include <cstring>

#include "data/charset.h"
#include "data/values.h"
#include "index/collate.h"
#include "query/query.h"

namespace {

bool is_integer(uint8_t t) {
    return t == QV_SIGNED || t == QV_UNSIGNED;
}
bool is_collated(uint8_t t) {
    return t == QV_TEXT || t == QV_TEXT16;
}
bool is_binary(uint8_t t) {
    return t == QV_BINARY || t == QV_FIELD_BINARY;
}
bool is_textual(uint8_t t) {
    return t == QV_PLAIN || is_collated(t);
}

// Character codes of a text value (plain bytes are characters of set 0),
// without the terminator.
std::vector<uint16_t> codes_of(const QueryValue& v) {
    if (v.type == QV_PLAIN) {
        std::vector<uint16_t> out(v.bytes.begin(), v.bytes.end());
        return out;
    }
    std::vector<uint16_t> out(v.codes);
    if (!out.empty() && out.back() == 0) out.pop_back();
    return out;
}

// Bytes of a value for byte-wise comparison with binary values.
std::vector<uint8_t> bytes_of(const QueryValue& v) {
    if (!is_collated(v.type)) return v.bytes;
    std::vector<uint8_t> out;
    for (uint16_t code : codes_of(v)) {
        uint8_t buf[4];
        size_t n = text_put_char(buf, code);
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

uint8_t fold_byte(uint8_t b) {
    if (b >= 'a' && b <= 'z') return uint8_t(b - 32);
    if (b >= 0xE0 && b <= 0xFE && b != 0xF7) return uint8_t(b - 32);
    return b;
}

int sign(int v) {
    return v < 0 ? -1 : v > 0 ? 1 : 0;
}

int compare_bytes(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, bool fold) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        uint8_t x = fold ? fold_byte(a[i]) : a[i];
        uint8_t y = fold ? fold_byte(b[i]) : b[i];
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

const std::vector<uint8_t>& collated_key(const QueryValue& v, uint8_t language, bool ignore) {
    QueryValue::Collated& k = v.collated;
    // The value the key was made from, as it was (the common case: a value
    // of the query compared with record after record) costs no copy.
    if (!k.key.empty() && k.type == v.type && k.language == language && k.ignore == ignore &&
        v.type != QV_PLAIN && !v.codes.empty() && v.codes.back() == 0 && k.codes == v.codes)
        return k.key;
    std::vector<uint16_t> codes = codes_of(v);
    codes.push_back(0);
    if (k.key.empty() || k.type != v.type || k.language != language || k.ignore != ignore ||
        k.codes != codes) {
        // The keys made last, shared by every value: planning compares a
        // query's bounds on copies of its values, and their keys serve the
        // values themselves when records are evaluated.
        constexpr size_t RECENT = 4;
        thread_local QueryValue::Collated recent[RECENT];
        thread_local size_t next = 0;
        const QueryValue::Collated* hit = nullptr;
        for (const QueryValue::Collated& r : recent)
            if (!r.key.empty() && r.type == v.type && r.language == language &&
                r.ignore == ignore && r.codes == codes)
                hit = &r;
        if (hit) {
            k = *hit;
            return k.key;
        }
        text_collate_key(codes.data(), 0, language, ignore, 1, &k.key);
        k.codes = std::move(codes);
        k.type = v.type;
        k.language = language;
        k.ignore = ignore;
        recent[next] = k;
        next = (next + 1) % RECENT;
    }
    return k.key;
}

int compare_keys(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
    if (c == 0) c = a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
    return sign(c);
}

int compare_collated(std::vector<uint16_t> a, std::vector<uint16_t> b, uint8_t language,
                     bool ignore) {
    a.push_back(0);
    b.push_back(0);
    return sign(text_collate_compare(a.data(), b.data(), 0, language, ignore, 1));
}

inline uint16_t fold_code(uint16_t c, bool fold) {
    if (!fold) return c;
    if (c < 0x80) return (c >= 'a' && c <= 'z') ? uint16_t(c - 32) : c;
    return char_to_upper(c);
}
// A byte of stored text that is a character of the first set (below 0x80).
inline uint16_t fold_code(uint8_t c, bool fold) {
    return (fold && c >= 'a' && c <= 'z') ? uint16_t(c - 32) : c;
}

// Pattern matching of character codes: '*' any run, '?' any one character.
// The pattern is already folded when fold is set; the text is folded here.
// Ch: uint16_t codes, or uint8_t for text made of first-set characters only.
template <class Ch>
bool match_codes(const Ch* t, size_t tn, const uint16_t* p, size_t pn, bool fold) {
    size_t ti = 0, pi = 0, star = SIZE_MAX, mark = 0;
    while (ti < tn) {
        if (pi < pn && (p[pi] == '?' || p[pi] == fold_code(t[ti], fold))) {
            ++ti;
            ++pi;
        } else if (pi < pn && p[pi] == '*') {
            star = pi++;
            mark = ti;
        } else if (star != SIZE_MAX) {
            pi = star + 1;
            ti = ++mark;
        } else {
            return false;
        }
    }
    while (pi < pn && p[pi] == '*')
        ++pi;
    return pi == pn;
}

// A pattern "*text*" (no other wildcard) asks whether the text occurs anywhere.
template <class Ch>
bool contains_codes(const Ch* t, size_t tn, const uint16_t* lit, size_t ln, bool fold) {
    if (ln > tn) return false;
    const uint16_t first = lit[0];
    for (size_t i = 0; i + ln <= tn; ++i) {
        if (fold_code(t[i], fold) != first) continue;
        size_t j = 1;
        while (j < ln && fold_code(t[i + j], fold) == lit[j])
            ++j;
        if (j == ln) return true;
    }
    return false;
}

// contains_codes over text of first-set characters only, with the literal
// as Pattern::want and Pattern::mask give it. Eight text bytes at a time are
// searched for the literal's first character (a zero byte of (t | m0) ^ w0;
// the test may also flag a byte above a true zero, never miss one), and each
// place flagged is compared in full.
bool contains_ascii(const uint8_t* t, size_t tn, const uint8_t* want, const uint8_t* mask,
                    size_t ln) {
    if (ln > tn) return false;
    const uint8_t w0 = want[0], m0 = mask[0];
    const size_t last = tn - ln; // the last place the literal can start
    auto rest_at = [&](size_t i) {
        size_t j = 1;
        while (j < ln && (t[i + j] | mask[j]) == want[j])
            ++j;
        return j == ln;
    };
    constexpr uint64_t LOW = 0x0101010101010101ull, HIGH = 0x8080808080808080ull;
    const uint64_t wantAll = LOW * w0, maskAll = LOW * m0;
    size_t i = 0;
    // Byte k of the text is byte k of the word only on a little-endian machine.
    if constexpr (std::endian::native == std::endian::little) {
        for (; i + 8 <= tn && i <= last; i += 8) {
            uint64_t x;
            std::memcpy(&x, t + i, 8);
            const uint64_t y = (x | maskAll) ^ wantAll;
            for (uint64_t z = (y - LOW) & ~y & HIGH; z; z &= z - 1) {
                const size_t at = i + size_t(std::countr_zero(z) >> 3);
                if (at > last) return false;
                if ((t[at] | m0) == w0 && rest_at(at)) return true;
            }
        }
    }
    for (; i <= last; ++i)
        if ((t[i] | m0) == w0 && rest_at(i)) return true;
    return false;
}

// The character codes of a text value in place (plain bytes are copied into room).
const uint16_t* codes_view(const QueryValue& v, std::vector<uint16_t>* room, size_t* n) {
    if (v.type == QV_PLAIN) {
        room->assign(v.bytes.begin(), v.bytes.end());
        *n = room->size();
        return room->data();
    }
    size_t len = v.codes.size();
    if (len && v.codes[len - 1] == 0) --len;
    *n = len;
    return v.codes.data();
}

// A pattern ready for matching: folded when case is ignored, its negation
// taken off, and whether it only asks for a text anywhere ("*text*").
struct Pattern {
    bool valid = false;
    uint16_t flags = 0;
    uint8_t type = 0;               // of the value it was made from
    std::vector<uint8_t> bytes;     // the value's bytes (plain text)
    std::vector<uint16_t> source;   // the value's codes (other text), without the terminator
    std::vector<uint16_t> codes;    // folded, without the negation
    bool negate = false, contains = false;
    size_t fixed = 0; // characters a text needs at least
    // "*text*" against text of first-set characters only: a text byte t
    // matches literal character k when (t | mask[k]) == want[k] (mask 0x20
    // for a letter when case is ignored); asciiNever when some literal
    // character matches no such byte.
    std::vector<uint8_t> want, mask;
    bool asciiNever = false;
};

// The pattern of a text value (not empty, pn codes or plain bytes), prepared
// once for the record after record it is matched with.
thread_local Pattern lastPattern;

const Pattern& prepare_pattern(const QueryValue& v, const uint16_t* codes, size_t pn,
                               uint16_t flags) {
    Pattern& last = lastPattern;
    const bool plain = v.type == QV_PLAIN;
    last.valid = true;
    last.flags = flags;
    last.type = v.type;
    if (plain) {
        last.bytes = v.bytes;
        last.source.assign(v.bytes.begin(), v.bytes.end());
    } else {
        last.bytes.clear();
        last.source.assign(codes, codes + pn);
    }
    last.codes = last.source;
    if (flags & QF_IGNORE_CASE)
        for (auto& c : last.codes)
            c = char_to_upper(c);
    last.negate = false;
    if ((flags & QF_PATTERN) && !last.codes.empty() && last.codes[0] == '!') {
        last.negate = true;
        last.codes.erase(last.codes.begin());
    }
    size_t wild = 0;
    last.fixed = 0;
    for (uint16_t c : last.codes) {
        last.fixed += c != '*';
        wild += c == '*' || c == '?';
    }
    const size_t n = last.codes.size();
    last.contains = (flags & QF_PATTERN) && n >= 3 && wild == 2 && last.codes[0] == '*' &&
                    last.codes[n - 1] == '*';
    last.want.clear();
    last.mask.clear();
    last.asciiNever = false;
    if (last.contains) {
        const bool fold = flags & QF_IGNORE_CASE;
        for (size_t k = 1; k + 1 < n; ++k) {
            const uint16_t c = last.codes[k];
            // A byte below 0x80 folds to a-z taken to A-Z only.
            if (c >= 0x80 || (fold && c >= 'a' && c <= 'z')) last.asciiNever = true;
            const uint8_t m = (fold && c >= 'A' && c <= 'Z') ? 0x20 : 0;
            last.mask.push_back(m);
            last.want.push_back(uint8_t(c | m));
        }
    }
    return last;
}

// Whether the pattern last prepared was made from v (codes, pn) under flags:
// compared in place, as record after record asks.
inline bool same_pattern(const Pattern& last, const QueryValue& v, const uint16_t* codes,
                         size_t pn, uint16_t flags) {
    if (!last.valid || last.flags != flags) return false;
    if (v.type == QV_PLAIN) {
        if (last.type != QV_PLAIN || last.bytes.size() != pn) return false;
        const uint8_t* a = last.bytes.data();
        const uint8_t* b = v.bytes.data();
        for (size_t i = 0; i < pn; ++i)
            if (a[i] != b[i]) return false;
        return true;
    }
    if (last.type == QV_PLAIN || last.source.size() != pn) return false;
    const uint16_t* a = last.source.data();
    for (size_t i = 0; i < pn; ++i)
        if (a[i] != codes[i]) return false;
    return true;
}

// The text (tn characters) matched with the pattern value right.
template <class Ch>
bool pattern_matches_text(const Ch* text, size_t tn, const QueryValue& right, uint16_t flags) {
    const bool fold = flags & QF_IGNORE_CASE;
    const uint16_t pf = uint16_t(flags & (QF_PATTERN | QF_IGNORE_CASE));
    // Plain bytes are characters of set 0; an empty pattern takes the empty text only.
    size_t pn = right.codes.size();
    if (right.type == QV_PLAIN)
        pn = right.bytes.size();
    else if (pn && right.codes[pn - 1] == 0)
        --pn;
    if (pn == 0) return tn == 0;
    const Pattern& pat = same_pattern(lastPattern, right, right.codes.data(), pn, pf)
                             ? lastPattern
                             : prepare_pattern(right, right.codes.data(), pn, pf);
    const uint16_t* p = pat.codes.data();
    const size_t n = pat.codes.size();
    if (!(flags & QF_PATTERN)) {
        if (tn != n) return false;
        for (size_t i = 0; i < tn; ++i)
            if (fold_code(text[i], fold) != p[i]) return false;
        return true;
    }
    bool m = false;
    if (pat.fixed <= tn) {
        if constexpr (sizeof(Ch) == 1)
            m = pat.contains ? !pat.asciiNever && contains_ascii(text, tn, pat.want.data(),
                                                                 pat.mask.data(), n - 2)
                             : match_codes(text, tn, p, n, fold);
        else
            m = pat.contains ? contains_codes(text, tn, p + 1, n - 2, fold)
                             : match_codes(text, tn, p, n, fold);
    }
    return pat.negate ? !m : m;
}

bool pattern_matches(const QueryValue& left, const QueryValue& right, uint16_t flags) {
    // Room kept from call to call: a pattern is matched against record after record.
    thread_local std::vector<uint16_t> textRoom;
    size_t tn = 0;
    const uint16_t* text = codes_view(left, &textRoom, &tn);
    return pattern_matches_text(text, tn, right, flags);
}

// A stored text value matched with a pattern straight from its bytes, when
// every byte is a character of the first set (below 0x80 and not 0: those
// stand for themselves, as field_value_into reads them). False when the
// text holds anything else; *result is then untouched.
bool stored_text_matches(const uint8_t* p, size_t len, const QueryValue& right, uint16_t flags,
                         bool* result) {
    size_t i = 0;
    for (; i + 8 <= len; i += 8) { // eight bytes at a time: a high bit or a zero byte
        uint64_t x;
        std::memcpy(&x, p + i, 8);
        constexpr uint64_t LOW = 0x0101010101010101ull, HIGH = 0x8080808080808080ull;
        if ((x & HIGH) || ((x - LOW) & ~x & HIGH)) return false;
    }
    for (; i < len; ++i)
        if (uint8_t(p[i] - 1) >= 0x7F) return false;
    *result = pattern_matches_text(p, len, right, flags);
    return true;
}

// The comparisons that put two values in order.
bool is_order_op(uint16_t op) {
    switch (op) {
    case QOP_EQUAL:
    case QOP_EQUAL2:
    case QOP_NOT_EQUAL:
    case QOP_LESS:
    case QOP_LESS_EQUAL:
    case QOP_GREATER:
    case QOP_GREATER_EQUAL: return true;
    default: return false;
    }
}

// Whether an order comparison holds, c the sign of left against right.
bool order_holds(uint16_t op, int c) {
    switch (op) {
    case QOP_EQUAL:
    case QOP_EQUAL2: return c == 0;
    case QOP_NOT_EQUAL: return c != 0;
    case QOP_LESS: return c < 0;
    case QOP_LESS_EQUAL: return c <= 0;
    case QOP_GREATER: return c > 0;
    default: return c >= 0; // QOP_GREATER_EQUAL
    }
}

// The collation key of stored text made only of printable characters of the
// first set (32-126), or null for any other text. Those bytes read as codes
// and written back are the same bytes, so the key is the one collated_key
// makes of the text read as a value. The last key made is kept with its
// bytes: a record's text is often put against both ends of a range.
const std::vector<uint8_t>* printable_text_key(const uint8_t* p, size_t len, uint8_t language,
                                               bool ignore) {
    if (len == 0 || len > VALUE_MAX_LENGTH) return nullptr;
    for (size_t i = 0; i < len; ++i)
        if (p[i] < 32 || p[i] > 126) return nullptr;
    struct Last {
        bool valid = false, ignore = false;
        uint8_t language = 0;
        std::vector<uint8_t> bytes, key;
    };
    thread_local Last last;
    if (last.valid && last.language == language && last.ignore == ignore &&
        last.bytes.size() == len && std::memcmp(last.bytes.data(), p, len) == 0)
        return &last.key;
    last.valid = false;
    last.bytes.assign(p, p + len);
    // The bytes are the stored text text_collate_key would rebuild from the
    // value's codes: its key is built from them as they are.
    std::vector<uint8_t>& key = last.key;
    key.resize(4 * len + 16);
    uint16_t keyLength = uint16_t(std::min<size_t>(key.size(), 0xFFFF));
    if (language_is_asian(language))
        key_build_text_asian(p, uint16_t(len), key.data(), &keyLength, ignore, nullptr, language);
    else
        key_build_text(p, uint16_t(len), key.data(), &keyLength, ignore, nullptr, language);
    key.resize(keyLength);
    last.language = language;
    last.ignore = ignore;
    last.valid = true;
    return &last.key;
}

// One pair of a comparison: true or false, or an error for types that do not compare.
bool compare_pair(uint16_t op, const QueryValue& l, const QueryValue& r, uint8_t language,
                  uint16_t flags, ErrorCode* error) {
    bool ignore = flags & QF_IGNORE_CASE;
    if (op == QOP_BEGINS) {
        if (l.type == QV_PLAIN && r.type == QV_PLAIN) {
            if (l.bytes.size() < r.bytes.size()) return false;
            std::vector<uint8_t> head(l.bytes.begin(), l.bytes.begin() + long(r.bytes.size()));
            return compare_bytes(head, r.bytes, ignore) == 0;
        }
        if (is_textual(l.type) && is_textual(r.type)) {
            std::vector<uint16_t> a = codes_of(l), b = codes_of(r);
            if (a.size() < b.size()) return false;
            a.resize(b.size());
            return compare_collated(a, b, language, ignore) == 0;
        }
        if ((is_binary(l.type) || is_textual(l.type)) && (is_binary(r.type) || is_textual(r.type)))
            return bytes_of(l) == bytes_of(r);
        *error = ERR_BAD_ARGUMENT;
        return false;
    }
    if (op == QOP_MATCHES) {
        if (is_textual(l.type) && is_textual(r.type)) return pattern_matches(l, r, flags);
        if ((is_binary(l.type) || is_textual(l.type)) &&
            (is_binary(r.type) || is_textual(r.type))) {
            std::vector<uint8_t> a = bytes_of(l), b = bytes_of(r);
            return std::search(a.begin(), a.end(), b.begin(), b.end()) != a.end();
        }
        *error = ERR_BAD_ARGUMENT;
        return false;
    }
    int c = query_value_compare(l, r, language, flags, error);
    if (*error) return false;
    if (!is_order_op(op)) {
        *error = ERR_BAD_ARGUMENT;
        return false;
    }
    return order_holds(op, c);
}

uint8_t and3(uint8_t a, uint8_t b) {
    if (a == QT_FALSE || b == QT_FALSE) return QT_FALSE;
    return (a == QT_BOTH || b == QT_BOTH) ? QT_BOTH : QT_TRUE;
}
uint8_t or3(uint8_t a, uint8_t b) {
    if (a == QT_TRUE || b == QT_TRUE) return QT_TRUE;
    return (a == QT_BOTH || b == QT_BOTH) ? QT_BOTH : QT_FALSE;
}

bool value_truthy(const QueryValue& v) {
    if (is_integer(v.type)) return v.integer != 0;
    if (is_collated(v.type)) return !codes_of(v).empty();
    for (uint8_t b : v.bytes)
        if (b) return true;
    return !v.bytes.empty() && !(v.type == QV_DATE || v.type == QV_TIME || v.type == QV_STAMP);
}

// One field's value as stored: its bytes and value type.
struct FieldRef {
    const uint8_t* value;
    uint16_t length;
    uint8_t type; // NODE_TYPE_MASK bits
};

ErrorCode field_value_into(const FieldRef& f, QueryValue* out);

// Every occurrence of a field path in a record: the fields, in tree order,
// whose tags below the root follow the path. level(i), tag(i) describe field
// i of count (0 the root).
template <class Level, class Tag, class F>
void each_on_path(size_t count, Level level, Tag tag, const std::vector<uint16_t>& path, F f) {
    if (path.empty()) return;
    const int rootLevel = level(0);
    if (path.size() == 1) { // a field right below the root: no tags above it to follow
        for (size_t i = 1; i < count; ++i) {
            const int rel = level(i) - rootLevel;
            if (rel <= 0) break;
            if (rel == 1 && tag(i) == path[0]) f(i);
        }
        return;
    }
    uint16_t tags[256];
    const size_t want = path.size();
    for (size_t i = 1; i < count; ++i) {
        const int rel = level(i) - rootLevel;
        if (rel <= 0) break;
        if (rel > 255) continue;
        tags[rel] = tag(i);
        if (size_t(rel) != want) continue;
        bool same = true;
        for (size_t k = 0; k < want && same; ++k)
            same = tags[k + 1] == path[k];
        if (same) f(i);
    }
}

// A record as a tree of nodes.
struct NodeRecord {
    Node* root;
    uint16_t root_tag() const { return root->tag; }
    uint32_t number() const { return node_record_number(root); }
    template <class F> void each(const std::vector<uint16_t>& path, F f) const {
        if (!root || path.empty()) return;
        auto ref = [](const Node* n) {
            return FieldRef{static_cast<const uint8_t*>(node_value_ptr(n)), n->length,
                            uint8_t(n->type & NODE_TYPE_MASK)};
        };
        if (path.size() == 1) {
            for (Node* n = root->next; n && n->level > root->level; n = n->next)
                if (n->level == root->level + 1 && n->tag == path[0]) f(ref(n));
            return;
        }
        uint16_t tags[256];
        const size_t want = path.size();
        for (Node* n = root->next; n && n->level > root->level; n = n->next) {
            const size_t rel = size_t(n->level - root->level);
            if (rel > 255) continue;
            tags[rel] = n->tag;
            if (rel != want) continue;
            bool same = true;
            for (size_t i = 0; i < want && same; ++i)
                same = tags[i + 1] == path[i];
            if (same) f(ref(n));
        }
    }
};

// A record as the fields of its stored stream.
struct FieldRecord {
    const QueryField* fields;
    size_t count;
    uint32_t recordNumber;
    const StreamContext* ctx;
    uint16_t root_tag() const { return fields[0].tag; }
    uint32_t number() const { return recordNumber; }
    template <class F> void each(const std::vector<uint16_t>& path, F f) const {
        auto take = [&](const QueryField& q) {
            f(FieldRef{q.value, q.length, uint8_t(record_field_type(ctx, q) & NODE_TYPE_MASK)});
        };
        if (path.size() == 1) { // a field right below the root, as each_on_path finds it
            const int rootLevel = fields[0].level;
            const uint16_t tag = path[0];
            for (const QueryField *q = fields + 1, *end = fields + count; q != end; ++q) {
                const int rel = int(q->level) - rootLevel;
                if (rel <= 0) break;
                if (rel == 1 && q->tag == tag) take(*q);
            }
            return;
        }
        each_on_path(
            count, [&](size_t i) { return int(fields[i].level); },
            [&](size_t i) { return fields[i].tag; }, path,
            [&](size_t i) { take(fields[i]); });
    }
};

template <class Record> struct Evaluator {
    Cursor* c;
    Record record;
    ErrorCode* error;

    bool record_number(QueryValue* out) const {
        out->type = QV_UNSIGNED;
        out->integer = record.number();
        return true;
    }

    static bool is_record_number(const QueryNode& n) {
        return n.path.size() == 1 && n.path[0] == QUERY_RECORD_NUMBER;
    }

    // The values a node stands for on one side of a comparison.
    std::vector<QueryValue> values(int at) {
        const QueryNode& n = c->nodes[size_t(at)];
        std::vector<QueryValue> out;
        if (n.kind == QNODE_FIELD) {
            if (is_record_number(n)) {
                QueryValue v;
                record_number(&v);
                out.push_back(v);
                return out;
            }
            record.each(n.path, [&](const FieldRef& f) {
                QueryValue v;
                if (f.length == 0) return;
                if (ErrorCode e = field_value_into(f, &v)) {
                    if (!*error) *error = e;
                    return;
                }
                out.push_back(std::move(v));
            });
            return out;
        }
        if (n.kind < QOP_AND) return n.values;
        if (query_op_is_arith(n.kind)) {
            int a = n.first, b = a >= 0 ? c->nodes[size_t(a)].next : -1;
            std::vector<QueryValue> l = values(a);
            QueryValue res;
            if (n.kind == QOP_NEGATE) {
                if (*error || l.empty()) return out;
                QueryValue zero;
                zero.type = QV_SIGNED;
                zero.integer = 0;
                if (ErrorCode e = query_arith(QOP_SUBTRACT, zero, l.front(), &res))
                    *error = e;
                else
                    out.push_back(res);
                return out;
            }
            std::vector<QueryValue> r = values(b);
            if (*error || l.empty() || r.empty()) return out;
            if (ErrorCode e = query_arith(n.kind, l.front(), r.front(), &res))
                *error = e;
            else
                out.push_back(res);
            return out;
        }
        // A truth value is no operand of a comparison or a calculation.
        *error = ERR_BAD_ARGUMENT;
        return out;
    }

    // The values of an operand: a value node's own list (its collation key
    // kept with it from record to record), else computed into room.
    const std::vector<QueryValue>& operand(int at, std::vector<QueryValue>* room) {
        const QueryNode& n = c->nodes[size_t(at)];
        if (n.kind != QNODE_FIELD && n.kind < QOP_AND) return n.values;
        *room = values(at);
        return *room;
    }

    bool is_value(int k) const {
        return k >= 0 && c->nodes[size_t(k)].kind < QOP_AND &&
               c->nodes[size_t(k)].kind != QNODE_FIELD;
    }

    // A field compared with one value, the common form: each occurrence is
    // read into one value kept from call to call (its collation key with it,
    // so a second comparison of the same text makes no key again).
    uint8_t field_with_value(uint16_t op, int field, int value, bool fieldLeft) {
        thread_local QueryValue room;
        const QueryNode& v = c->nodes[size_t(value)];
        const QueryValue& constant = v.values.front();
        bool seenTrue = false, seenFalse = false;
        // A value that does not read fails the comparison before any pair
        // does, as when every value is read first.
        ErrorCode valueError = 0, pairError = 0;
        // A text field matched with a pattern: reading a text never fails,
        // and one of first-set characters only is matched on its bytes.
        const bool textPattern = op == QOP_MATCHES && fieldLeft && is_textual(constant.type);
        // A text field put in order with a text: both collation keys compared.
        const bool textOrder = is_order_op(op) && is_textual(constant.type);
        const bool ignore = v.flags & QF_IGNORE_CASE;
        record.each(c->nodes[size_t(field)].path, [&](const FieldRef& f) {
            if (valueError || f.length == 0) return;
            if (textPattern && f.type == NODE_TEXT) {
                if (seenTrue && seenFalse) return;
                bool t = false;
                if (stored_text_matches(f.value, f.length, constant, v.flags, &t)) {
                    (t ? seenTrue : seenFalse) = true;
                    return;
                }
            }
            if (textOrder && f.type == NODE_TEXT) {
                if (seenTrue && seenFalse) return;
                if (const std::vector<uint8_t>* key =
                        printable_text_key(f.value, f.length, c->language, ignore)) {
                    const std::vector<uint8_t>& other = collated_key(constant, c->language, ignore);
                    const int cmp = fieldLeft ? compare_keys(*key, other) : compare_keys(other, *key);
                    (order_holds(op, cmp) ? seenTrue : seenFalse) = true;
                    return;
                }
            }
            if (ErrorCode e = field_value_into(f, &room)) {
                valueError = e;
                return;
            }
            // Once both answers are seen, or a pair failed, later occurrences only read.
            if ((seenTrue && seenFalse) || pairError) return;
            const bool t =
                fieldLeft ? compare_pair(op, room, constant, c->language, v.flags, &pairError)
                          : compare_pair(op, constant, room, c->language, v.flags, &pairError);
            if (pairError) return;
            (t ? seenTrue : seenFalse) = true;
        });
        if (valueError || pairError) {
            *error = valueError ? valueError : pairError;
            return QT_FALSE;
        }
        if (seenTrue && seenFalse) return QT_BOTH;
        return seenTrue ? QT_TRUE : QT_FALSE;
    }

    bool single_value(int k) const {
        return is_value(k) && c->nodes[size_t(k)].values.size() == 1;
    }
    bool plain_field(int k) const {
        return k >= 0 && c->nodes[size_t(k)].kind == QNODE_FIELD &&
               !is_record_number(c->nodes[size_t(k)]);
    }

    uint8_t truth(int at) {
        const QueryNode& n = c->nodes[size_t(at)];
        int a = n.first, b = a >= 0 ? c->nodes[size_t(a)].next : -1;
        switch (n.kind) {
        case QOP_AND: {
            uint8_t l = truth(a);
            if (*error || l == QT_FALSE) return QT_FALSE;
            return and3(l, truth(b));
        }
        case QOP_AND_ALL: {
            uint8_t l = truth(a);
            if (*error) return QT_FALSE;
            return and3(l, truth(b));
        }
        case QOP_OR: {
            uint8_t l = truth(a);
            if (*error || l == QT_TRUE) return l;
            return or3(l, truth(b));
        }
        case QOP_NOT: {
            uint8_t t = truth(a);
            return t == QT_TRUE ? QT_FALSE : t == QT_FALSE ? QT_TRUE : QT_BOTH;
        }
        case QNODE_FIELD: {
            if (is_record_number(n)) return record.number() ? QT_TRUE : QT_FALSE;
            bool found = false;
            record.each(n.path, [&](const FieldRef&) { found = true; });
            return found ? QT_TRUE : QT_FALSE;
        }
        default:
            break;
        }
        if (query_op_is_comparison(n.kind)) {
            if (plain_field(a) && single_value(b)) return field_with_value(n.kind, a, b, true);
            if (single_value(a) && plain_field(b)) return field_with_value(n.kind, b, a, false);
            std::vector<QueryValue> lRoom, rRoom;
            const std::vector<QueryValue>& l = operand(a, &lRoom);
            const std::vector<QueryValue>& r = operand(b, &rRoom);
            if (*error) return QT_FALSE;
            // The flags of the value compared (of the cursor between fields).
            uint16_t flags = c->flags;
            if (is_value(b))
                flags = c->nodes[size_t(b)].flags;
            else if (is_value(a))
                flags = c->nodes[size_t(a)].flags;
            return query_compare(n.kind, l, r, c->language, flags, error);
        }
        // A value or a calculation standing alone.
        std::vector<QueryValue> v = values(at);
        if (*error) return QT_FALSE;
        for (const QueryValue& x : v)
            if (value_truthy(x)) return QT_TRUE;
        return QT_FALSE;
    }
};

} // namespace

ErrorCode query_field_value(const Node* field, QueryValue* out) {
    *out = QueryValue{};
    return field_value_into(FieldRef{static_cast<const uint8_t*>(node_value_ptr(field)),
                                     field->length, uint8_t(field->type & NODE_TYPE_MASK)},
                            out);
}

namespace {

// Reads a stored value into out, reusing the room out already has.
ErrorCode field_value_into(const FieldRef& f, QueryValue* out) {
    const uint8_t* p = f.value;
    const size_t len = f.length;
    out->type = 0;
    out->size = 4;
    out->integer = 0;
    out->bytes.clear();
    out->codes.clear();
    switch (f.type) {
    case NODE_TEXT: {
        out->type = QV_TEXT;
        out->codes.resize(len + 1); // at most one character per byte
        uint16_t* to = out->codes.data();
        size_t at = 0, n = 0;
        while (at < len) {
            if (p[at] < 0x80) { // a character of the first set stands for itself
                if (p[at]) to[n++] = p[at];
                ++at;
                continue;
            }
            TextElement e;
            at += text_read_element(p + at, len - at, &e);
            uint16_t ch = text_element_char(e);
            if (ch) to[n++] = ch;
        }
        to[n++] = 0;
        out->codes.resize(n);
        return 0;
    }
    case NODE_NUMBER: {
        bool negative = false;
        uint64_t magnitude = 0;
        if (ErrorCode e = bcd_to_integer(p, len, &negative, &magnitude))
            return e == ERR_WRONG_TYPE ? ERR_BAD_ARGUMENT : e;
        out->type = negative ? QV_SIGNED : QV_UNSIGNED;
        out->integer = negative ? -int64_t(magnitude) : int64_t(magnitude);
        return 0;
    }
    case NODE_CONTEXT: {
        if (len != 4) return ERR_DATA_ERROR;
        uint32_t v =
            uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        out->type = QV_UNSIGNED;
        out->integer = v;
        return 0;
    }
    case NODE_BINARY:
        out->type = QV_FIELD_BINARY;
        out->bytes.assign(p, p + len);
        return 0;
    case NODE_DATE:
    case NODE_TIME:
        if (len != 4) return ERR_DATA_ERROR;
        out->type = f.type == NODE_DATE ? QV_DATE : QV_TIME;
        out->bytes.assign(p, p + 4);
        return 0;
    case NODE_TMSTAMP:
        if (len != 8) return ERR_DATA_ERROR;
        out->type = QV_STAMP;
        out->bytes.assign(p, p + 8);
        return 0;
    default:
        // Real and blob values have no comparable form.
        return ERR_BAD_ARGUMENT;
    }
}

} // namespace

int query_value_compare(const QueryValue& a, const QueryValue& b, uint8_t language, uint16_t flags,
                        ErrorCode* error) {
    bool ignore = flags & QF_IGNORE_CASE;
    if (is_integer(a.type) && is_integer(b.type))
        return a.integer < b.integer ? -1 : a.integer > b.integer ? 1 : 0;
    if ((a.type == QV_DATE || a.type == QV_TIME || a.type == QV_STAMP) && a.type == b.type)
        return compare_bytes(a.bytes, b.bytes, false);
    if (a.type == QV_PLAIN && b.type == QV_PLAIN) return compare_bytes(a.bytes, b.bytes, ignore);
    if (is_textual(a.type) && is_textual(b.type))
        return compare_keys(collated_key(a, language, ignore), collated_key(b, language, ignore));
    if ((is_binary(a.type) || is_textual(a.type)) && (is_binary(b.type) || is_textual(b.type)))
        return compare_bytes(bytes_of(a), bytes_of(b), false);
    *error = ERR_BAD_ARGUMENT;
    return 0;
}

uint8_t query_compare(uint16_t op, const std::vector<QueryValue>& left,
                      const std::vector<QueryValue>& right, uint8_t language, uint16_t flags,
                      ErrorCode* error) {
    bool seenTrue = false, seenFalse = false;
    for (const QueryValue& l : left) {
        for (const QueryValue& r : right) {
            bool t = compare_pair(op, l, r, language, flags, error);
            if (*error) return QT_FALSE;
            (t ? seenTrue : seenFalse) = true;
            if (seenTrue && seenFalse) return QT_BOTH;
        }
    }
    return seenTrue ? QT_TRUE : QT_FALSE;
}

ErrorCode query_arith(uint16_t op, const QueryValue& left, const QueryValue& right,
                      QueryValue* result) {
    if (!is_integer(left.type) || !is_integer(right.type)) return ERR_BAD_ARGUMENT;
    bool ls = left.type == QV_SIGNED, rs = right.type == QV_SIGNED;
    int64_t a = left.integer, b = right.integer, v = 0;
    switch (op) {
    case QOP_ADD:
        v = a + b;
        break;
    case QOP_SUBTRACT:
        v = a - b;
        break;
    case QOP_MULTIPLY:
        v = int64_t(uint64_t(a) * uint64_t(b));
        break;
    case QOP_DIVIDE:
    case QOP_REMAINDER:
        // No result is defined for a zero divisor: the query fails.
        if (b == 0) return ERR_BAD_ARGUMENT;
        if (a == INT64_MIN && b == -1) return ERR_BAD_ARGUMENT;
        v = op == QOP_DIVIDE ? a / b : a % b;
        break;
    case QOP_BIT_AND:
        v = int64_t(uint32_t(a) & uint32_t(b));
        break;
    case QOP_BIT_OR:
        v = int64_t(uint32_t(a) | uint32_t(b));
        break;
    case QOP_BIT_XOR:
        v = int64_t(uint32_t(a) ^ uint32_t(b));
        break;
    default:
        return ERR_BAD_ARGUMENT;
    }
    // The result's type follows the operands: two unsigned stay unsigned, two
    // signed stay signed (a sum of two that are not negative is unsigned),
    // a mixed pair is signed exactly when the result is negative.
    bool signedResult;
    if (!ls && !rs)
        signedResult = false;
    else if (ls && rs)
        signedResult = !(op == QOP_ADD && a >= 0 && b >= 0);
    else
        signedResult = v < 0;
    result->type = signedResult ? QV_SIGNED : QV_UNSIGNED;
    result->size = std::max(left.size, right.size);
    result->integer =
        signedResult ? int64_t(int32_t(uint32_t(uint64_t(v)))) : int64_t(uint32_t(uint64_t(v)));
    return 0;
}

uint8_t query_eval_node(Cursor* c, int node, Node* record, ErrorCode* error) {
    Evaluator<NodeRecord> ev{c, NodeRecord{record}, error};
    return ev.truth(node);
}

namespace {

template <class Record> bool eval_record(Cursor* c, const Record& record, ErrorCode* error) {
    if (c->tagFilter && record.root_tag() != c->tagFilter) return false;
    if (ErrorCode e = query_check_complete(c)) {
        *error = e;
        return false;
    }
    if (c->root < 0) return true;
    Evaluator<Record> ev{c, record, error};
    uint8_t t = ev.truth(c->root);
    if (*error) return false;
    return t == QT_TRUE || t == QT_BOTH;
}

} // namespace

bool query_eval_record(Cursor* c, Node* record, ErrorCode* error) {
    ErrorCode dummy = 0;
    if (!error) error = &dummy;
    *error = 0;
    if (!c || !record) {
        *error = ERR_BAD_ARGUMENT;
        return false;
    }
    return eval_record(c, NodeRecord{record}, error);
}

bool query_eval_fields(Cursor* c, const QueryField* fields, size_t count, uint32_t number,
                       const StreamContext* ctx, ErrorCode* error) {
    ErrorCode dummy = 0;
    if (!error) error = &dummy;
    *error = 0;
    if (!c || !fields || count == 0 || !ctx) {
        *error = ERR_BAD_ARGUMENT;
        return false;
    }
    return eval_record(c, FieldRecord{fields, count, number, ctx}, error);
}
