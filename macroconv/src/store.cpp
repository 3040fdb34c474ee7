// Helpers over the item store and the engine's state.
#include "store.h"

namespace mc {

// Built on the first call and shared by the whole engine. A pointer into one of its buffers holds
// its text only until the next step that fills the same buffer.
State& state() {
    static State s;
    return s;
}

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }
char to_upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }

bool equal_ci(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (to_upper(*a) != to_upper(*b)) return false;
    // True only when both strings end together, so "Global" and "Globals" differ.
    return *a == *b;
}

// The prefix needs no terminator; find_entry passes a slice of the command text.
bool starts_with_ci(const char* text, const char* prefix, size_t prefixLen) {
    for (size_t i = 0; i < prefixLen; ++i)
        if (!text[i] || to_upper(text[i]) != to_upper(prefix[i])) return false;
    return true;
}

void upper_in_place(char* s) {
    for (; *s; ++s) *s = to_upper(*s);
}

ReadStatus read_item(const BaseKit& bk, StoreHandle h, WORD group, const char* section,
                     const char* item, char* buf, size_t cap) {
    buf[0] = 0;
    WORD s = bk.LocateSection(h, group, section);
    WORD i = s == kNone ? kNone : bk.LocateItem(h, group, s, item);
    if (i == kNone) return ReadStatus::Missing;
    DWORD size = DWORD(cap);
    WORD r = bk.Read(h, group, s, i, kTypeText, &size, buf);
    if (r == 0) return ReadStatus::Found;
    // size went in as cap, so a failed read that leaves it unchanged also counts as TooLong; only
    // a smaller size coming back means Missing.
    if (size >= cap) return ReadStatus::TooLong;
    buf[0] = 0;
    return ReadStatus::Missing;
}

bool list_names(const BaseKit& bk, StoreHandle h, WORD a, WORD b, std::vector<std::string>& names) {
    names.clear();
    // The usual capacity first; a longer level says how many it holds and is
    // asked again with room for all of them.
    std::vector<WORD> ids(kListCapacity);
    WORD count = kListCapacity;
    WORD r = bk.QueryItems(h, a, b, ids.data(), &count);
    // count comes back as the number of entries at this level, so the second query has room for
    // all of them.
    if (r != 0 && count > ids.size()) {
        ids.resize(count);
        r = bk.QueryItems(h, a, b, ids.data(), &count);
    }
    if (r != 0 || count > ids.size()) return false;
    char name[kNameBufferSize];
    for (WORD k = 0; k < count; ++k) {
        // One unreadable name fails the whole listing. names may then be partly filled, and
        // callers must not use it.
        if (bk.QueryItemName(h, a, b, ids[k], name, kNameBufferSize) != 0) return false;
        names.emplace_back(name);
    }
    return true;
}

} // namespace mc
