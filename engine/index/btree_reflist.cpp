// Record-number lists: decoded into runs of consecutive numbers, edited, and
// encoded again in the shortest form, so one list never depends on how an
// earlier writer folded its runs.
#include <algorithm>
#include <cstring>

#include "index/btree.h"

namespace {

// Reads one encoded number at *p (before end); false when it does not fit.
bool get_number(const uint8_t** p, const uint8_t* end, uint32_t* value) {
    // The first byte's high bits give how many bytes follow: none below 0x80, then one, two or
    // three, and four after 0xE0. Larger first bytes are refused, which leaves them free for run
    // codes.
    const uint8_t* q = *p;
    if (q >= end) return false;
    uint8_t b = *q;
    unsigned extra;
    uint32_t v;
    if (b < 0x80)
        extra = 0, v = b;
    else if (b < 0xC0)
        extra = 1, v = b & 0x3F;
    else if (b < 0xD0)
        extra = 2, v = b & 0x0F;
    else if (b < 0xE0)
        extra = 3, v = b & 0x0F;
    else if (b == 0xE0)
        extra = 4, v = 0;
    else
        return false;
    // Checked before the further bytes are read; on failure neither *p nor *value has changed.
    if (end - q < ptrdiff_t(1 + extra)) return false;
    for (unsigned i = 1; i <= extra; ++i)
        v = (v << 8) | q[i];
    *p = q + 1 + extra;
    *value = v;
    return true;
}

} // namespace

// Takes the shortest form that holds v, so equal numbers give equal bytes. out needs room for up
// to 5 bytes. 0x1234 becomes 0x92 0x34.
unsigned reflist_put_number(uint8_t* out, uint32_t v) {
    if (v < 0x80) {
        out[0] = uint8_t(v);
        return 1;
    }
    if (v < 0x4000) {
        out[0] = uint8_t(0x80 | (v >> 8)), out[1] = uint8_t(v);
        return 2;
    }
    if (v < 0x100000) {
        out[0] = uint8_t(0xC0 | (v >> 16)), out[1] = uint8_t(v >> 8), out[2] = uint8_t(v);
        return 3;
    }
    unsigned n = 0;
    if (v < 0x10000000)
        out[n++] = uint8_t(0xD0 | (v >> 24));
    else
        out[n++] = 0xE0, out[n++] = uint8_t(v >> 24);
    out[n++] = uint8_t(v >> 16), out[n++] = uint8_t(v >> 8), out[n++] = uint8_t(v);
    return n;
}

void reflist_put_number(std::vector<uint8_t>* out, uint32_t v) {
    uint8_t bytes[5];
    const unsigned n = reflist_put_number(bytes, v);
    out->insert(out->end(), bytes, bytes + n);
}

// Numbers fall along the list: the first entry is absolute, later ones are distances down from the
// lowest number so far, kept in current. The bytes 0x0A 0x01 0x03 give 10, 9 and 6, as runs {10,2}
// and {6,1}. An empty list gives no runs.
ErrorCode reflist_decode(const uint8_t* list, uint16_t length, std::vector<RefRun>* runs) {
    runs->clear();
    const uint8_t* p = list;
    const uint8_t* end = list + length;
    uint32_t current = 0;
    bool first = true;
    while (p < end) {
        uint8_t b = *p;
        uint32_t v = 0;
        // The first entry is read before the run codes are tried, since 0x01 here is the number 1,
        // not a run.
        if (first) {
            if (!get_number(&p, end, &v)) return ERR_BLOCK_CORRUPT;
            current = v;
            runs->push_back({v, 1});
            first = false;
            continue;
        }
        uint32_t run = 0;
        // 0xF0 to 0xF7 stand for 2 to 9 further numbers. Codes in a row add up in the same run.
        if (b >= 0xF0 && b <= 0xF7) {
            run = uint32_t(b - 0xEE);
            ++p;
        } else if (b == 0xF8) {
            ++p;
            if (!get_number(&p, end, &run) || run == 0) return ERR_BLOCK_CORRUPT;
        } else if (b == 0x01) {
            run = 1;
            ++p;
        }
        if (run) {
            // The next run numbers below the current one are all present.
            if (run >= current) return ERR_BLOCK_CORRUPT;
            runs->back().count += run;
            current -= run;
            continue;
        }
        // A distance of zero would repeat a number, and one of current or more would reach zero or
        // wrap around.
        if (!get_number(&p, end, &v) || v == 0 || v >= current) return ERR_BLOCK_CORRUPT;
        current -= v;
        runs->push_back({current, 1});
    }
    return 0;
}

// Needs runs in descending order with no count of 0, which would wrap k below.
std::vector<uint8_t> reflist_encode(const std::vector<RefRun>& runs) {
    std::vector<uint8_t> out;
    uint32_t current = 0;
    for (size_t i = 0; i < runs.size(); ++i) {
        reflist_put_number(&out, i == 0 ? runs[i].top : current - runs[i].top);
        // k counts the numbers below the top: 9 gives the single byte 0xF7, 10 gives 0xF8 0x0A.
        uint32_t k = runs[i].count - 1;
        if (k == 1)
            out.push_back(0x01);
        else if (k >= 2 && k <= 9)
            out.push_back(uint8_t(0xEE + k));
        else if (k > 9) {
            out.push_back(0xF8);
            reflist_put_number(&out, k);
        }
        current = runs[i].top - k;
    }
    return out;
}

