// Text keys, their decoding, collated comparison and the language list.
//
// A text is read into character codes, each character (or a contraction or
// expansion of the language) adds to three sections built side by side:
// primary bytes, diacritic bits and case bits. Per character the builder
// remembers the sections' sizes, so a key that does not fit drops whole
// characters from the end before it cuts diacritic and case bytes.
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "data/charset.h"
#include "data/values.h"
#include "engine/keys.h"
#include "index/bits.h"
#include "index/collate.h"

namespace {

constexpr char kLanguages[] = "USAFARCAHRCZDKNLOZCEUKFASUCFFRGADESDGRHEMAISITNOPLBRPORUSLESSVYKURTKJPKOCTCSLATA";
static_assert(sizeof kLanguages == 2 * LANGUAGE_COUNT + 1);

constexpr uint8_t MARK_DIACRITICS = 7;
constexpr uint8_t MARK_LOWER = 5;
constexpr uint8_t MARK_UPPER = 6;
constexpr uint8_t MARK_UPPER_GREEK = 4;

struct TextChar {
    uint16_t code; // CHAR_UNMAPPED for a character kept by its Unicode value
    uint16_t unit; // that value
};

// The characters of a stored text: zero characters, embedded objects and
// formatting other than the space and hyphen forms are skipped. out is
// cleared first (its room is kept: keys are built once per indexed field).
void read_text(const uint8_t* text, uint16_t length, std::vector<TextChar>& out) {
    out.clear();
    size_t at = 0;
    while (text && at < length) {
        TextElement e;
        at += text_read_element(text + at, length - at, &e);
        uint16_t c = text_element_char(e);
        if (c == 0) continue;
        out.push_back({c, c == CHAR_UNMAPPED ? e.code : uint16_t{0}});
    }
}

uint16_t kept_code(const TextChar& c) {
    return c.code == CHAR_UNMAPPED ? c.unit : c.code;
}

struct Mark {
    size_t primary, diac_bits, case_bits;
    bool diac_one, lower;
};

struct Sections {
    std::vector<uint8_t> primary;
    BitWriter diac, cases;
    bool diac_one = false, lower = false;
    std::vector<Mark> marks; // state after each character (or rule)

    std::vector<uint16_t> codes; // of the text, for the language rules

