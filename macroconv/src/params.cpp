// Building parameter records and parsing commands and patterns into them.
#include "params.h"

#include <cstring>

#include "store.h"

namespace mc {
namespace {

const char* const kRequired = "Required Parameters";
const char* const kOptional = "Optional Parameters";
const char* const kTemplates = "Templates";
// Upper bound for each parameter count, so a bad database value cannot make build_record allocate
// a huge record. pick_enum_item allows sixteen times as much, 65536, for its numbers.
const size_t kMaxParams = 4096;

const char* skip_space(const char* p) {
    while (*p && is_space(*p)) ++p;
    return p;
}

// A parameter count: optional spaces, decimal digits, optional spaces.
bool parse_count(const char* s, size_t& n) {
    s = skip_space(s);
    if (!is_digit(*s)) return false;
    n = 0;
    for (; is_digit(*s); ++s) {
        n = n * 10 + size_t(*s - '0');
        // Tested after each digit, so n is at most 4096 before the next multiplication and cannot
        // overflow however long the digit string is.
        if (n > kMaxParams) return false;
    }
    return *skip_space(s) == 0;
}

// The definition of a parameter, required ones first; false when it has none.
bool read_definition(const CommandDb& db, const char* name, char* buf, size_t cap, bool& cut) {
    // An entry with empty text counts as no definition, so the search goes on to the optional
    // section.
    for (const char* section : {kRequired, kOptional}) {
        ReadStatus r = read_item(db.bk, db.h, db.group, section, name, buf, cap);
        if (r != ReadStatus::Missing && buf[0]) {
            cut = r == ReadStatus::TooLong;
            return true;
        }
    }
    return false;
}

// Only the start of the definition is compared, with case, so "VSM:2{...}" gives kTypeEnum and a
// definition cut by the buffer still yields its type. An unknown keyword gives kTypeNone, and the
// value is then kept as written.
int32_t type_of(const CommandDb& db, const char* name) {
    static const struct {
        const char* keyword;
        int32_t type;
    } kTypes[] = {{"CharExp", kTypeCharExp}, {"NumExp", kTypeNumExp}, {"MeasExp", kTypeMeasExp},
                  {"RelExp", kTypeRelExp},   {"Var", kTypeVar},       {"VSM", kTypeEnum}};
    char def[kValueSize];
    bool cut = false;
    if (!read_definition(db, name, def, sizeof def, cut)) return kTypeNone;
    for (const auto& t : kTypes)
        if (std::strncmp(def, t.keyword, std::strlen(t.keyword)) == 0) return t.type;
    return kTypeNone;
}

// Copies [start, end) into a name field: trailing spaces dropped, cut to fit.
void set_name(char (&field)[kParamNameSize], const char* start, const char* end) {
    while (end > start && is_space(end[-1])) --end;
    size_t n = std::min<size_t>(size_t(end - start), kParamNameSize - 1);
    std::memcpy(field, start, n);
    field[n] = 0;
}

// Finds the end of a value starting at start. On success valueEnd is the end of
// the value and next the place to continue: past a closing ';', or at a ')'
// (whose preceding spaces are not part of the value).
bool scan_value(const char* text, const char* start, const char*& valueEnd, const char*& next) {
    bool quoted = false;
    for (const char* q = start; *q; ++q) {
        char c = *q;
        if (c == '"') {
            // A quote right after a digit is an inch mark, not an opening quote.
            if (quoted) quoted = false;
            else if (q == text || !is_digit(q[-1])) quoted = true;
            continue;
        }
        // Inside quotes ';', ')' and "//" are plain text. In Size:8.5"; the quote follows a digit,
        // opens nothing, and the ';' ends the value.
        if (quoted) continue;
        if (c == '/' && q[1] == '/') {
            // Leaves q on the line feed, which the loop then steps over. The comment is only
            // skipped in the search for the end; its text stays part of the value.
            q = std::strchr(q, '\n');
            if (!q) return false;
            continue;
        }
        if (c == ';') {
            valueEnd = q;
            next = q + 1;
            return true;
        }
        if (c == ')') {
            const char* e = q;
            while (e > start && is_space(e[-1])) --e;
            valueEnd = e;
            // Stays on the ')' so that parse_command sees it on its next round and finishes there.
            next = q;
            return true;
        }
    }
    return false;
}

// Replaces a numeric value of an enumerated parameter by the item it picks from
// the definition "VSM:<count>{item! item! ...}" (counted from 0).
bool pick_enum_item(const CommandDb& db, const ParamEntry& e, FixedBuf& value) {
    size_t k = 0;
    for (const char* d = value.data; is_digit(*d); ++d) {
        k = k * 10 + size_t(*d - '0');
        if (k > kMaxParams * 16) return false;
    }
    char def[kValueSize];
    bool cut = false;
    // A cut definition is refused because the wanted item may lie in the lost part.
    if (!read_definition(db, e.name, def, sizeof def, cut) || cut) return false;
    const char* p = std::strchr(def, ':');
    if (!p) return false;
    p = skip_space(p + 1);
    if (!is_digit(*p)) return false;
    size_t count = 0;
    for (; is_digit(*p); ++p) {
        count = count * 10 + size_t(*p - '0');
        if (count > kMaxParams * 16) return false;
    }
    // The number may equal the count: with a count of 2 the numbers 0, 1 and 2 pass here. Whether
    // the list really holds that item is settled by the '!' searches below.
    if (k > count) return false;
    p = std::strchr(p, '{');
    if (!p) return false;
    p = skip_space(p + 1);
    // Each round steps over one item. With "VSM:2{Left! Right! Full!}" and k = 1, p moves past
    // "Left! " and the value becomes "Right!", its '!' included.
    for (size_t i = 0; i < k; ++i) {
        const char* bang = std::strchr(p, '!');
        if (!bang) return false;
        p = skip_space(bang + 1);
    }
    const char* bang = std::strchr(p, '!');
    if (!bang) return false;
    value.clear();
    return value.append(p, size_t(bang + 1 - p));
}

// Goes through the shared value buffer, so a value can have at most 2047 bytes. An enumerated
// value that does not start with a digit is taken as already spelled out and kept.
bool store_value(const CommandDb& db, ParamEntry& e, const char* start, const char* end) {
    FixedBuf value(state().value, kValueSize);
    if (!value.append(start, size_t(end - start))) return false; // does not fit: refused
    if (e.type == kTypeEnum && is_digit(value.data[0]) && !pick_enum_item(db, e, value))
        return false;
    e.value.assign(value.data, value.len);
    return true;
}

} // namespace

ParamEntry* find_entry(ParamRecord& rec, const char* name, size_t len) {
    // A zero-length prefix would match the first entry.
    if (len == 0) return nullptr;
    // Names may be shortened, and template order settles ties: with entries "FileName" and
    // "FileType", "file" finds "FileName" and "filet" finds "FileType".
    for (auto& e : rec.entries)
        if (starts_with_ci(e.name, name, len)) return &e;
    return nullptr;
}

// Walks the "Standard" line in the shared templateLine buffer, so nothing called from the loop may
// read into it; type_of uses a buffer of its own. Must run before parse_command, which needs the
// entries and their types.
bool build_record(const CommandDb& db, const char* command, ParamRecord& rec) {
    State& st = state();
    char countText[32];
    size_t required = 0, optional = 0;
    if (read_item(db.bk, db.h, db.group, kTemplates, "Standard", st.templateLine, kLineSize) !=
        ReadStatus::Found)
        return false;
    if (read_item(db.bk, db.h, db.group, kRequired, "PCount", countText, sizeof countText) !=
            ReadStatus::Found ||
        !parse_count(countText, required))
        return false;
    if (read_item(db.bk, db.h, db.group, kOptional, "PCount", countText, sizeof countText) !=
            ReadStatus::Found ||
        !parse_count(countText, optional))
        return false;

    const char* tpl = st.templateLine;
    // The template is assumed to start with the command name; its text is not compared. Taking the
    // shorter length keeps the walk below inside the line.
    size_t cmdLen = std::min(std::strlen(command), std::strlen(tpl));
    set_name(rec.command, tpl, tpl + std::min(cmdLen, kParamNameSize - 1));
    // The two PCount items, not the template, fix the number of entries. A template with fewer
    // "name:" parts fails in the loop; further parts are ignored.
    rec.entries.assign(required + optional, ParamEntry{});
    const char* p = tpl + cmdLen;
    for (auto& e : rec.entries) {
        while (*p && !is_letter(*p)) ++p;
        const char* colon = std::strchr(p, ':');
        if (!*p || !colon) return false;
        set_name(e.name, p, colon);
        e.type = type_of(db, e.name);
        // Steps over the type word so that its letters are not taken for the next name. In
        // "Font(Name: CharExp; Size: NumExp)" the walk resumes at the ';' and finds "Size".
        p = skip_space(colon + 1);
        while (is_letter(*p)) ++p;
    }
    return true;
}

// Succeeds only on reaching the closing ')'. Values already in rec are not cleared, so the caller
// passes a fresh record or calls clear_values first.
bool parse_command(const CommandDb& db, const char* text, const char* command, bool pattern,
                   ParamRecord& rec) {
    size_t cmdLen = std::strlen(command);
    if (!starts_with_ci(text, command, cmdLen)) return false;
    const char* p = skip_space(text + cmdLen);
    if (*p == '(') ++p;

    // A colon ahead of the first quote means named parameters: Font(Name: "x") is named, while
    // Font("a:b"; 12) is positional because its colon comes after a quote.
    const char* colon = std::strchr(text, ':');
    const char* quote = std::strchr(text, '"');
    bool named = pattern || (colon && (!quote || quote > colon));

    size_t position = 0;
    for (;;) {
        p = skip_space(p);
        if (!*p) return false; // no closing ')'
        // Parameters not mentioned so far keep their empty value, and text after the ')' is not
        // looked at.
        if (*p == ')') return true;
        if (p[0] == '/' && p[1] == '/') {
            const char* lf = std::strchr(p, '\n');
            p = lf ? lf + 1 : p + std::strlen(p);
            continue;
        }
        ParamEntry* entry = nullptr;
        if (named) {
            const char* sep = std::strchr(p, ':');
            if (!sep) return false;
            const char* nameEnd = sep;
            while (nameEnd > p && is_space(nameEnd[-1])) --nameEnd;
            // A parameter given twice keeps the later value.
            entry = find_entry(rec, p, size_t(nameEnd - p));
            if (!entry) return false;
            p = skip_space(sep + 1);
        } else {
            // More values than parameters: the command does not fit its definition.
            if (position >= rec.entries.size()) return false;
            // An empty place still uses up an entry: in Cmd(;12) the first entry gets no value and
            // the second gets "12".
            entry = &rec.entries[position++];
        }
        const char *valueEnd = nullptr, *next = nullptr;
        // Passes the start of the whole text as well, so the inch-mark test can look at the byte
        // before the value without leaving the string.
        if (!scan_value(text, p, valueEnd, next)) return false;
        if (!store_value(db, *entry, p, valueEnd)) return false;
        p = next;
    }
}

} // namespace mc
