// The dictionary compiler: definition records in, compiled tables out.
#include "dict/compile.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "engine/dict.h"
#include "file/header.h"

using dictc::Definition;
using dictc::PendingEntry;
using dictc::PendingField;
using dictc::Ref;

namespace {

// Keyword tags the definitions use.
enum : uint16_t {
    K_FIEL = 32100,
    K_INDE = 32101,
    K_TYPE = 32102,
    K_RECO = 32103,
    K_CONT = 32104,
    K_LANG = 32105,
    K_OPTI = 32106,
    K_UNIQ = 32107,
    K_KEY = 32108,
    K_CHEC = 32111,
    K_ISA = 32112,
    K_MINO = 32113,
    K_MAXO = 32114,
    K_HASA = 32116,
    K_AREA = 32117,
    K_MACH = 32118,
    K_ORDE = 32119,
    K_DRIV = 32120,
    K_DIR = 32121,
    K_BLOB = 32126,
    K_THRE = 32127,
    K_PREF = 32128,
    K_SUFF = 32129,
    K_SUBD = 32130,
    K_RESE = 32131,
    K_SUBN = 32132,
    K_BASE = 32136,
    K_CASE = 32138,
    K_COMB = 32140,
    K_COUN = 32141,
    K_GRAN = 32143,
    K_PAIR = 32144,
    K_POST = 32146,
    K_REQU = 32147,
    K_USE = 32148,
    K_OBSO = 32153,
};
// Child nodes with tags from here up are skipped by Reader::children, and Resolver::field_type
// takes such a tag as a text field when nothing defines it.
constexpr uint16_t EXTENSION_FIRST = 32769;

// Area option flags.
enum : uint16_t { AREA_COMPRESS = 1, AREA_SCRAMBLE = 2, AREA_CHECKSUM = 4, AREA_RAW = 8 };
// The location list, as the blob layer reads it (blob/area.h): a form byte,
// then for machines per machine its name, an entry count and per entry the
// drive name, the u16 tag of its child and the child's value; for a base the
// subdirectory names. Strings are a length byte and the bytes.
enum : uint8_t { LOCATIONS_MACHINES = 1, LOCATIONS_BASE = 2 };
// Longest location list in bytes that area() accepts; a longer one is refused there, never cut.
constexpr size_t LOCATIONS_MAX = 640;

// Bits of a key-form component beyond the IXF_* names.
constexpr uint32_t IXF_NO_CASE = 0x1000;
// Set by component() on a field that has no further fields nested in it, so a reader of the flat
// field list can tell where a chain of nested fields ends.
constexpr uint32_t IXF_LAST_OF_COMPONENT = 0x8000;
// Comes from the word "all" on the key's K_COMB line and is passed on to all fields of the key.
constexpr uint32_t IXF_ALL_COMPONENTS = 0x100000;
constexpr uint32_t IXF_PAIR = 0x200000;

struct Failed {
    ErrorCode code;
};

// Turns the node tree of one definition into a Definition. It checks form only: references are
// kept as a Ref with a number or a name, because the definition they point to may be read later.
// dict_compile_finish resolves them once all definitions are in.
class Reader {
  public:
    Reader(DictCompileState* s, uint16_t number) : s_(s), number_(number) {}

    // Notes which definition and which tag were refused and hands the code back, so a caller can
    // fail in one return statement. The note lives in the shared state, from where
    // dict_compile_nodes copies it to its caller.
    ErrorCode fail(ErrorCode code, uint16_t tag) {
        s_->failure.definition = number_;
        s_->failure.tag = tag;
        return code;
    }

    static bool extension(const Node* n) { return n->tag >= EXTENSION_FIRST; }

    // The value as a string. A context value becomes its decimal digits, so 500 written as a
    // context and "500" written as text read alike. A missing node, an empty value, another value
    // type or a failed read all give an empty string, which callers must tell from a real word by
    // its size.
    static std::string text(const Node* n) {
        if (!n || !n->length) return {};
        if (node_type(n) == NODE_CONTEXT) {
            uint32_t v = 0;
            node_get_context(n, &v);
            return std::to_string(v);
        }
        if (node_type(n) != NODE_TEXT) return {};
        char buf[1024];
        uint16_t size = sizeof buf;
        if (node_get_text(n, buf, &size) != 0) return {};
        return buf;
    }

    // Splits at spaces and tabs. Runs of them and those at either end make no empty words, so an
    // empty result means the value held no word at all.
    static std::vector<std::string> words(const Node* n) {
        std::vector<std::string> out;
        std::string t = text(n), w;
        for (char c : t) {
            if (c == ' ' || c == '\t') {
                if (!w.empty()) out.push_back(w);
                w.clear();
            } else {
                w += c;
            }
        }
        if (!w.empty()) out.push_back(w);
        return out;
    }

    // A keyword of up to four letters: four-letter ones match every word
    // that begins with them, shorter ones only themselves; any case.
    static bool is(const std::string& word, const char* keyword) {
        const size_t k = std::strlen(keyword);
        if (word.size() < k || (k < 4 && word.size() != k)) return false;
        for (size_t i = 0; i < k; ++i)
            if (std::tolower(uint8_t(word[i])) != std::tolower(uint8_t(keyword[i]))) return false;
        return true;
    }

    // Reads decimal digits, or hex digits after 0x, and leaves *out alone on failure. "0x1F" gives
    // 1, then 1 * 16 + 15 = 31. A bare "0x" is too short for the hex branch and fails at its x.
    static bool number_of(const std::string& w, uint32_t* out) {
        // Ten characters hold the largest 32-bit value in both forms, 4294967295 and 0xFFFFFFFF,
        // and they keep the 64-bit sum below from overflowing. Ten nines still pass here and are
        // refused by the range check after the loop.
        if (w.empty() || w.size() > 10) return false;
        uint64_t v = 0;
        size_t i = 0;
        int base = 10;
        if (w.size() > 2 && w[0] == '0' && (w[1] == 'x' || w[1] == 'X')) {
            base = 16;
            i = 2;
        }
        for (; i < w.size(); ++i) {
            int d;
            char c = w[i];
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (base == 16 && std::isxdigit(uint8_t(c)))
                d = std::tolower(uint8_t(c)) - 'a' + 10;
            else
                return false;
            v = v * uint64_t(base) + uint64_t(d);
        }
        if (v > 0xFFFFFFFFu) return false;
        *out = uint32_t(v);
        return true;
    }

