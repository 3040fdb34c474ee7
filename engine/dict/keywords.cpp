// The keyword table and the name table: how a word of dictionary text becomes
// a tag number.
#include <cstring>

#include "engine/dict.h"

namespace {

// Position p holds the keyword of tag 32100 + p (at most its first four
// letters); empty entries are positions not in use.
constexpr const char* kKeywords[] = {
    "fiel", "inde", "type", "reco", "cont", "lang", "opti", "uniq", "key",  "refs", // 32100
    "na",   "chec", "isa",  "mino", "maxo", "doma", "hasa", "area", "mach", "orde", // 32110
    "driv", "dir",  "",     "",     "",     "",     "blob", "thre", "pref", "suff", // 32120
    "subd", "rese", "subn", "name", "",     "",     "base", "batc", "case", "chil", // 32130
    "comb", "coun", "exte", "gran", "pair", "pare", "post", "requ", "use",  "",     // 32140
    "",     "",     "",     "obso", "dict", "",     "bdel", "time", "",     "",     // 32150
    "",     "sdic", "vers", "acti", "pcod", "stor", "pass", "file", "tran", "job",  // 32160
    "reci", "drn",  "dseq",                                                         // 32170
};
static_assert(sizeof kKeywords / sizeof kKeywords[0] == TAG_LAST_KEYWORD - TAG_FIRST_KEYWORD + 1);

// "doma" (domain) is another word for a container.
constexpr unsigned kDomainPosition = 15;

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

bool keyword_matches(const char* entry, const char* word, size_t length) {
    size_t n = std::strlen(entry);
    if (n == 0) return false;
    if (n < 4 ? length != n : length < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (lower(word[i]) != entry[i]) return false;
    return true;
}

} // namespace

struct DictName {
    DictName* next;
    uint32_t number;
    uint16_t length;
    char name[32];
};

extern "C" {

void dict_names_init(DictNameTable* names) {
    if (!names) return;
    pool_init(&names->pool, 512);
    names->first = nullptr;
}

ErrorCode dict_names_add(DictNameTable* names, const char* name, uint16_t length, uint32_t number) {
    if (!names || (!name && length)) return ERR_BAD_ARGUMENT;
    if (length == 0 || length > 31 || number == 0 || number > 0xFFFF) return 0; // can never match
    auto* entry = static_cast<DictName*>(pool_alloc_zero(&names->pool, sizeof(DictName)));
    if (!entry) return ERR_POOL_MEMORY;
    entry->number = number;
    entry->length = length;
    std::memcpy(entry->name, name, length);
    entry->next = names->first; // newest first: a redefined name takes its latest number
    names->first = entry;
    return 0;
}

void dict_names_free(DictNameTable* names) {
    if (!names) return;
    pool_free(&names->pool);
    names->first = nullptr;
}

ErrorCode tag_from_word(const DictNameTable* names, const char* word, uint16_t* tag) {
    if (!word || !tag) return ERR_BAD_ARGUMENT;
    size_t length = std::strlen(word);
    if (names)
        for (const DictName* e = names->first; e; e = e->next)
            if (e->length == length && std::memcmp(e->name, word, length) == 0) {
                *tag = uint16_t(e->number);
                return 0;
            }
    for (unsigned p = 0; p < sizeof kKeywords / sizeof kKeywords[0]; ++p)
        if (keyword_matches(kKeywords[p], word, length)) {
            *tag = uint16_t(p == kDomainPosition ? unsigned(TAG_CONTAINER) : TAG_FIRST_KEYWORD + p);
            return 0;
        }
    if (length > 4 && keyword_matches("tag_", word, 4)) {
        uint32_t value = 0;
        for (size_t i = 4; i < length; ++i) {
            if (word[i] < '0' || word[i] > '9') return ERR_DICT_VERSION;
            value = value * 10 + uint32_t(word[i] - '0');
            if (value > 0xFFFF) return ERR_DICT_VERSION;
        }
        // Tag 0 ends an item list in the binary form; no field can carry it.
        if (value == 0) return ERR_DICT_VERSION;
        *tag = uint16_t(value);
        return 0;
    }
    return ERR_DICT_VERSION;
}

} // extern "C"
