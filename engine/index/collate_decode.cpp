// Text keys back to stored text.
//
// Primary bytes give representative characters (upper case), the diacritic
// section puts back diacritics and kept codes, the case part turns letters
// whose case bit says so to lower case. Keys are read strictly within their
// length: a cut or damaged key decodes as far as it goes.
#include <cstring>
#include <vector>

#include "data/charset.h"
#include "data/values.h"
#include "engine/keys.h"
#include "index/bits.h"
#include "index/collate.h"

namespace {

// These are one above the plain weights of c, h and l, which is how collate_rule builds them: 131
// + 1, 138 + 1 and 144 + 1.
constexpr uint8_t CONTRACTION_CH = 132, CONTRACTION_CZECH_CH = 139, CONTRACTION_LL = 145;

// An entry stays in the list even when it writes nothing. Its primary index, not its place in the
// list, ties it to a case bit.
struct OutChar {
    uint16_t code;     // 0: nothing to write
    int primary;       // the primary position whose case bit it takes, -1 none
};

// On entry *text_length is the capacity, on return the size needed, capped at 0xFFFF. It is set on
// ERR_BUFFER_TOO_SMALL too, so a caller can retry with enough room.
ErrorCode write_text(const std::vector<OutChar>& chars, uint8_t* text, uint16_t* text_length) {
    std::vector<uint8_t> out;
    for (const OutChar& c : chars) {
        if (!c.code) continue;
        uint8_t buf[4];
        size_t n = char_set(c.code) == 0 || char_code_valid(c.code) ? text_put_char(buf, c.code)
                                                             : text_put_unmapped(buf, c.code);
        out.insert(out.end(), buf, buf + n);
    }
    uint16_t cap = *text_length;
    *text_length = static_cast<uint16_t>(std::min<size_t>(out.size(), 0xFFFF));
    // A null text with enough capacity is a pure size query: it succeeds and copies nothing.
    if (out.size() > cap || !text) return out.size() > cap ? ERR_BUFFER_TOO_SMALL : 0;
    if (!out.empty()) std::memcpy(text, out.data(), out.size());
    return 0;
}

// A kept code is 16 bits starting on a byte boundary, so the padding after its flag bits has to be
// skipped first.
bool read_kept(BitReader& r, uint16_t* code) {
    r.align();
    uint32_t v;
    if (!r.get(16, &v)) return false;
    *code = static_cast<uint16_t>(v);
    return true;
}

// Only a part that starts with 5 carries bits, one per primary byte. With another marker, or past
// the end of a short part, characters stay as decoded.
void apply_case(std::vector<OutChar>& chars, const uint8_t* part, uint16_t length, size_t case_bits,
                bool greek) {
    if (length == 0 || part[0] != 5) return;
    BitReader r(part + 1, length - 1u);
    std::vector<uint8_t> bits;
    uint32_t b;
    for (size_t k = 0; k < case_bits && r.get(1, &b); ++k)
        bits.push_back(static_cast<uint8_t>(b));
    for (OutChar& c : chars)
        if (c.primary >= 0 && static_cast<size_t>(c.primary) < bits.size()) {
            // The bit's sense is reversed for Greek: 1 means lower case there, 0 elsewhere.
            bool lower = greek ? bits[c.primary] == 1 : bits[c.primary] == 0;
            if (lower) c.code = char_to_lower(c.code);
        }
}

// The sections come in a fixed order: 2-byte weights, sub values after 0 7, then two flag bits per
// character after 0 5 or in the separate case part.
ErrorCode decode_asian(const uint8_t* key, uint16_t length, const uint8_t* case_part,
                       uint16_t case_length, bool separate_case, uint8_t* text,
                       uint16_t* text_length, uint16_t* used) {
    std::vector<uint16_t> weights;
    size_t at = 0;
    // A weight with high byte 0 has a low byte of 32 or more ('A' is 0 128), so 0 followed by less
    // than 8 can only be a marker.
    while (at + 1 < length && !(key[at] == 0 && key[at + 1] < 8)) {
        weights.push_back(static_cast<uint16_t>(key[at] << 8 | key[at + 1]));
        at += 2;
    }
    std::vector<uint16_t> subs(weights.size(), 0);
    std::vector<bool> has_sub(weights.size(), false);
    if (at + 1 < length && key[at] == 0 && key[at + 1] == 7) {
        at += 2;
        BitReader r(key + at, length - at);
        // Each weight has one entry: 0 for no sub value, 1 0 and five bits for a small value, 1 1
        // and an aligned 16-bit code for a kept character. A cut section leaves the remaining
        // weights without one.
        for (size_t i = 0; i < weights.size(); ++i) {
            uint32_t b;
            if (!r.get(1, &b)) break;
            if (!b) continue;
            if (!r.get(1, &b)) break;
            if (!b) {
                if (!r.get(5, &b)) break;
                subs[i] = static_cast<uint16_t>(b);
                has_sub[i] = true;
            } else {
                uint16_t code;
                if (!read_kept(r, &code)) break;
                subs[i] = code;
                has_sub[i] = true;
                // The kept code alone identifies the character, so the weight is overwritten to
                // make the output loop take the code.
                weights[i] = 0xFFFF;
            }
        }
        at += r.bytes_used();
    }
    const uint8_t* flags = nullptr;
    size_t flag_bytes = 0;
    // The separate part's first two bytes are skipped as its marker. *used then covers only the
    // weights and sub values.
    if (separate_case) {
        if (case_length >= 2) {
            flags = case_part + 2;
            flag_bytes = case_length - 2u;
        }
    } else if (at + 1 < length && key[at] == 0 && key[at + 1] == 5) {
        at += 2;
        // Two bits per character, rounded up to bytes and clipped to the key: 5 characters need 10
        // bits, so 2 bytes.
        flag_bytes = std::min<size_t>((2 * weights.size() + 7) / 8, length - at);
        flags = key + at;
        at += flag_bytes;
    }
    BitReader fr(flags ? flags : key, flags ? flag_bytes : 0);
    std::vector<OutChar> out;
    for (size_t i = 0; i < weights.size(); ++i) {
        uint32_t single = 0, second = 0;
        if (fr.get(1, &single)) fr.get(1, &second);
        uint16_t c;
        if (weights[i] == 0xFFFF) c = subs[i];
        else if (weights[i] < 256 && has_sub[i] && subs[i] < 32) {
            uint16_t base = collate_weight_char(static_cast<uint8_t>(weights[i]), 0);
            uint16_t composed = collate_compose(static_cast<uint8_t>(weights[i]), static_cast<uint8_t>(subs[i]), 0);
            c = composed ? composed : base;
            if (!second) c = char_to_lower(c);
        } else {
            // For kana the sub value is the form: weight 261 with sub 2 is the voiced form of the
            // sixth kana, ga.
            c = collate_asian_char(weights[i], static_cast<uint8_t>(has_sub[i] ? subs[i] : 0), single,
                                   second);
        }
        // The second flag has already settled the case, so no case bit is assigned.
        out.push_back({c, -1});
    }
    *used = static_cast<uint16_t>(at);
    return write_text(out, text, text_length);
}

} // namespace