    Mark mark() const { return {primary.size(), diac.bits, cases.bits, diac_one, lower}; }
    // Empty again, room kept.
    void clear() {
        primary.clear();
        diac.truncate(0);
        cases.truncate(0);
        diac_one = lower = false;
        marks.clear();
    }
    void restore(const Mark& m) {
        primary.resize(m.primary);
        diac.truncate(m.diac_bits);
        cases.truncate(m.case_bits);
        diac_one = m.diac_one;
        lower = m.lower;
    }
};

void put_diacritic(Sections& s, const Diacritic& d, uint16_t code) {
    switch (d.kind) {
    case DIAC_PLAIN:
        s.diac.put(0, 1);
        break;
    case DIAC_RANK:
        s.diac.put(2, 2);
        s.diac.put(d.rank, 5);
        s.diac_one = true;
        break;
    case DIAC_KEPT:
        s.diac.put(3, 2);
        s.diac.align();
        s.diac.put(code, 16);
        s.diac_one = true;
        break;
    }
}

void put_case(Sections& s, uint16_t code, bool upper_flag, int count) {
    bool lower = code != CHAR_UNMAPPED && !char_is_upper(code);
    for (int k = 0; k < count; ++k)
        s.cases.put(lower ? 0 : 1, 1);
    if (lower && !upper_flag) s.lower = true;
}

void build_sections(const std::vector<TextChar>& text, bool upper_flag, uint8_t language, Sections& s) {
    std::vector<uint16_t>& codes = s.codes;
    codes.resize(text.size());
    for (size_t i = 0; i < text.size(); ++i)
        codes[i] = text[i].code;
    bool rtl = language_is_rtl(language);
    size_t i = 0;
    while (i < text.size()) {
        uint8_t prev = s.primary.empty() ? 0 : s.primary.back();
        RuleResult r = collate_rule(codes.data() + i, static_cast<uint32_t>(codes.size() - i), language);
        if (r.effect == RULE_CONTRACTION) {
            for (uint8_t k = 0; k < r.consumed; ++k) {
                const TextChar& c = text[i + k];
                s.primary.push_back(r.weight1);
                put_diacritic(s, collate_diacritic(c.code, collate_weight(c.code, language), language, prev),
                              kept_code(c));
                put_case(s, c.code, upper_flag, 1);
                prev = r.weight1;
            }
            i += r.consumed;
        } else if (r.effect == RULE_EXPANSION) {
            const TextChar& c = text[i];
            s.primary.push_back(r.weight1);
            s.primary.push_back(r.weight2);
            put_diacritic(s, {DIAC_KEPT, 0}, c.code);
            put_case(s, c.code, upper_flag, 2);
            i += 1;
        } else {
            const TextChar& c = text[i];
            uint8_t w = c.code == CHAR_UNMAPPED ? WEIGHT_NONE : collate_weight(c.code, language);
            if (rtl && w == WEIGHT_IGNORED) {
                s.diac.put(1, 1);
                put_diacritic(s, {DIAC_KEPT, 0}, kept_code(c));
            } else {
                s.primary.push_back(w);
                Diacritic d = c.code == CHAR_UNMAPPED ? Diacritic{DIAC_KEPT, 0}
                                                      : collate_diacritic(c.code, w, language, prev);
                put_diacritic(s, d, kept_code(c));
                put_case(s, c.code, upper_flag, 1);
            }
            i += 1;
        }
        s.marks.push_back(s.mark());
    }
}

size_t bytes_of(size_t bits) {
    return (bits + 7) / 8;
}

// Lays the sections out into key (capacity cap), dropping characters and then
// bytes from the end when they do not fit.
ErrorCode assemble(Sections& s, uint8_t language, uint8_t* key, uint16_t* key_length,
                   uint16_t* post_length) {
    uint16_t cap = *key_length;
    auto need = [&]() {
        size_t n = s.primary.size() + 1;
        if (s.diac_one) n += 1 + bytes_of(s.diac.bits);
        if (s.lower) n += bytes_of(s.cases.bits);
        return n;
    };
    auto fixed = [&]() { return s.primary.size() + (s.diac_one ? 1 : 0) + 1; };
    ErrorCode rc = 0;
    if (need() > cap) {
        rc = ERR_BUFFER_TOO_SMALL;
        size_t n = s.marks.size();
        while (n > 0 && fixed() > cap) {
            --n;
            s.restore(n ? s.marks[n - 1] : Mark{0, 0, 0, false, false});
        }
        if (fixed() > cap) {
            *key_length = 0;
            if (post_length) *post_length = 0;
            return ERR_BUFFER_TOO_SMALL;
        }
    }
    size_t room = cap - fixed();
    size_t at = 0;
    if (!s.primary.empty()) std::memcpy(key, s.primary.data(), s.primary.size());
    at += s.primary.size();
    if (s.diac_one) {
        key[at++] = MARK_DIACRITICS;
        size_t n = std::min(bytes_of(s.diac.bits), room);
        if (n) std::memcpy(key + at, s.diac.data(), n);
        at += n;
        room -= n;
    }
    bool greek = language == LANGUAGE_GREEK;
    size_t case_bytes = 0;
    if (s.lower) {
        key[at++] = MARK_LOWER;
        case_bytes = std::min(bytes_of(s.cases.bits), room);
        for (size_t k = 0; k < case_bytes; ++k) {
            uint8_t b = s.cases.data()[k];
            if (greek) {
                // Inverted: 1 = lower case; padding bits stay clear.
                size_t valid = std::min<size_t>(8, s.cases.bits - 8 * k);
                b = static_cast<uint8_t>(~b & (0xFF << (8 - valid)));
            }
            key[at++] = b;
        }
    } else {
        key[at++] = greek ? MARK_UPPER_GREEK : MARK_UPPER;
    }
    *key_length = static_cast<uint16_t>(at);
    if (post_length) *post_length = static_cast<uint16_t>(1 + case_bytes);
    return rc;
}

const uint8_t kSpace[1] = {' '};

// ---- Text keys from per-language tables ---------------------------------------
//
// What a character adds to the three sections depends, in a language, on the
// character alone, except for the language rules (which look ahead) and the
// right-to-left set-13 diacritics (which look at the primary byte before). So
// every character of sets 0-14 gets one table entry per language, filled at
// first use by the general rules above; the builder then spends a lookup and
// a few bit operations per character and asks the general rules only where
// an entry says a rule may start or the byte before counts. A key that does
// not fit is left to the general builder, which knows how to shorten it.

constexpr uint32_t FAST_WEIGHT = 0xFF;
constexpr int FAST_KIND_SHIFT = 8;   // 2 bits: DiacriticKind
constexpr int FAST_RANK_SHIFT = 10;  // 5 bits
constexpr uint32_t FAST_LOWER = 1u << 15;      // a lower-case letter
constexpr uint32_t FAST_RULE = 1u << 16;       // a language rule may start here
constexpr uint32_t FAST_CONTEXT = 1u << 17;    // the diacritic depends on the byte before
constexpr uint32_t FAST_NO_PRIMARY = 1u << 18; // right to left, weight 253: no primary byte
constexpr uint32_t FAST_CODES = 15 * 256;      // sets 0-14

uint32_t fast_entry(uint16_t code, uint8_t language) {
    if (code == CHAR_UNMAPPED) return WEIGHT_NONE | uint32_t{DIAC_KEPT} << FAST_KIND_SHIFT;
    uint8_t w = collate_weight(code, language);
    uint32_t e = w;
    if (language_is_rtl(language) && w == WEIGHT_IGNORED) {
        e |= FAST_NO_PRIMARY | uint32_t{DIAC_KEPT} << FAST_KIND_SHIFT;
    } else if (char_set(code) == 13) {
        e |= FAST_CONTEXT;
    } else {
        Diacritic d = collate_diacritic(code, w, language, 0);
        e |= uint32_t{d.kind} << FAST_KIND_SHIFT | uint32_t{d.rank} << FAST_RANK_SHIFT;
    }
    if (!char_is_upper(code)) e |= FAST_LOWER;
    if (collate_rule_may_start(code, language)) e |= FAST_RULE;
    return e;
}

struct FastTable {
    uint32_t entry[FAST_CODES];
    explicit FastTable(uint8_t language) {
        for (uint32_t c = 0; c < FAST_CODES; ++c)
            entry[c] = fast_entry(static_cast<uint16_t>(c), language);
    }
};

const FastTable& fast_table(uint8_t language) {
    static std::atomic<const FastTable*> tables[LANGUAGE_COUNT];
    static std::mutex building;
    const FastTable* t = tables[language].load(std::memory_order_acquire);
    if (t) return *t;
    std::lock_guard<std::mutex> hold(building);
    t = tables[language].load(std::memory_order_relaxed);
    if (!t) {
        t = new FastTable(language); // kept for the life of the process
        tables[language].store(t, std::memory_order_release);
    }
    return *t;
}

// Bits written high bit first into a buffer cleared beforehand, so zero bits
// only move the position.
struct ClearedBits {
    uint8_t* p;
    size_t bits = 0;