namespace {

// Runs in strict descending order with gaps between them (merged in place).
void normalize(std::vector<RefRun>* runs) {
    size_t kept = 0;
    for (const RefRun& r : *runs) {
        if (!r.count) continue;
        // True when r starts right below the last kept run: {10,2} ends at 9, so {8,1} turns it
        // into {10,3}.
        if (kept && (*runs)[kept - 1].top - (*runs)[kept - 1].count + 1 == r.top + 1)
            (*runs)[kept - 1].count += r.count;
        else
            (*runs)[kept++] = r;
    }
    runs->resize(kept);
}

// Encodes the runs into out. An edit adds at most one entry and one run code
// (11 bytes) to the list it started from, so out holds the result.
ErrorCode finish(uint8_t* out, const std::vector<RefRun>& runs, uint16_t limit, uint16_t* length) {
    uint32_t n = 0, current = 0;
    for (size_t i = 0; i < runs.size(); ++i) {
        // Two numbers of up to 5 bytes and the 0xF8 between them.
        uint8_t entry[11];
        unsigned m = reflist_put_number(entry, i == 0 ? runs[i].top : current - runs[i].top);
        const uint32_t k = runs[i].count - 1;
        if (k == 1)
            entry[m++] = 0x01;
        else if (k >= 2 && k <= 9)
            entry[m++] = uint8_t(0xEE + k);
        else if (k > 9)
            entry[m++] = 0xF8, m += reflist_put_number(entry + m, k);
        // Tested before the copy, so nothing lands past limit; *length then keeps its old value,
        // though earlier entries are already in out.
        if (n + m > limit) return ERR_BUFFER_TOO_SMALL;
        std::memcpy(out + n, entry, m);
        n += m;
        current = runs[i].top - k;
    }
    *length = uint16_t(n);
    return 0;
}

} // namespace

// The list is decoded in full before out is written. out needs room for *length + 11 bytes.
ErrorCode reflist_insert(uint8_t* out, const uint8_t* list, uint32_t record, uint16_t* length) {
    if (!out || (!list && *length) || !length || record == 0) return ERR_BAD_ARGUMENT;
    std::vector<RefRun> runs;
    if (ErrorCode e = reflist_decode(list, *length, &runs)) return e;
    size_t i = 0;
    while (i < runs.size() && runs[i].top - runs[i].count + 1 > record)
        ++i;
    if (i < runs.size() && runs[i].top >= record) return ERR_BLOCK_CORRUPT; // listed already
    // Run i is the first that reaches down to record or below, so the new run goes before it.
    // Normalizing may then join both sides: 8 put into {10,2}, {7,1} gives {10,4}.
    runs.insert(runs.begin() + ptrdiff_t(i), RefRun{record, 1});
    normalize(&runs);
    return finish(out, runs, uint16_t(std::min(0xFFFF, *length + 11)), length);
}

ErrorCode reflist_remove(uint8_t* out, const uint8_t* list, uint32_t record, uint16_t* length) {
    if (!out || (!list && *length) || !length) return ERR_BAD_ARGUMENT;
    // A list of this number alone (a unique key's) leaves nothing.
    uint8_t alone[5];
    const unsigned n = reflist_put_number(alone, record);
    // The length is compared first, so memcmp sees only a non-empty list, which the check above
    // requires to be non-null. out is left untouched here.
    if (*length == n && std::memcmp(list, alone, n) == 0) {
        *length = 0;
        return 0;
    }
    std::vector<RefRun> runs;
    if (ErrorCode e = reflist_decode(list, *length, &runs)) return e;
    size_t i = 0;
    while (i < runs.size() && runs[i].top - runs[i].count + 1 > record)
        ++i;
    // The run found reaches down to record, but its top may lie below it; then record falls in a
    // gap.
    if (i == runs.size() || runs[i].top < record) return ERR_KEY_NOT_FOUND;
    RefRun r = runs[i];
    // Splits the run around record: taking 8 from {10,5} leaves {10,2} and {7,2}.
    RefRun upper{r.top, r.top - record};
    RefRun lower{record - 1, r.count - upper.count - 1};
    runs.erase(runs.begin() + ptrdiff_t(i));
    runs.insert(runs.begin() + ptrdiff_t(i), {upper, lower});
    // Removing a run's top or lowest number leaves a half with count 0, which must be dropped
    // before finish subtracts 1 from it.
    normalize(&runs);
    // Removal can lengthen a list: {10,5} takes 2 bytes, its halves without 8 take 4.
    return finish(out, runs, uint16_t(std::min(0xFFFF, *length + 11)), length);
}