// Primary bytes are walked in step with the diacritic bits, and case is applied once all
// characters are known. *used returns how many key bytes were consumed.
extern "C" ErrorCode key_decode_text(const uint8_t* key, uint16_t length, uint8_t language,
                                     const uint8_t* case_part, uint16_t case_length,
                                     bool separate_case, uint8_t* text, uint16_t* text_length,
                                     uint16_t* used) {
    if (!key || !text_length || !used || (separate_case && case_length && !case_part))
        return ERR_BAD_ARGUMENT;
    if (language >= LANGUAGE_COUNT) language = 0;
    if (language_is_asian(language))
        return decode_asian(key, length, case_part, case_length, separate_case, text, text_length,
                            used);
    bool rtl = language_is_rtl(language);
    size_t p_count = 0;
    while (p_count < length && key[p_count] >= 8)
        ++p_count;
    size_t at = p_count;
    const uint8_t* diac = nullptr;
    size_t diac_bytes = 0;
    // The section stores no length. The reader gets the rest of the key, and the bits consumed
    // later tell where the section ends.
    if (at < length && key[at] == 7) {
        diac = key + at + 1;
        diac_bytes = length - at - 1;
    }
    BitReader r(diac ? diac : key, diac ? diac_bytes : 0);
    std::vector<OutChar> out;
    auto ignored_entry = [&]() {
        // Right to left: "1" "11", padding, the code of a character without a primary byte.
        if (!rtl) return false;
        // Peeking on a copy leaves the real reader in place when the entry belongs to the next
        // primary byte.
        BitReader peek = r;
        uint32_t v;
        return peek.get(3, &v) && v == 7;
    };
    size_t i = 0;
    while (i < p_count) {
        while (ignored_entry()) {
            uint32_t v;
            r.get(3, &v);
            uint16_t code;
            if (!read_kept(r, &code)) break;
            out.push_back({code, -1});
        }
        uint8_t w = key[i];
        uint16_t rep = collate_weight_char(w, language);
        int take = 1;
        bool contraction =
            (w == CONTRACTION_CH || w == CONTRACTION_CZECH_CH || w == CONTRACTION_LL) && !rep;
        if (contraction) rep = w == CONTRACTION_LL ? 'L' : 'C';
        uint32_t b = 0;
        uint16_t code = rep;
        // An entry is 0 for the plain letter, 1 0 and a 5-bit rank, or 1 1 and a kept code. By
        // default, weight 149 with rank 3 gives O diaeresis.
        if (r.get(1, &b) && b) {
            if (r.get(1, &b)) {
                if (!b) {
                    uint32_t rank;
                    if (r.get(5, &rank)) {
                        // No letter carries a contraction weight, so the rank is looked up under
                        // the plain letter's own weight, 131 for C.
                        uint16_t c = collate_compose(contraction ? collate_weight(rep, language) : w,
                                                     static_cast<uint8_t>(rank), language);
                        if (c) code = c;
                    }
                } else {
                    uint16_t kept;
                    if (read_kept(r, &kept)) {
                        code = kept;
                        // An expanded character wrote two primary bytes but has a single diacritic
                        // entry, so the second byte is skipped.
                        if (collate_is_expansion(kept, language) && i + 1 < p_count) take = 2;
                    }
                }
            }
        }
        if (code == 0) code = CHAR_NONE; // a weight without a character of its own
        // A code of 0 writes nothing.
        out.push_back({code == CHAR_NONE ? uint16_t{0} : code, static_cast<int>(i)});
        // The second byte of a contraction is its second letter.
        if (contraction && i + 1 < p_count && key[i + 1] == w) {
            uint16_t second = w == CONTRACTION_LL ? 'L' : 'H';
            uint16_t c2 = second;
            uint32_t bb = 0;
            // The second letter has its own diacritic entry, in the same form as the first.
            if (r.get(1, &bb) && bb && r.get(1, &bb)) {
                uint32_t v;
                if (!bb) {
                    if (r.get(5, &v)) {
                        uint16_t c = collate_compose(collate_weight(second, language),
                                                     static_cast<uint8_t>(v), language);
                        if (c) c2 = c;
                    }
                } else if (uint16_t kept; read_kept(r, &kept)) {
                    c2 = kept;
                }
            }
            // Its own primary position gives it its own case bit, so "Ch" comes back in mixed
            // case.
            out.push_back({c2, static_cast<int>(i + 1)});
            take = 2;
        }
        i += static_cast<size_t>(take);
    }
    // Characters without a primary byte may also follow the last one; a text made only of them is
    // decoded entirely here.
    while (ignored_entry()) {
        uint32_t v;
        r.get(3, &v);
        uint16_t code;
        if (!read_kept(r, &code)) break;
        out.push_back({code, -1});
    }
    if (diac) at += 1 + r.bytes_used();
    if (at > length) at = length;
    bool greek = language == LANGUAGE_GREEK;
    if (separate_case) {
        apply_case(out, case_part, case_length, p_count, greek);
    } else if (at < length && key[at] >= 4 && key[at] <= 6) {
        // Only marker 5 is followed by bits, one per primary byte: 10 primaries take 2 bytes.
        // Markers 4 and 6 stand alone.
        size_t case_bytes = key[at] == 5 ? std::min((p_count + 7) / 8, length - at - 1) : 0;
        apply_case(out, key + at, static_cast<uint16_t>(1 + case_bytes), p_count, greek);
        at += 1 + case_bytes;
    }
    *used = static_cast<uint16_t>(at);
    return write_text(out, text, text_length);
}