    void zero() { ++bits; }
    void one() {
        p[bits >> 3] |= static_cast<uint8_t>(0x80 >> (bits & 7));
        ++bits;
    }
    void put(uint32_t value, int count) {
        for (int k = count - 1; k >= 0; --k) {
            if ((value >> k) & 1) p[bits >> 3] |= static_cast<uint8_t>(0x80 >> (bits & 7));
            ++bits;
        }
    }
    void put_code(uint16_t code) { // "11", zero bits to the byte boundary, the code
        one();
        one();
        bits = (bits + 7) & ~size_t{7};
        p[bits >> 3] = static_cast<uint8_t>(code >> 8);
        p[(bits >> 3) + 1] = static_cast<uint8_t>(code);
        bits += 16;
    }
    void put_rank(uint8_t rank) { // "10" and the 5-bit rank
        p[bits >> 3] |= static_cast<uint8_t>(0x80 >> (bits & 7));
        bits += 2;
        put(rank, 5);
    }
};

struct FastWork {
    std::vector<uint16_t> code, unit;
    std::vector<uint8_t> bytes; // primary bytes, then the diacritic and case bits
};

// The characters of a stored text as read_text gives them; returns the count.
size_t fast_read(const uint8_t* text, uint16_t length, FastWork& w) {
    if (w.code.size() < size_t{length} + 1) {
        w.code.resize(size_t{length} + 1);
        w.unit.resize(size_t{length} + 1);
    }
    uint16_t* code = w.code.data();
    uint16_t* unit = w.unit.data();
    size_t n = 0, at = 0;
    while (at < length) {
        uint8_t b = text[at];
        if (b < 0x80) {
            ++at;
            if (b) code[n++] = b;
            continue;
        }
        TextElement e;
        at += text_read_element(text + at, length - at, &e);
        uint16_t c = text_element_char(e);
        if (c == 0) continue;
        if (c == CHAR_UNMAPPED) unit[n] = e.code;
        code[n++] = c;
    }
    if (n == 0) code[n++] = ' ';
    return n;
}

// The sections while a key is built.
struct FastSections {
    uint8_t* primary;
    size_t np = 0;
    ClearedBits diac, cases;
    bool diac_one = false, lower = false;
};

// Entries with any of these bits take the longer way.
constexpr uint32_t FAST_SLOW =
    FAST_RULE | FAST_CONTEXT | FAST_NO_PRIMARY | uint32_t{3} << FAST_KIND_SHIFT;

// One step of the text at character i for an entry with FAST_SLOW bits, as
// build_sections takes it; returns the characters it consumed.
size_t fast_slow_step(FastSections& s, const FastTable& table, const uint16_t* code, const uint16_t* unit,
                      size_t i, size_t n, uint32_t e, uint8_t language) {
    auto entry = [&](uint16_t c) { return c < FAST_CODES ? table.entry[c] : fast_entry(c, language); };
    auto note_case = [&](uint32_t ec, int count) {
        for (int k = 0; k < count; ++k) {
            if (ec & FAST_LOWER) s.cases.zero();
            else s.cases.one();
        }
        if (ec & FAST_LOWER) s.lower = true;
    };
    auto put_diac = [&](const Diacritic& d, uint16_t kept) {
        switch (d.kind) {
        case DIAC_PLAIN: s.diac.zero(); break;
        case DIAC_RANK: s.diac.put_rank(d.rank), s.diac_one = true; break;
        case DIAC_KEPT: s.diac.put_code(kept), s.diac_one = true; break;
        }
    };
    const uint16_t c = code[i];
    if (e & FAST_RULE) {
        RuleResult r = collate_rule(code + i, static_cast<uint32_t>(n - i), language);
        if (r.effect == RULE_CONTRACTION) {
            uint8_t prev = s.np ? s.primary[s.np - 1] : 0;
            for (uint8_t k = 0; k < r.consumed; ++k) {
                uint16_t ck = code[i + k];
                s.primary[s.np++] = r.weight1;
                put_diac(collate_diacritic(ck, collate_weight(ck, language), language, prev),
                         ck == CHAR_UNMAPPED ? unit[i + k] : ck);
                note_case(entry(ck), 1);
                prev = r.weight1;
            }
            return r.consumed;
        }
        if (r.effect == RULE_EXPANSION) {
            s.primary[s.np++] = r.weight1;
            s.primary[s.np++] = r.weight2;
            s.diac.put_code(c);
            s.diac_one = true;
            note_case(e, 2);
            return 1;
        }
    }
    uint16_t kept = c == CHAR_UNMAPPED ? unit[i] : c;
    if (e & FAST_NO_PRIMARY) {
        s.diac.one();
        s.diac.put_code(kept);
        s.diac_one = true;
        return 1;
    }
    auto weight = static_cast<uint8_t>(e & FAST_WEIGHT);
    if (e & FAST_CONTEXT)
        put_diac(collate_diacritic(c, weight, language, s.np ? s.primary[s.np - 1] : 0), kept);
    else
        put_diac({static_cast<DiacriticKind>((e >> FAST_KIND_SHIFT) & 3),
                  static_cast<uint8_t>((e >> FAST_RANK_SHIFT) & 31)},
                 kept);
    s.primary[s.np++] = weight;
    note_case(e, 1);
    return 1;
}

// The key of the n characters in w, or false when it needs more than cap bytes.
bool fast_build(FastWork& w, size_t n, bool upper_flag, uint8_t language, uint8_t* key,
                uint16_t* key_length, uint16_t* post_length) {
    const FastTable& table = fast_table(language);
    const uint16_t* code = w.code.data();
    const uint16_t* unit = w.unit.data();
    // At most two primary bytes, 26 diacritic bits and two case bits a character.
    size_t diac_room = 4 * n + 1, case_room = n / 4 + 1;
    if (w.bytes.size() < 2 * n + diac_room + case_room) w.bytes.resize(2 * n + diac_room + case_room);
    FastSections s;
    s.primary = w.bytes.data();
    s.diac.p = s.primary + 2 * n;
    s.cases.p = s.diac.p + diac_room;
    std::memset(s.diac.p, 0, diac_room + case_room);

    // A plain character (most text) takes a primary byte, a "0" diacritic bit
    // and a case bit; the counts stay in locals (byte stores could alias s).
    uint8_t* const primary = s.primary;
    uint8_t* const case_bytes_p = s.cases.p;
    size_t np = 0, diac_bits = 0, case_bits = 0;
    bool lower = false;
    size_t i = 0;
    while (i < n) {
        uint16_t c = code[i];
        uint32_t e = c < FAST_CODES ? table.entry[c] : fast_entry(c, language);
        if (!(e & FAST_SLOW)) {
            primary[np++] = static_cast<uint8_t>(e);
            ++diac_bits;
            if (e & FAST_LOWER) lower = true;
            else case_bytes_p[case_bits >> 3] |= static_cast<uint8_t>(0x80 >> (case_bits & 7));
            ++case_bits;
            ++i;
            continue;
        }
        s.np = np;
        s.diac.bits = diac_bits;
        s.cases.bits = case_bits;
        s.lower = lower;
        i += fast_slow_step(s, table, code, unit, i, n, e, language);
        np = s.np;
        diac_bits = s.diac.bits;
        case_bits = s.cases.bits;
        lower = s.lower;
    }
    s.np = np;
    s.diac.bits = diac_bits;
    s.cases.bits = case_bits;
    ClearedBits& diac = s.diac;
    ClearedBits& cases = s.cases;
    bool diac_one = s.diac_one;
    if (upper_flag) lower = false;

    size_t diac_bytes = diac_one ? bytes_of(diac.bits) : 0;
    size_t case_bytes = lower ? bytes_of(cases.bits) : 0;
    if (np + 1 + (diac_one ? 1 + diac_bytes : 0) + case_bytes > *key_length) return false;
    std::memcpy(key, primary, np);
    size_t at = np;
    if (diac_one) {
        key[at++] = MARK_DIACRITICS;
        std::memcpy(key + at, diac.p, diac_bytes);
        at += diac_bytes;
    }
    bool greek = language == LANGUAGE_GREEK;
    if (lower) {
        key[at++] = MARK_LOWER;
        if (greek) {
            // Inverted: 1 = lower case; padding bits stay clear.
            for (size_t k = 0; k < case_bytes; ++k) {
                size_t valid = std::min<size_t>(8, cases.bits - 8 * k);
                key[at++] = static_cast<uint8_t>(~cases.p[k] & (0xFF << (8 - valid)));
            }
        } else {
            std::memcpy(key + at, cases.p, case_bytes);
            at += case_bytes;
        }
    } else {
        key[at++] = greek ? MARK_UPPER_GREEK : MARK_UPPER;
    }
    *key_length = static_cast<uint16_t>(at);
    if (post_length) *post_length = static_cast<uint16_t>(1 + case_bytes);
    return true;
}

// ---- East-Asian keys ----------------------------------------------------------

struct AsianMark {
    size_t weights, sub_bits, flag_bits;
    bool any_sub;
};

ErrorCode build_asian(const std::vector<TextChar>& text, bool upper_flag, uint8_t language, uint8_t* key,
                      uint16_t* key_length, uint16_t* post_length) {
    std::vector<uint8_t> weights;
    BitWriter sub, flags;
    bool any_sub = false;
    std::vector<AsianMark> marks;
    for (const TextChar& c : text) {
        AsianWeight a = c.code == CHAR_UNMAPPED ? AsianWeight{0xFFFF, c.unit, true, false, false}
                                                : collate_asian(c.code, language, upper_flag);
        weights.push_back(static_cast<uint8_t>(a.weight >> 8));
        weights.push_back(static_cast<uint8_t>(a.weight));
        if (!a.has_sub) {
            sub.put(0, 1);
        } else if (a.sub < 32 && a.weight != 0xFFFF) {
            sub.put(2, 2);
            sub.put(a.sub, 5);
            any_sub = true;
        } else {
            sub.put(3, 2);
            sub.align();
            sub.put(a.sub, 16);
            any_sub = true;
        }
        flags.put(a.single_byte ? 1 : 0, 1);
        flags.put(a.second_script ? 1 : 0, 1);
        marks.push_back({weights.size(), sub.bits, flags.bits, any_sub});
    }
    auto fixed = [&]() { return weights.size() + (any_sub ? 2 : 0) + 2; };
    auto need = [&]() { return fixed() + (any_sub ? bytes_of(sub.bits) : 0) + bytes_of(flags.bits); };
    uint16_t cap = *key_length;
    ErrorCode rc = 0;
    if (need() > cap) {
        rc = ERR_BUFFER_TOO_SMALL;
        size_t n = marks.size();
        while (n > 0 && fixed() > cap) {
            --n;
            AsianMark m = n ? marks[n - 1] : AsianMark{0, 0, 0, false};
            weights.resize(m.weights);
            sub.truncate(m.sub_bits);
            flags.truncate(m.flag_bits);
            any_sub = m.any_sub;
        }
        if (fixed() > cap) {
            *key_length = 0;
            if (post_length) *post_length = 0;
            return ERR_BUFFER_TOO_SMALL;
        }
    }
    size_t room = cap - fixed(), at = 0;
    if (!weights.empty()) std::memcpy(key, weights.data(), weights.size());
    at = weights.size();
    if (any_sub) {
        key[at++] = 0;
        key[at++] = MARK_DIACRITICS;
        size_t n = std::min(bytes_of(sub.bits), room);
        if (n) std::memcpy(key + at, sub.data(), n);
        at += n;
        room -= n;
    }
    key[at++] = 0;
    key[at++] = MARK_LOWER;
    size_t n = std::min(bytes_of(flags.bits), room);
    if (n) std::memcpy(key + at, flags.data(), n);
    at += n;
    *key_length = static_cast<uint16_t>(at);
    if (post_length) *post_length = static_cast<uint16_t>(n + 2);
    return rc;
}

} // namespace