    // A reference written as a number (context or digits) or a name.
    static Ref ref_of(const std::string& w) {
        Ref r;
        r.given = true;
        uint32_t v = 0;
        // Definition numbers have 16 bits, so a larger number is kept as a name: "70000" is looked
        // up among the names and fails there unless a definition is called that.
        if (number_of(w, &v) && v <= 0xFFFF)
            r.number = uint16_t(v);
        else
            r.name = w;
        return r;
    }
    static Ref ref_of(const Node* n) {
        // A node without a value gives a default Ref, which is how callers tell an absent
        // reference from one that was written as 0.
        if (!n->length) return Ref{};
        if (node_type(n) == NODE_CONTEXT) {
            uint32_t v = 0;
            node_get_context(n, &v);
            Ref r;
            r.given = true;
            r.number = v <= 0xFFFF ? uint16_t(v) : 0;
            if (v > 0xFFFF) r.name = "#"; // never a defined name: fails as a reference
            return r;
        }
        return ref_of(text(n));
    }

    // Every child of n that is not an extension must pass ok; a child that
    // must have no children of its own says so with leaf.
    template <class F> ErrorCode children(Node* n, F ok) {
        for (Node* c = node_first_child(n); c; c = node_next_sibling(c)) {
            // The whole subtree of an extension node is passed over, so nothing below it is
            // checked either.
            if (extension(c)) continue;
            if (ErrorCode e = ok(c)) return e;
        }
        return 0;
    }
    // Reports the tag of the offending child, not the tag of n.
    ErrorCode leaf(Node* n) {
        return children(n, [&](Node* c) { return fail(ERR_BAD_ARGUMENT, c->tag); });
    }

    // Accepts exactly one type word; a second word on the line is an error, as is a child of its
    // own.
    ErrorCode type_of(Node* n, uint8_t* type) {
        std::vector<std::string> w = words(n);
        if (w.size() != 1 || !dict_type_word(w[0].c_str(), type))
            return fail(ERR_BAD_ARGUMENT, n->tag);
        return leaf(n);
    }

    // Reads a field definition. When a child such as the type is repeated, the later one replaces
    // the earlier.
    ErrorCode field(Node* root, Definition& d) {
        return children(root, [&](Node* c) -> ErrorCode {
            switch (c->tag) {
            case K_TYPE:
                return type_of(c, &d.type);
            case K_ISA:
                // Kept unresolved here; dict_compile_finish puts the number of the base field into
                // the base bits of d.value, next to the obsolete flag.
                d.isa = ref_of(c);
                return leaf(c);
            case K_OBSO:
                d.value |= FIELD_VALUE_OBSOLETE;
                return leaf(c);
            case K_CHEC:
                return 0; // accepted and ignored
            default:
                return fail(ERR_BAD_ARGUMENT, c->tag);
            }
        });
    }

    // Reads one number of at most limit. Callers pass the largest value their target can hold,
    // 0xFF for minOccurs and 0xFFFF for maxOccurs, so the casts after the call lose nothing.
    ErrorCode occurrences(Node* c, uint32_t limit, uint32_t* out) {
        std::vector<std::string> w = words(c);
        if (w.size() != 1 || !number_of(w[0], out) || *out > limit)
            return fail(ERR_BAD_ARGUMENT, c->tag);
        return leaf(c);
    }

    // Reads a record definition. A record is also a field with a type and a value of its own, so
    // the obsolete mark goes into both the template flags and the field value.
    ErrorCode record(Node* root, Definition& d) {
        d.value |= FIELD_VALUE_TEMPLATE;
        return children(root, [&](Node* c) -> ErrorCode {
            switch (c->tag) {
            case K_TYPE:
                return type_of(c, &d.type);
            case K_ISA:
                d.isa = ref_of(c);
                return leaf(c);
            case K_OBSO:
                d.templateFlags |= TEMPLATE_OBSOLETE;
                d.value |= FIELD_VALUE_OBSOLETE;
                return leaf(c);
            case K_CHEC: {
                std::vector<std::string> w = words(c);
                if (w.size() != 1 || !is(w[0], "vers")) return fail(ERR_BAD_ARGUMENT, c->tag);
                d.templateFlags |= TEMPLATE_CHECK_VERSION;
                return leaf(c);
            }
            case K_HASA: {
                // One permitted child of the record. Its type bits are still unset at this point:
                // they depend on the child's definition and are filled in by dict_compile_finish.
                PendingEntry e;
                e.child = ref_of(c);
                if (!e.child.given) return fail(ERR_BAD_ARGUMENT, c->tag);
                ErrorCode r = children(c, [&](Node* g) -> ErrorCode {
                    uint32_t v = 0;
                    switch (g->tag) {
                    case K_CHEC: {
                        std::vector<std::string> w = words(g);
                        if (w.size() != 1 || !is(w[0], "valu"))
                            return fail(ERR_BAD_ARGUMENT, g->tag);
                        e.flags |= TPL_VALUE_REQUIRED;
                        return leaf(g);
                    }
                    case K_MINO:
                        if (ErrorCode x = occurrences(g, 0xFF, &v)) return x;
                        e.minOccurs = uint8_t(v);
                        return 0;
                    case K_MAXO:
                        if (ErrorCode x = occurrences(g, 0xFFFF, &v)) return x;
                        e.maxOccurs = uint16_t(v);
                        return 0;
                    default:
                        return fail(ERR_BAD_ARGUMENT, g->tag);
                    }
                });
                if (r) return r;
                // Kept in the order written; dict_compile_finish sorts the entries by child
                // number.
                d.entries.push_back(e);
                return 0;
            }
            default:
                return fail(ERR_BAD_ARGUMENT, c->tag);
            }
        });
    }

    // ---- indexes ----------------------------------------------------------------

    ErrorCode language(Node* c, uint8_t* out) {
        // Takes a two-letter code in either case.
        std::string code = text(c);
        if (code.size() != 2) return fail(ERR_BAD_ARGUMENT, c->tag);
        char up[3] = {char(std::toupper(uint8_t(code[0]))), char(std::toupper(uint8_t(code[1]))),
                      0};
        *out = language_from_code(up);
        char back[3];
        language_to_code(*out, back);
        // The code counts as known only if converting the result back gives the same two letters,
        // so one that language_from_code maps to something else is refused.
        if (std::strcmp(back, up) != 0) return fail(ERR_BAD_ARGUMENT, c->tag);
        return leaf(c);
    }

