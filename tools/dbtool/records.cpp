// Records as level-numbered text, and the dictionary's names for tags.
#include "records.h"

#include "commands.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>

namespace dbtool {
namespace {

// Converts between the engine's record trees and level-numbered text, guided by the definitions of
// one database. DictView::load has to run first: it copies the kind, name and field type of the
// dictionary's records into a map that the other functions consult. parse_records hands the names
// to the engine's text reader, then turns text values into their field's type with convert_value.
// print_record goes the other way, with word choosing the name for a tag and value_text the form
// of the value. A change to one direction needs the matching change in the other, or printed
// records no longer read back.
constexpr uint16_t TAG_DICTIONARY_CONTAINER = 32000;
constexpr uint16_t TAG_TYPE_CHILD = 32102;
constexpr uint16_t NO_INDEX = 0xFFFF;

// Keywords as printed: a word that reads back as the same tag. Entries of
// fewer than four letters match only themselves; NU slots and "doma" (which
// reads as the container keyword) have no word and print as TAG_<n>.
const char* const KEYWORDS[] = {
    "field",     "index",    "type",     "record",     "container",   "language",  "options",
    "unique",    "key",      "refs",     "na",         "check",       "isa",       "minoccurs",
    "maxoccurs", nullptr,    "hasa",     "area",       "machine",     "order",     "drive",
    "dir",       nullptr,    nullptr,    nullptr,      nullptr,       "blob",      "threshold",
    "prefix",    "suffix",   "subdirectory", "reserved", "subname",   "name",      nullptr,
    nullptr,     "base",     "batch",    "case",       "child",       "combine",   "count",
    "extension", "granularity", "pair",  "parent",     "post",        "required",  "use",
    nullptr,     nullptr,    nullptr,    nullptr,      "obsolete",    "dict",      nullptr,
    "bdel",      "time",     nullptr,    nullptr,      nullptr,       "sdic",      "version",
    "active",    "pcod",     "store",    "password",   "file",        "transaction", "job",
    "reci",      "drn",      "dseq",
};
// A keyword's position gives its tag, so the empty slots in KEYWORDS must stay: tag 32104 is slot
// 4, 'container', while 32115 is slot 15, which is empty and prints as TAG_32115.
constexpr uint16_t KEYWORD_FIRST = 32100;
constexpr size_t KEYWORD_COUNT = sizeof KEYWORDS / sizeof KEYWORDS[0];

// A name the text syntax can carry as a keyword: a letter or '_' first, then
// letters, digits and '_', at most 31 bytes.
bool is_word(const std::string& s) {
    if (s.empty() || s.size() > 31) return false;
    if (!std::isalpha(static_cast<unsigned char>(s[0])) && s[0] != '_') return false;
    for (char c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    return true;
}

// Only the first four letters count, in either case: 'Number' becomes 'numb', found at position 1.
// The position is returned as the type code, so the order of names has to follow the NODE_ values.
// An unknown word gives text.
uint8_t type_from_word(const std::string& word) {
    static const char* const names[] = {"text", "numb", "bina", "cont", "real",
                                        "date", "time", "tmst", "blob"};
    std::string w;
    for (size_t i = 0; i < word.size() && i < 4; ++i)
        w += char(std::tolower(static_cast<unsigned char>(word[i])));
    for (uint8_t t = 0; t < 9; ++t)
        if (w == names[t]) return t;
    return NODE_TEXT;
}

// The buffer has the largest size a uint16_t can announce. The copy ends at the first zero byte,
// and a failed read looks the same to the caller as an empty text.
std::string node_text(const Node* node) {
    char buffer[65535];
    uint16_t size = sizeof buffer;
    if (node_get_text(node, buffer, &size) != 0) return {};
    return std::string(buffer);
}

std::string hex_of(const Node* node) {
    static const char digits[] = "0123456789ABCDEF";
    const auto* p = static_cast<const uint8_t*>(node_value_ptr(node));
    std::string out;
    for (uint16_t i = 0; p && i < node->length; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

// Blanks are dropped before pairing, so '0A 1F' gives the bytes 10 and 31, and an odd count of
// digits fails. On a bad digit the bytes of the pairs before it are already in out.
bool bytes_of_hex(const std::string& text, std::vector<uint8_t>* out) {
    std::string digits;
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c))) digits += c;
    if (digits.size() % 2) return false;
    for (size_t i = 0; i < digits.size(); i += 2) {
        char pair[3] = {digits[i], digits[i + 1], 0};
        char* end = nullptr;
        if (!std::isxdigit(static_cast<unsigned char>(pair[0])) ||
            !std::isxdigit(static_cast<unsigned char>(pair[1])))
            return false;
        out->push_back(uint8_t(std::strtoul(pair, &end, 16)));
    }
    return true;
}

// "Y-M-D", "H:M:S[.hh]" or both separated by a blank; missing parts are 0.
bool parse_datetime(const std::string& text, DbTmstamp* t, bool* hasDate, bool* hasTime) {
    *t = DbTmstamp{};
    *hasDate = *hasTime = false;
    unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, hs = 0;
    int used = 0;
    const char* p = text.c_str();
    while (*p == ' ') ++p;
    // The position is stored by %n only after all three numbers were read, so p moves past a date
    // and stays put otherwise. For '12:30:00' the scan stops after 12, and the same text is then
    // tried as a time.
    if (std::sscanf(p, "%u-%u-%u%n", &y, &mo, &d, &used) == 3) {
        *hasDate = true;
        p += used;
        while (*p == ' ') ++p;
    }
    if (*p) {
        used = 0;
        if (std::sscanf(p, "%u:%u:%u%n", &h, &mi, &s, &used) != 3) return false;
        p += used;
        if (*p == '.') {
            ++p;
            used = 0;
            if (std::sscanf(p, "%u%n", &hs, &used) != 1) return false;
            p += used;
        }
        while (*p == ' ') ++p;
        if (*p) return false;
        *hasTime = true;
    }
    if (y > 65535 || mo > 255 || d > 255 || h > 255 || mi > 255 || s > 255 || hs > 255)
        return false;
    *t = DbTmstamp{uint16_t(y), uint8_t(mo), uint8_t(d), uint8_t(h), uint8_t(mi), uint8_t(s),
                   uint8_t(hs)};
    return *hasDate || *hasTime;
}

// Gives a value read as text the type of its field.
ErrorCode convert_value(NodePool* pool, Node* node, uint8_t type) {
    // Only non-empty text is converted; a value that already has another type, such as a context,
    // is left as it is.
    if (node->length == 0 || (node->type & NODE_TYPE_MASK) != NODE_TEXT) return 0;
    const std::string text = node_text(node);
    switch (type) {
    case NODE_TEXT: return 0;
    case NODE_NUMBER: {
        errno = 0;
        char* end = nullptr;
        long long v = std::strtoll(text.c_str(), &end, 10);
        if (errno || end == text.c_str() || *end) return ERR_BAD_NUMBER_TEXT;
        // Signed 32 bits are preferred and unsigned ones used only above them: 3000000000 is
        // stored as u32, while 5000000000 and -3000000000 give the overflow error.
        if (v >= INT32_MIN && v <= INT32_MAX) return node_set_i32(pool, node, int32_t(v));
        if (v > INT32_MAX && v <= int64_t(UINT32_MAX)) return node_set_u32(pool, node, uint32_t(v));
        return ERR_NUMBER_OVERFLOW;
    }
    case NODE_CONTEXT: {
        unsigned long v = 0;
        if (!parse_number(text, UINT32_MAX, &v)) return ERR_BAD_NUMBER_TEXT;
        return node_set_context(pool, node, uint32_t(v));
    }
    case NODE_BINARY:
    case NODE_REAL:
    case NODE_BLOB: {
        std::vector<uint8_t> bytes;
        // The length goes to the engine as a uint16_t, hence the limit of 65535 bytes.
        if (!bytes_of_hex(text, &bytes) || bytes.size() > 65535) return ERR_BAD_NUMBER_TEXT;
        if (type == NODE_BINARY)
            return node_set_binary(pool, node, bytes.data(), uint16_t(bytes.size()));
        if (type == NODE_BLOB)
            return node_set_blob_ref(pool, node, bytes.data(), uint16_t(bytes.size()));
        void* v = node_alloc_value(pool, node, NODE_REAL, uint16_t(bytes.size()));
        if (!v) return ERR_POOL_MEMORY;
        std::memcpy(v, bytes.data(), bytes.size());
        return 0;
    }
    case NODE_DATE:
    case NODE_TIME:
    case NODE_TMSTAMP: {
        DbTmstamp t{};
        bool hasDate = false, hasTime = false;
        if (!parse_datetime(text, &t, &hasDate, &hasTime)) return ERR_WRONG_TYPE;
        if (type == NODE_DATE) {
            if (!hasDate || hasTime) return ERR_WRONG_TYPE;
            DbDate d{t.year, t.month, t.day};
            return node_set_date(pool, node, &d);
        }
        if (type == NODE_TIME) {
            if (hasDate || !hasTime) return ERR_WRONG_TYPE;
            DbTime tm{t.hour, t.minute, t.second, t.hundredths};
            return node_set_time(pool, node, &tm);
        }
        // A date alone is enough for a timestamp and leaves the time at 0; a time alone is
        // refused.
        if (!hasDate) return ERR_WRONG_TYPE;
        return node_set_tmstamp(pool, node, &t);
    }
    default: return 0;
    }
}

} // namespace

std::string read_stdin() {
    return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
}

ErrorCode DictView::load(DbHandle db) {
    defs_.clear();
    CursorHandle cursor = nullptr;
    if (ErrorCode e = cursor_init(db, 0, TAG_DICTIONARY_CONTAINER, &cursor)) return e;
    NodePool pool;
    pool_init(&pool, 4096);
    ErrorCode e = cursor_config(cursor, NO_INDEX, 0);
    // Only a non-zero status ends the loop. Running out of records shows up as ERR_EOF, which the
    // return below turns into success; other errors come back with the definitions read so far
    // still in defs_.
    for (bool first = true; !e; first = false) {
        Node* root = nullptr;
        e = first ? cursor_first(cursor, &root, &pool) : cursor_next(cursor, &root, &pool);
        if (e) break;
        Definition d;
        d.kind = root->tag;
        if (root->length && (root->type & NODE_TYPE_MASK) == NODE_TEXT) d.name = node_text(root);
        // A type child counts only under a field definition; the other kinds keep the default,
        // text.
        if (Node* type = node_find(1, root, TAG_TYPE_CHILD, 1))
            if (d.kind == KEYWORD_FIRST) d.type = type_from_word(node_text(type));
        defs_[uint16_t(node_record_number(root))] = d;
        // Gives the pool's memory back for the next record, so no Node pointer may be kept past
        // this line. The Definition holds its own copy of the name.
        pool_reset(&pool, nullptr);
    }
    pool_free(&pool);
    cursor_free(&cursor);
    return e == ERR_EOF ? 0 : e;
}

// The pointer leads into defs_ and is good only until the next load clears the map.
const Definition* DictView::find(uint16_t number) const {
    auto it = defs_.find(number);
    return it == defs_.end() ? nullptr : &it->second;
}

std::string DictView::word(uint16_t tag) const {
    if (const Definition* d = find(tag)) {
        // The count includes the definition itself, so 1 means the name is unique. Two definitions
        // called 'Name' both print as TAG_ and their number, since the name would not lead back to
        // one tag. A defined tag with an unusable name skips the keywords too.
        size_t same = 0;
        for (const auto& [n, other] : defs_) same += other.name == d->name;
        if (is_word(d->name) && same == 1) return d->name;
    } else if (tag >= KEYWORD_FIRST && size_t(tag - KEYWORD_FIRST) < KEYWORD_COUNT) {
        const char* k = KEYWORDS[tag - KEYWORD_FIRST];
        // A keyword that a definition also uses as its name would be ambiguous: with a definition
        // called 'type', the undefined tag 32102 prints as TAG_32102.
        bool shadowed = false;
        if (k)
            for (const auto& [n, other] : defs_) shadowed |= other.name == k;
        if (k && !shadowed) return k;
    }
    return "TAG_" + std::to_string(tag);
}

uint8_t DictView::type_of(uint16_t tag) const {
    const Definition* d = find(tag);
    return d && d->kind == KEYWORD_FIRST ? d->type : uint8_t(NODE_TEXT);
}

ErrorCode parse_records(const DictView& dict, const std::string& text, NodePool* pool,
                        std::vector<Node*>* records, size_t* failed) {
    DictNameTable names;
    dict_names_init(&names);
    for (const auto& [number, d] : dict.all())
        if (!d.name.empty())
            if (ErrorCode e = dict_names_add(&names, d.name.data(), uint16_t(d.name.size()), number)) {
                dict_names_free(&names);
                return e;
            }
    DictTextSource source{nullptr, text.data(), uint32_t(text.size())};
    ErrorCode e = 0;
    for (;;) {
        Node* root = nullptr;
        e = dict_text_read(pool, &source, &root, &names);
        if (e == ERR_END_OF_INPUT) {
            e = 0;
            break;
        }
        if (e) break;
        // The root's own value stays as it was read, as do the values of tags from 32000 up.
        for (Node* n = root->next; n && !e; n = n->next)
            if (n->tag < TAG_DICTIONARY_CONTAINER) e = convert_value(pool, n, dict.type_of(n->tag));
        if (e) break;
        records->push_back(root);
    }
    // Counts from the records already stored: with two in the vector, the third failed. This holds
    // only if the caller passes an empty vector. The early return for a name that cannot be added
    // leaves failed untouched.
    if (e && failed) *failed = records->size() + 1;
    dict_names_free(&names);
    return e;
}

std::string value_text(const Node* node) {
    if (node->length == 0) return {};
    switch (node->type & NODE_TYPE_MASK) {
    case NODE_CONTEXT: {
        uint32_t n = 0;
        node_get_context(node, &n);
        return "@" + std::to_string(n) + "@";
    }
    case NODE_TEXT: {
        // Quoted, so that blanks at either end and a leading '@' survive;
        // line ends cannot be carried by a line and become blanks.
        std::string t = node_text(node);
        for (char& c : t)
            if (c == '\n' || c == '\r') c = ' ';
        return "\"" + t + "\"";
    }
    case NODE_BINARY:
    case NODE_REAL:
    case NODE_BLOB: return hex_of(node);
    default: return node_text(node);
    }
}

void print_record(const DictView& dict, Node* root, std::FILE* out, bool withNumber) {
    for (Node* n = root; n; n = n->next) {
        // Stops where the next record's root begins, in case several records are chained.
        if (n != root && n->level == 0) break;
        std::fprintf(out, "%*s%u ", 2 * n->level, "", unsigned(n->level));
        if (n == root && withNumber && (n->type & NODE_HAS_RECORD_NUMBER))
            std::fprintf(out, "@%u@ ", unsigned(node_record_number(n)));
        std::string v = value_text(n);
        std::fprintf(out, "%s%s%s\n", dict.word(n->tag).c_str(), v.empty() ? "" : " ", v.c_str());
    }
}

} // namespace dbtool