extern "C" {

uint8_t language_from_code(const char* code) {
    if (!code || !code[0] || !code[1]) return 0;
    for (uint8_t n = 0; n < LANGUAGE_COUNT; ++n)
        if (kLanguages[2 * n] == code[0] && kLanguages[2 * n + 1] == code[1]) return n;
    return 0;
}

void language_to_code(uint8_t language, char out[3]) {
    if (!out) return;
    if (language >= LANGUAGE_COUNT) language = 0;
    out[0] = kLanguages[2 * language];
    out[1] = kLanguages[2 * language + 1];
    out[2] = 0;
}

ErrorCode key_build_text(const uint8_t* text, uint16_t length, uint8_t* key, uint16_t* key_length,
                         uint32_t upper, uint16_t* post_length, uint8_t language) {
    if (!key || !key_length || (!text && length)) return ERR_BAD_ARGUMENT;
    if (language >= LANGUAGE_COUNT) language = 0;
    // Every indexed text field passes here: the buffers stay with the thread.
    thread_local FastWork work;
    size_t n = fast_read(text, length, work);
    if (fast_build(work, n, upper != 0, language, key, key_length, post_length)) return 0;
    return key_build_text_general(text, length, key, key_length, upper, post_length, language);
}

ErrorCode key_build_text_asian(const uint8_t* text, uint16_t length, uint8_t* key,
                               uint16_t* key_length, uint32_t upper, uint16_t* post_length,
                               uint8_t language) {
    if (!key || !key_length || (!text && length)) return ERR_BAD_ARGUMENT;
    thread_local std::vector<TextChar> chars;
    read_text(text, length, chars);
    if (chars.empty()) read_text(kSpace, 1, chars);
    return build_asian(chars, upper != 0, language, key, key_length, post_length);
}

int32_t text_collate_compare(const void* a, const void* b, uint16_t length, uint8_t language,
                             bool ignore_case, uint8_t mode) {
    thread_local std::vector<uint8_t> ka, kb; // room kept: queries compare per record
    text_collate_key(a, length, language, ignore_case, mode, &ka);
    text_collate_key(b, length, language, ignore_case, mode, &kb);
    int c = std::memcmp(ka.data(), kb.data(), std::min(ka.size(), kb.size()));
    if (c == 0) c = ka.size() < kb.size() ? -1 : ka.size() > kb.size() ? 1 : 0;
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

} // extern "C"

ErrorCode key_build_text_general(const uint8_t* text, uint16_t length, uint8_t* key, uint16_t* key_length,
                                 uint32_t upper, uint16_t* post_length, uint8_t language) {
    if (!key || !key_length || (!text && length)) return ERR_BAD_ARGUMENT;
    if (language >= LANGUAGE_COUNT) language = 0;
    thread_local std::vector<TextChar> chars;
    thread_local Sections s;
    read_text(text, length, chars);
    if (chars.empty()) read_text(kSpace, 1, chars);
    s.clear();
    build_sections(chars, upper != 0, language, s);
    return assemble(s, language, key, key_length, post_length);
}

// Both texts of a comparison become stored text and then keys without a size
// limit; the keys order exactly as the rules say (letters, diacritics, case).
void text_collate_key(const void* p, uint16_t length, uint8_t language, bool ignore_case,
                      uint8_t mode, std::vector<uint8_t>* out) {
    thread_local std::vector<uint8_t> stored;
    stored.clear();
    if (p) {
        const uint8_t* at = static_cast<const uint8_t*>(p);
        const uint8_t* end = length ? at + length : nullptr;
        for (;;) {
            uint16_t code = 0;
            if (mode == 1) {
                if (end && at + 2 > end) break;
                code = static_cast<uint16_t>(at[0] | at[1] << 8);
                at += 2;
                if (code == 0) break;
            } else {
                if (end && at >= end) break;
                if (multibyte_next(&at, end, &code) != 0 || code == 0) break;
                if (code == CHAR_NONE) continue;
            }
            uint8_t buf[4];
            size_t n = text_put_char(buf, code);
            stored.insert(stored.end(), buf, buf + n);
            if (stored.size() > VALUE_MAX_LENGTH) break;
        }
    }
    std::vector<uint8_t>& key = *out;
    key.resize(4 * stored.size() + 16);
    uint16_t len = static_cast<uint16_t>(std::min<size_t>(key.size(), 0xFFFF));
    if (language_is_asian(language))
        key_build_text_asian(stored.data(), static_cast<uint16_t>(stored.size()), key.data(), &len,
                             ignore_case, nullptr, language);
    else
        key_build_text(stored.data(), static_cast<uint16_t>(stored.size()), key.data(), &len,
                       ignore_case, nullptr, language);
    key.resize(len);
}