    // A line without words counts references; "keys refs" asks for both counts.
    ErrorCode count(Node* c, Definition& d) {
        d.indexFlags |= INDEX_COUNT;
        std::vector<std::string> w = words(c);
        if (w.empty()) d.extra.flags |= INDEX_EXTRA_COUNT_REFS;
        for (const std::string& x : w) {
            if (is(x, "keys"))
                d.extra.flags |= INDEX_EXTRA_COUNT_KEYS;
            else if (is(x, "refs"))
                d.extra.flags |= INDEX_EXTRA_COUNT_REFS;
            else
                return fail(ERR_BAD_ARGUMENT, c->tag);
        }
        return leaf(c);
    }

    // The value of a field line as a path of references, one per word, so "a b" has two steps. The
    // last step names the field whose type the key takes by default. An empty path is left to the
    // callers, which refuse it.
    static std::vector<Ref> path_of(const Node* n) {
        std::vector<Ref> p;
        // A context value is a single step. It goes through the node form of ref_of, so a number
        // above 0xFFFF fails as a reference and is not looked up as a name made of digits.
        if (node_type(n) == NODE_CONTEXT) {
            if (n->length) p.push_back(ref_of(n));
            return p;
        }
        for (const std::string& w : words(n))
            p.push_back(ref_of(w));
        return p;
    }

    // Option words of the simple form: on the index's type line (index) or a
    // field's own type line.
    ErrorCode option_words(Node* c, bool index, uint32_t* options, bool* typed) {
        // Words of group A choose how the field is used and words of group B how its text is
        // treated. At most one word per group is allowed on a line, even if it is the same word
        // twice. The marks start fresh for each line, so a field's line may override what the
        // index's line chose.
        bool groupA = false, groupB = false, typeSeen = false;
        for (const std::string& w : words(c)) {
            uint8_t t = 0;
            // The first type word on a field's line is taken as the type before the options are
            // tried. This matters for "cont", which is both: alone it makes the key type context,
            // while in "text cont" the type is text and "cont" sets IXF_CONTEXT. On the index's
            // line it is always the option.
            if (!index && !typeSeen && dict_type_word(w.c_str(), &t)) {
                *options = (*options & ~IXF_KEY_TYPE) | t;
                typeSeen = true;
                *typed = true;
                continue;
            }
            bool* group = nullptr;
            // A field starts with the index's options, so a word must also clear the bits it
            // overrules: "each" on the index and "field" on one line leaves that field with
            // neither IXF_EACH nor IXF_CONTEXT.
            uint32_t set = 0, clear = 0;
            if (is(w, "fiel"))
                group = &groupA, clear = IXF_EACH | IXF_CONTEXT;
            else if (is(w, "each"))
                group = &groupA, set = IXF_EACH, clear = IXF_CONTEXT;
            else if (is(w, "cont"))
                group = &groupA, set = IXF_CONTEXT, clear = IXF_EACH;
            else if (is(w, "uppe"))
                group = &groupB, set = IXF_UPPER;
            else if (is(w, "mixe"))
                group = &groupB, clear = IXF_UPPER;
            else if (is(w, "post") && index)
                group = &groupB, set = IXF_POST;
            else if (is(w, "comp") && index)
                set = IXF_COMPOUND;
            else
                return fail(ERR_BAD_ARGUMENT, c->tag);
            // The compound word belongs to no group and so combines with the others.
            if (group) {
                if (*group) return fail(ERR_BAD_ARGUMENT, c->tag);
                *group = true;
            }
            *options = (*options & ~clear) | set;
        }
        return leaf(c);
    }

    // Reads the form without a K_KEY child, where the field lines stand directly under the index.
    ErrorCode index_simple(Node* root, Definition& d) {
        uint32_t common = 0;
        bool unique = false;
        // Field lines are only collected in the first pass. The index's type line may follow them,
        // and its options must be complete before a field copies them.
        std::vector<Node*> lines;
        ErrorCode e = children(root, [&](Node* c) -> ErrorCode {
            bool unused = false;
            switch (c->tag) {
            case K_TYPE:
                return option_words(c, true, &common, &unused);
            case K_UNIQ:
                unique = true;
                return leaf(c);
            case K_FIEL:
                lines.push_back(c);
                return 0;
            case K_CONT:
                d.container = ref_of(c);
                return leaf(c);
            case K_LANG:
                return language(c, &d.language);
            case K_COUN:
                return count(c, d);
            default:
                return fail(ERR_BAD_ARGUMENT, c->tag);
            }
        });
        if (e) return e;
        if (lines.empty()) return fail(ERR_BAD_ARGUMENT, K_FIEL);
        for (Node* line : lines) {
            PendingField f;
            f.path = path_of(line);
            if (f.path.empty()) return fail(ERR_BAD_ARGUMENT, line->tag);
            // The key type is not inherited: it comes from the field's own type line or, when
            // typed stays false, from the last path step in dict_compile_finish.
            f.options = common & ~IXF_KEY_TYPE;
            ErrorCode r = children(line, [&](Node* c) -> ErrorCode {
                switch (c->tag) {
                case K_TYPE:
                    return option_words(c, false, &f.options, &f.typed);
                case K_OPTI:
                    // Fields of this form are required unless marked; in the key form it is the
                    // other way round.
                    f.options |= IXF_OPTIONAL;
                    return leaf(c);
                default:
                    return fail(ERR_BAD_ARGUMENT, c->tag);
                }
            });
            if (r) return r;
            d.fields.push_back(f);
        }
        // The option has no effect on an index with a single field.
        const bool compound = (common & IXF_COMPOUND) && d.fields.size() > 1;
        // Fields of a compound index are numbered 0, 1, 2 and so on; otherwise all share component
        // 0. The byte is wide enough for an index that passes, because index() refuses more than
        // 255 fields.
        uint8_t next = 0;
        for (PendingField& f : d.fields) {
            // Posting depends on components here, so it is dropped together with the compound bit.
            if (!compound) f.options &= ~(IXF_COMPOUND | IXF_POST);
            f.component = compound ? next++ : 0;
            if (unique) f.options |= IXF_UNIQUE;
        }
        // Uniqueness is kept in three places that must agree: the options of each field, the index
        // flags and the extra flags.
        if (unique) {
            d.indexFlags |= INDEX_UNIQUE;
            d.extra.flags |= INDEX_EXTRA_UNIQUE;
        }
        return 0;
    }

    // One component of the key form (and the further fields nested in it).
    ErrorCode component(Node* line, uint8_t number, uint32_t inherited, Definition& d) {
        PendingField f;
        f.path = path_of(line);
        if (f.path.empty()) return fail(ERR_BAD_ARGUMENT, line->tag);
        f.component = number;
        f.options = inherited;
        // Nested fields wait until all other children are read, because they inherit this field's
        // final options, including those written after them.
        std::vector<Node*> nested;
        ErrorCode e = children(line, [&](Node* c) -> ErrorCode {
            std::vector<std::string> w = words(c);
            switch (c->tag) {
            case K_UNIQ:
                f.options |= IXF_UNIQUE;
                return leaf(c);
            case K_CASE:
                if (w.size() == 1 && is(w[0], "uppe"))
                    f.options |= IXF_UPPER;
                else if (w.size() == 1 && is(w[0], "none"))
                    f.options |= IXF_NO_CASE;
                else
                    return fail(ERR_BAD_ARGUMENT, c->tag);
                return leaf(c);
            case K_PAIR:
                f.options |= IXF_PAIR;
                return leaf(c);
            case K_POST:
                f.options |= IXF_POST;
                return leaf(c);
            case K_REQU:
                // Takes back the optional bit that index_key gives all components at the start.
                f.options &= ~IXF_OPTIONAL;
                return leaf(c);
            case K_USE:
                // The three modes exclude each other: each sets one bit and clears the other, and
                // the value mode clears both.
                if (w.size() != 1) return fail(ERR_BAD_ARGUMENT, c->tag);
                if (is(w[0], "each"))
                    f.options = (f.options & ~IXF_CONTEXT) | IXF_EACH;
                else if (is(w[0], "valu"))
                    f.options &= ~(IXF_EACH | IXF_CONTEXT);
                else if (is(w[0], "fiel"))
                    f.options = (f.options & ~IXF_EACH) | IXF_CONTEXT;
                else
                    return fail(ERR_BAD_ARGUMENT, c->tag);
                return leaf(c);
            case K_FIEL:
                nested.push_back(c);
                return 0;
            default:
                return fail(ERR_BAD_ARGUMENT, c->tag);
            }
        });
        if (e) return e;
        // For a line A with B nested in it, A is stored without this bit and B with it, and both
        // carry the same component number.
        if (nested.empty()) f.options |= IXF_LAST_OF_COMPONENT;
        // The field goes in before its nested ones, so the list holds each component as one run,
        // outer fields first.
        d.fields.push_back(f);
        for (Node* n : nested)
            if (ErrorCode r = component(n, number, f.options & ~IXF_LAST_OF_COMPONENT, d)) return r;
        return 0;
    }

    // Reads the form with a K_KEY child. The index's own children are read first, then the
    // children of key, and last the component lines with the options common to them.
    ErrorCode index_key(Node* root, Node* key, Definition& d) {
        ErrorCode e = children(root, [&](Node* c) -> ErrorCode {
            switch (c->tag) {
            case K_CONT:
                d.container = ref_of(c);
                return leaf(c);
            case K_LANG:
                return language(c, &d.language);
            case K_AREA:
                d.area = ref_of(c);
                return leaf(c);
            case K_COUN:
                return count(c, d);
            case K_KEY:
                // key is the first K_KEY child, so a second one fails here.
                return c == key ? 0 : fail(ERR_BAD_ARGUMENT, c->tag);
            default:
                return fail(ERR_BAD_ARGUMENT, c->tag);
            }
        });
        if (e) return e;
        // Components are optional from the outset; K_REQU inside a component line makes that one
        // required.
        uint32_t common = IXF_OPTIONAL;
        std::vector<std::string> kw = words(key);
        // "each" on the key's own line is a default for all components, which a component can
        // still override with K_USE.
        if (kw.size() == 1 && is(kw[0], "each")) {
            common |= IXF_EACH;
            d.extra.flags |= INDEX_EXTRA_EACH;
        } else if (!kw.empty()) {
            return fail(ERR_BAD_ARGUMENT, key->tag);
        }
        bool unique = false;
        // Collected first for the same reason as in the simple form: words that change the common
        // options may follow the field lines.
        std::vector<Node*> lines;
        e = children(key, [&](Node* c) -> ErrorCode {
            std::vector<std::string> w = words(c);
            switch (c->tag) {
            case K_FIEL:
                lines.push_back(c);
                return 0;
            case K_OPTI:
                d.extra.flags |= INDEX_EXTRA_OPTI;
                return leaf(c);
            case K_UNIQ:
                unique = true;
                return leaf(c);
            case K_BASE:
                d.base = ref_of(c);
                return leaf(c);
            case K_COMB:
                if (w.size() != 1 || !is(w[0], "all")) return fail(ERR_BAD_ARGUMENT, c->tag);
                common |= IXF_ALL_COMPONENTS;
                return leaf(c);
            case K_GRAN: {
                // The position in this table plus one is the grain, stored from bit 4 upwards:
                // "reco" gives 0x10, "fiel" 0x20, "para" 0x30 and "sent" 0x40. Reordering the
                // table would change the meaning of stored dictionaries.
                static const char* const grains[] = {"reco", "fiel", "para", "sent"};
                // Zero stands for no match, which is why the grains count from 1.
                uint16_t g = 0;
                for (uint16_t i = 0; i < 4; ++i)
                    if (w.size() == 1 && is(w[0], grains[i])) g = uint16_t(i + 1);
                if (!g) return fail(ERR_BAD_ARGUMENT, c->tag);
                d.extra.flags = uint16_t((d.extra.flags & ~INDEX_EXTRA_GRAIN_MASK) | (g << 4));
                return leaf(c);
            }
            case K_POST:
                common |= IXF_POST;
                return leaf(c);
            default:
                return fail(ERR_BAD_ARGUMENT, c->tag);
            }
        });
        if (e) return e;
        if (lines.empty()) return fail(ERR_BAD_ARGUMENT, key->tag);
        // Must come before the loop, which narrows the line's position to a byte for the component
        // number.
        if (lines.size() > 255) return fail(ERR_BAD_ARGUMENT, K_FIEL);
        for (size_t i = 0; i < lines.size(); ++i)
            if (ErrorCode r = component(lines[i], uint8_t(i), common, d)) return r;
        // Compound depends on the number of component lines, not of fields: one line with two
        // nested fields gives three entries that are not compound.
        for (PendingField& f : d.fields) {
            if (lines.size() > 1) f.options |= IXF_COMPOUND;
            // This marks all fields of a unique index. K_UNIQ inside a component line marks that
            // field and those nested in it, without touching the index flags.
            if (unique) f.options |= IXF_UNIQUE;
        }
        if (unique) {
            d.indexFlags |= INDEX_UNIQUE;
            d.extra.flags |= INDEX_EXTRA_UNIQUE;
        }
        return 0;
    }

    // The presence of a K_KEY child decides between the two forms, whose keywords differ: a type
    // line is an error in the key form and an area line in the simple one.
    ErrorCode index(Node* root, Definition& d) {
        Node* key = nullptr;
        for (Node* c = node_first_child(root); c; c = node_next_sibling(c))
            if (c->tag == K_KEY && !key) key = c;
        ErrorCode e = key ? index_key(root, key, d) : index_simple(root, d);
        // Counts nested fields too, which the check on component lines in index_key does not see.
        if (!e && d.fields.size() > 255) e = fail(ERR_BAD_ARGUMENT, K_FIEL);
        return e;
    }

    // ---- areas --------------------------------------------------------------------

    struct Entry {
        // The tag is K_ORDE for the order line, K_DIR for a drive with a directory, and 0 for a
        // drive without one.
        std::string drive;
        uint16_t tag;
        std::string value;
    };
    struct Machine {
        std::string name;
        std::vector<Entry> entries;
    };
    // The length goes into a single byte, so v may have at most 255 bytes. The limits given to
    // bounded_text, at most 255, keep to that.
    static void put_string(std::vector<uint8_t>& out, const std::string& v) {
        out.push_back(uint8_t(v.size()));
        out.insert(out.end(), v.begin(), v.end());
    }

    // An empty text passes; callers that treat it specially check for it themselves.
    ErrorCode bounded_text(Node* c, size_t limit, std::string* out) {
        *out = text(c);
        return out->size() > limit ? fail(ERR_BAD_ARGUMENT, c->tag) : 0;
    }

    // Reads an area. Its places are given either by machines or by a base area with
    // subdirectories, never both. They are gathered in local vectors first and turned into the
    // byte list after all children have been read.
    ErrorCode area(Node* root, Definition& d) {
        AreaDef& a = d.areaDef;
        // Holds unless a K_THRE line replaces it.
        a.threshold = 1024;
        bool base = false;
        std::vector<Machine> machines;
        std::vector<std::string> subdirectories;
        ErrorCode e = children(root, [&](Node* c) -> ErrorCode {
            std::string s;
            switch (c->tag) {
            case K_BLOB:
                return children(c, [&](Node* g) -> ErrorCode {
                    if (g->tag == K_OPTI) {
                        for (const std::string& w : words(g)) {
                            if (is(w, "comp"))
                                a.options |= AREA_COMPRESS;
                            else if (is(w, "encr"))
                                a.options |= AREA_SCRAMBLE;
                            else if (is(w, "chec"))
                                a.options |= AREA_CHECKSUM;
                            else if (is(w, "raw"))
                                a.options |= AREA_RAW;
                            else
                                return fail(ERR_BAD_ARGUMENT, g->tag);
                        }
                        // Raw wins over compression and scrambling, while the checksum stays. It
                        // is applied after all words are in, so their order does not matter: "comp
                        // raw chec" collects 1 + 8 + 4 = 13 and ends as 12.
                        if (a.options & AREA_RAW)
                            a.options &= uint16_t(~(AREA_COMPRESS | AREA_SCRAMBLE));
                        return leaf(g);
                    }
                    if (g->tag == K_THRE) {
                        std::vector<std::string> w = words(g);
                        uint32_t v = 0;
                        if (w.size() != 1 || !number_of(w[0], &v) || v > 65000)
                            return fail(ERR_BAD_ARGUMENT, g->tag);
                        a.threshold = v;
                        return leaf(g);
                    }
                    return fail(ERR_BAD_ARGUMENT, g->tag);
                });
            case K_MACH: {
                // Together with the check under K_BASE this refuses a mix of the two forms
                // whichever comes first.
                if (base) return fail(ERR_BAD_ARGUMENT, c->tag);
                Machine m;
                if (ErrorCode x = bounded_text(c, 8, &m.name)) return x;
                // A machine may have one order line and one drive without a name.
                bool current = false, order = false;
                ErrorCode x = children(c, [&](Node* g) -> ErrorCode {
                    // Zeroed, so a drive without a directory child is written with tag 0 and an
                    // empty value.
                    Entry en{};
                    if (g->tag == K_ORDE) {
                        if (order) return fail(ERR_BAD_ARGUMENT, g->tag);
                        order = true;
                        en.tag = K_ORDE;
                        if (ErrorCode y = bounded_text(g, 255, &en.value)) return y;
                        m.entries.push_back(en);
                        return leaf(g);
                    }
                    if (g->tag != K_DRIV) return fail(ERR_BAD_ARGUMENT, g->tag);
                    if (ErrorCode y = bounded_text(g, 15, &en.drive)) return y;
                    if (en.drive.empty()) {
                        if (current) return fail(ERR_BAD_ARGUMENT, g->tag);
                        current = true;
                        // The nameless drive is stored under this name, so its entry never has an
                        // empty drive name; the order entry does.
                        en.drive = ".";
                    }
                    // Extension nodes may stand before the directory, so the first other child is
                    // looked up by hand. It must be K_DIR, and a further child after it is an
                    // error.
                    Node* first = node_first_child(g);
                    while (first && extension(first))
                        first = node_next_sibling(first);
                    if (first) {
                        if (first->tag != K_DIR) return fail(ERR_BAD_ARGUMENT, first->tag);
                        en.tag = K_DIR;
                        if (ErrorCode y = bounded_text(first, 255, &en.value)) return y;
                        if (ErrorCode y = leaf(first)) return y;
                        for (Node* more = node_next_sibling(first); more;
                             more = node_next_sibling(more))
                            if (!extension(more)) return fail(ERR_BAD_ARGUMENT, more->tag);
                    }
                    if (m.entries.size() == 255) return fail(ERR_BAD_ARGUMENT, g->tag);
                    m.entries.push_back(en);
                    return 0;
                });
                if (x) return x;
                machines.push_back(std::move(m));
                return 0;
            }
            case K_BASE: {
                if (!machines.empty() || base) return fail(ERR_BAD_ARGUMENT, c->tag);
                base = true;
                // An empty value or 0 is allowed here and ends as base 0 in dict_compile_finish.
                d.areaBase = ref_of(c);
                return children(c, [&](Node* g) -> ErrorCode {
                    std::string v;
                    if (g->tag != K_SUBD) return fail(ERR_BAD_ARGUMENT, g->tag);
                    if (ErrorCode x = bounded_text(g, 23, &v)) return x;
                    subdirectories.push_back(v);
                    return leaf(g);
                });
            }
            case K_SUBN:
                return children(c, [&](Node* g) -> ErrorCode {
                    std::string v;
                    if (g->tag == K_PREF) {
                        if (ErrorCode x = bounded_text(g, 4, &v)) return x;
                        // Cleared first, so a shorter prefix is followed by zeros and nothing of
                        // an earlier one remains.
                        std::memset(a.prefix, 0, sizeof a.prefix);
                        std::memcpy(a.prefix, v.data(), v.size());
                        return leaf(g);
                    }
                    if (g->tag == K_SUFF) {
                        std::vector<std::string> w = words(g);
                        uint32_t n = 0;
                        if (w.size() > 1 || (w.size() == 1 && !number_of(w[0], &n)))
                            return fail(ERR_BAD_ARGUMENT, g->tag);
                        // A count that is too large is lowered, not refused: 5000 becomes 4096. A
                        // line without a number gives 0.
                        a.subdirCount = uint16_t(std::min<uint32_t>(n, 4096));
                        return leaf(g);
                    }
                    return fail(ERR_BAD_ARGUMENT, g->tag);
                });
            default:
                return fail(ERR_BAD_ARGUMENT, c->tag);
            }
        });
        if (e) return e;
        std::vector<uint8_t>& list = a.locations;
        if (!machines.empty()) {
            // One machine "a" with drive "c" and directory "x" takes 10 bytes: the form byte, 2
            // for the name, the entry count, 2 for the drive, 2 for the tag and 2 for the value.
            // K_DIR is 0x7D79 and is written as 0x79, 0x7D.
            list.push_back(LOCATIONS_MACHINES);
            for (const Machine& m : machines) {
                put_string(list, m.name);
                list.push_back(uint8_t(m.entries.size()));
                for (const Entry& en : m.entries) {
                    put_string(list, en.drive);
                    list.push_back(uint8_t(en.tag));
                    list.push_back(uint8_t(en.tag >> 8));
                    put_string(list, en.value);
                }
            }
        } else if (!subdirectories.empty()) {
            // A base without subdirectories leaves the list empty; the area then has just its base
            // number.
            list.push_back(LOCATIONS_BASE);
            for (const std::string& sd : subdirectories)
                put_string(list, sd);
        }
        if (list.size() > LOCATIONS_MAX)
            return fail(ERR_BAD_ARGUMENT, machines.empty() ? K_BASE : K_MACH);
        return 0;
    }

    ErrorCode read(Node* root, Definition& d) {
        d.kind = root->tag;
        d.number = number_;
        // Only a text value names the definition; with another value type it can be referred to by
        // number alone.
        if (root->length && node_type(root) == NODE_TEXT) d.name = text(root);
        // Of the kinds handled below, version 113 keeps fields, indexes and containers. Records,
        // areas and reserved definitions are refused before they are read.
        if (s_->version == DB_VERSION_113 && (d.kind > 32110 || d.kind == K_RECO))
            return fail(ERR_DICT_VERSION, d.kind);
        switch (d.kind) {
        case K_FIEL:
            return field(root, d);
        case K_RECO:
            return record(root, d);
        case K_INDE:
            return index(root, d);
        case K_AREA:
            d.areaDef.number = number_;
            return area(root, d);
        case K_CONT:
        // Both kinds consist of their number and name and take no children.
        case K_RESE:
            return leaf(root);
        default:
            return fail(ERR_BAD_ARGUMENT, d.kind);
        }
    }

  private:
    DictCompileState* s_;
    uint16_t number_;
};

// ---- resolving -------------------------------------------------------------------

class Resolver {
  public:
    // Names are collected once, so the definitions must be complete by now. emplace keeps an
    // existing entry, and the definitions come in number order, so of two with the same name the
    // lower number is found.
    Resolver(DictCompileState* s) : s_(s) {
        for (const auto& [n, d] : s->definitions)
            if (!d.name.empty()) names_.emplace(d.name, n);
    }

    ErrorCode fail(uint16_t definition, uint16_t tag) {
        s_->failure.definition = definition;
        s_->failure.tag = tag;
        return ERR_BAD_REFERENCE;
    }

    // Names are searched among the definitions of this compilation only. A number is returned as
    // it stands, even if nothing has it; callers follow up with field_type, is_area or
    // is_container.
    bool number_of(const Ref& r, uint16_t* out) const {
        if (r.name.empty()) {
            *out = r.number;
            return true;
        }
        auto it = names_.find(r.name);
        if (it == names_.end()) return false;
        *out = it->second;
        return true;
    }

    const Definition* definition(uint16_t n) const {
        auto it = s_->definitions.find(n);
        return it == s_->definitions.end() ? nullptr : &it->second;
    }

    // Looks a tag up in a compiled field table, whose first entry belongs to lowTag: with lowTag
    // 100, tag 103 is entry 3. The table also has entries for numbers that are no fields, and the
    // type tells them apart.
    static bool compiled_field(const CompiledDict* d, uint16_t tag, uint8_t* type) {
        if (!d || d->fields.empty() || tag < d->lowTag || tag > d->highTag) return false;
        uint8_t b = d->fields[tag - d->lowTag].byte;
        if ((b & FIELD_TYPE_MASK) == FIELD_TYPE_NONE) return false;
        *type = b & FIELD_TYPE_MASK;
        return true;
    }

    // The value type of a field: among the definitions, then the shared
    // dictionary, then the database's own; keyword tags and extension tags
    // are text fields.
    bool field_type(uint16_t tag, uint8_t* type, bool* shared) const {
        *shared = false;
        // A definition of this compilation hides the compiled ones under the same number, even if
        // it is no field: the answer is then no and the search ends.
        if (const Definition* d = definition(tag)) {
            if (d->kind != K_FIEL && d->kind != K_RECO) return false;
            *type = d->type;
            return true;
        }
        if (compiled_field(s_->shared, tag, type)) {
            *shared = true;
            return true;
        }
        if (compiled_field(s_->own, tag, type)) return true;
        if ((tag >= TAG_FIRST_KEYWORD && tag <= TAG_LAST_KEYWORD) || tag >= EXTENSION_FIRST) {
            *type = NODE_TEXT;
            return true;
        }
        return false;
    }

    // As with fields, a definition read in this compilation decides alone; the compiled
    // dictionaries are asked only when there is none.
    bool is_area(uint16_t n) const {
        if (const Definition* d = definition(n)) return d->kind == K_AREA;
        for (const CompiledDict* c : {s_->shared, s_->own})
            if (c && std::any_of(c->areas.begin(), c->areas.end(),
                                 [n](const AreaDef& a) { return a.number == n; }))
                return true;
        return false;
    }

    bool is_container(uint16_t n) const {
        // Needs no definition and exists in both file versions, so an index without a container
        // line can use it.
        if (n == DEFAULT_DATA_CONTAINER) return true;
        if (const Definition* d = definition(n)) return d->kind == K_CONT;
        // The reserved numbers are containers except LOCAL_DICTIONARY_IX, which is an index.
        // Version 113 has them only up to DEFAULT_DATA_CONTAINER.
        if (n >= LOCAL_DICTIONARY && n <= STORE_CATALOG && n != LOCAL_DICTIONARY_IX)
            return s_->version != DB_VERSION_113 || n <= DEFAULT_DATA_CONTAINER;
        // The binary search relies on ascending container lists, an order dict_compile_finish
        // keeps when it fills them.
        for (const CompiledDict* c : {s_->shared, s_->own})
            if (c && std::binary_search(c->containers.begin(), c->containers.end(), n)) return true;
        return false;
    }

  private:
    DictCompileState* s_;
    std::map<std::string, uint16_t> names_;
};

} // namespace

// The position of the word in the table is the value type itself, so the order must follow the
// node types, from text as 0 to blob as 8. Words match by their first four letters: "number" gives
// 1. On failure *type is unchanged.
bool dict_type_word(const char* word, uint8_t* type) {
    static const char* const types[] = {"text", "numb", "bina", "cont", "real",
                                        "date", "time", "tmst", "blob"};
    for (uint8_t i = 0; i < 9; ++i) {
        if (Reader::is(word, types[i])) {
            *type = i;
            return true;
        }
    }
    return false;
}

// Adds, replaces or drops one definition in the state, by mode. Nothing is resolved here, so
// definitions may come in any order, but all of them must be in before dict_compile_finish.
ErrorCode dict_compile_definition(DictCompileState* s, Node* root, uint16_t number, uint8_t mode) {
    if (!s) return ERR_BAD_ARGUMENT;
    // Needs no root, and a number that is not there is no error.
    if (mode == DICT_MODE_SKIP) {
        s->definitions.erase(number);
        return 0;
    }
    Reader r(s, number);
    if (!root) return r.fail(ERR_BAD_ARGUMENT, 0);
    // Numbers from LOCAL_DICTIONARY up are reserved. dict_compile_finish also relies on this to
    // keep the container list sorted.
    if (number == 0 || number >= LOCAL_DICTIONARY)
        return r.fail(ERR_BAD_DEFINITION_NUMBER, root->tag);
    // Other modes than adding replace an existing definition.
    if (mode == DICT_MODE_ADD && s->definitions.count(number)) return r.fail(ERR_EXISTS, root->tag);
    // Read into a local first, so a definition that fails halfway leaves the state's definitions
    // as they were.
    Definition d;
    if (ErrorCode e = r.read(root, d)) return e;
    s->definitions[number] = std::move(d);
    return 0;
}

// Works in two stages: it resolves all references in the state's definitions in place, then builds
// the tables from the resolved numbers. A bad reference ends the first stage, when out has been
// reset but nothing has been put into it.
ErrorCode dict_compile_finish(DictCompileState* s, CompiledDict* out) {
    if (!s || !out) return ERR_BAD_ARGUMENT;
    *out = CompiledDict{};
    Resolver res(s);

    // References first: nothing is built from a dictionary that does not hold together.
    for (auto& [n, d] : s->definitions) {
        uint8_t type = 0;
        bool shared = false;
        for (PendingEntry& e : d.entries) {
            uint16_t tag = 0;
            if (!res.number_of(e.child, &tag) || !res.field_type(tag, &type, &shared))
                return res.fail(n, K_HASA);
            // From here on the number alone counts; an empty name is how Resolver::number_of
            // recognises a numeric reference.
            e.child.number = tag;
            e.child.name.clear();
            // The entry carries its child's type in the low-level flags, beside a value check set
            // by the reader.
            e.flags = uint16_t((e.flags & ~TPL_TYPE_MASK) | type);
        }
        if (d.kind == K_INDE) {
            // The container used when the index names none.
            uint16_t c = DEFAULT_DATA_CONTAINER;
            if (d.container.given && (!res.number_of(d.container, &c) || !res.is_container(c)))
                return res.fail(n, K_CONT);
            d.container.number = c;
            // Stays 0 when the index names no area.
            uint16_t a = 0;
            if (d.area.given && (!res.number_of(d.area, &a) || !res.is_area(a)))
                return res.fail(n, K_AREA);
            d.extra.area = a;
            uint16_t b = 0;
            if (d.base.given && (!res.number_of(d.base, &b) || !res.field_type(b, &type, &shared)))
                return res.fail(n, K_BASE);
            d.extra.word = b;
            for (PendingField& f : d.fields) {
                // Each step overwrites type, so after the loop it holds the last step's. The path
                // has at least one step, since the reader refuses an empty one.
                for (Ref& step : f.path) {
                    uint16_t tag = 0;
                    if (!res.number_of(step, &tag) || !res.field_type(tag, &type, &shared))
                        return res.fail(n, K_FIEL);
                    step.number = tag;
                    step.name.clear();
                }
                if (!f.typed) f.options = (f.options & ~IXF_KEY_TYPE) | type; // the last step's
            }
        }
        if (d.kind == K_AREA && d.areaBase.given) {
            uint16_t b = 0;
            // An empty base or number 0 skips the lookup and gives 0; otherwise the base must be
            // an area other than this one.
            if (!d.areaBase.name.empty() || d.areaBase.number != 0) {
                if (!res.number_of(d.areaBase, &b) || !res.is_area(b) || b == n)
                    return res.fail(n, K_BASE);
            }
            d.areaDef.base = b;
        }
        // The base field must exist, but its type is not taken over: d.type stays as read.
        if ((d.kind == K_FIEL || d.kind == K_RECO) && d.isa.given) {
            uint16_t b = 0;
            if (!res.number_of(d.isa, &b) || !res.field_type(b, &type, &shared))
                return res.fail(n, K_ISA);
            d.value = (d.value & ~FIELD_VALUE_BASE_MASK) | b;
        }
    }

    // The field table covers every definition number.
    if (!s->definitions.empty()) {
        // The definitions are ordered by number, so the first and last give the range. Numbers 5
        // and 9 make a table of 5 entries, with empty ones for 6 to 8.
        out->lowTag = s->definitions.begin()->first;
        out->highTag = s->definitions.rbegin()->first;
        out->fields.assign(size_t(out->highTag - out->lowTag) + 1, FieldEntry{});
    }
    for (auto& [n, d] : s->definitions) {
        FieldEntry& f = out->fields[n - out->lowTag];
        // An index, container or area gets this mark alone, which shows the number as taken
        // without making it a field.
        f.value = FIELD_VALUE_DEFINED;
        if (d.kind == K_FIEL) f = {d.type, d.value | FIELD_VALUE_DEFINED};
        if (d.kind == K_RECO) {
            f = {uint8_t(d.type | FIELD_TEMPLATE), d.value | FIELD_VALUE_DEFINED};
            // Sorted before the first and last flags are given out, since those follow the final
            // order. The sort is stable, so entries for the same child keep the order in which
            // they were written.
            std::stable_sort(d.entries.begin(), d.entries.end(),
                             [](const PendingEntry& a, const PendingEntry& b) {
                                 return a.child.number < b.child.number;
                             });
            // Must be made before the entries are appended: the current size of templateEntries is
            // the position of this template's first entry.
            RecordTemplate t{n,
                             uint16_t(out->templateEntries.size()),
                             uint16_t(d.entries.size()),
                             {uint16_t(d.entries.size()), d.templateFlags}};
            for (size_t i = 0; i < d.entries.size(); ++i) {
                const PendingEntry& e = d.entries[i];
                uint16_t flags = e.flags;
                // A record with a single entry gets both marks on it.
                if (i == 0) flags |= TPL_FIRST;
                if (i + 1 == d.entries.size()) flags |= TPL_LAST;
                out->templateEntries.push_back({e.child.number, flags, e.maxOccurs, e.minOccurs});
            }
            out->templates.push_back(t);
        }
        if (d.kind == K_CONT) out->containers.push_back(n);
        if (d.kind == K_AREA) out->areas.push_back(d.areaDef);
    }
    // The reserved containers follow the defined ones. Their numbers are higher than any
    // definition's, so the list stays ascending, as the search in is_container needs.
    for (uint16_t c = LOCAL_DICTIONARY; c <= STORE_CATALOG; ++c)
        if (c != LOCAL_DICTIONARY_IX &&
            (s->version != DB_VERSION_113 || c <= DEFAULT_DATA_CONTAINER))
            out->containers.push_back(c);

    // Indexes in number order (the map's order), their fields in definition order.
    std::map<uint16_t, uint16_t> sharedRefs;
    // A separate pass, because it marks fields as indexed and an index may have a lower number
    // than the fields it uses; their entries must already be filled.
    for (auto& [n, d] : s->definitions) {
        if (d.kind != K_INDE) continue;
        IndexDef x{};
        x.number = n;
        x.container = d.container.number;
        x.language = d.language;
        x.flags = d.indexFlags;
        x.field_count = uint16_t(d.fields.size());
        // Position of this index's first field in indexFields; with field_count it gives the
        // index's run. indexes, indexExtra and indexFieldFirst get one entry each per index and
        // share positions.
        out->indexFieldFirst.push_back(uint16_t(out->indexFields.size()));
        for (const PendingField& f : d.fields) {
            std::vector<uint16_t> path;
            for (const Ref& r : f.path)
                path.push_back(r.number);
            // The key comes from the last step, so that field is the one marked as indexed; the
            // steps before it are not.
            const uint16_t tag = path.back();
            if (tag >= out->lowTag && tag <= out->highTag && !out->fields.empty() &&
                (out->fields[tag - out->lowTag].byte & FIELD_TYPE_MASK) != FIELD_TYPE_NONE)
                out->fields[tag - out->lowTag].byte |= FIELD_INDEXED;
            else if (uint8_t type = 0;
                     !s->definitions.count(tag) && Resolver::compiled_field(s->shared, tag, &type))
                ++sharedRefs[tag];
            // indexFields and paths grow together, so a field and its path have the same position.
            // The path is kept there, and the first two members stay null and 0 at this point.
            out->indexFields.push_back({nullptr, 0, f.component, f.options});
            out->paths.push_back(std::move(path));
        }
        out->indexes.push_back(x);
        out->indexExtra.push_back(d.extra);
    }
    // One pair per shared field, in tag order, with the number of index fields that end in it: two
    // indexes over the same shared field give a count of 2.
    for (const auto& [tag, uses] : sharedRefs)
        out->sharedIndexed.emplace_back(tag, uses);
    // Copied once the container list is complete, and before dict_finish.
    out->tagList = out->containers;
    dict_finish(out);
    return 0;
}

// Compiles a whole set of definitions in one go with a state of its own. It stops at the first
// error, and *failure then tells the definition and tag; two definitions with the same number are
// an error.
ErrorCode dict_compile_nodes(Node* const* definitions, size_t count, uint16_t version,
                             const CompiledDict* shared, CompiledDict* out, DictFailure* failure) {
    DictCompileState s;
    s.version = version;
    s.shared = shared;
    ErrorCode e = 0;
    for (size_t i = 0; i < count && !e; ++i) {
        Node* root = definitions[i];
        // A null root gets 0 here and is refused by dict_compile_definition as a bad argument.
        uint32_t number = root ? node_record_number(root) : 0;
        // Without this the cast to 16 bits would turn 65537 into the valid number 1.
        if (number >= 0x10000) number = 0xFFFF; // refused as a definition number below
        e = dict_compile_definition(&s, root, uint16_t(number), DICT_MODE_ADD);
    }
    if (!e) e = dict_compile_finish(&s, out);
    if (failure) *failure = s.failure;
    return e;
}
