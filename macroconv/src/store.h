// The engine's shared state (one set per loaded library, as the engine is not
// reentrant) and its small helpers over the base library's item store.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "basekit.h"

namespace mc {

// A fixed-size zero-terminated buffer that refuses, rather than overruns, text
// that does not fit.
struct FixedBuf {
    char* data;
    size_t cap; // bytes including the terminator
    size_t len = 0;
    FixedBuf(char* d, size_t c) : data(d), cap(c) { clear(); }
    void clear() {
        len = 0;
        data[0] = 0;
    }
    bool append(const char* p, size_t n) {
        if (n > cap - 1 - len) return false;
        std::memcpy(data + len, p, n);
        len += n;
        data[len] = 0;
        return true;
    }
    bool append(const char* s) { return append(s, std::strlen(s)); }
    bool append(char c) { return append(&c, 1); }
};

const size_t kDbNameSize = 261;
const size_t kGroupSize = 128;
const size_t kLineSize = 2048;
const size_t kTemplateNameSize = 100;
const size_t kValueSize = 2048;
const size_t kResultSize = 2056;
const WORD kListCapacity = 120;
const WORD kNameBufferSize = 100;

struct State {
    char dbName[kDbNameSize] = {};
    StoreHandle handle = 0; // the editing session of OpenDB
    int error = 0;          // last translation error
    char group[kGroupSize] = {};
    char outLine[kLineSize] = {};
    char templateLine[kLineSize] = {};
    char templateName[kTemplateNameSize] = {};
    char value[kValueSize] = {};
    char result[kResultSize] = {};
};
State& state();

enum class ReadStatus { Found, Missing, TooLong };

// Reads the text of group/section/item into buf (cap bytes with terminator).
// TooLong leaves the text cut at cap - 1; Missing leaves buf empty.
ReadStatus read_item(const BaseKit& bk, StoreHandle h, WORD group, const char* section,
                     const char* item, char* buf, size_t cap);

// The names of the level selected by (a, b), in store order; false when the
// level does not exist or cannot be listed.
bool list_names(const BaseKit& bk, StoreHandle h, WORD a, WORD b, std::vector<std::string>& names);

bool is_letter(char c);
bool is_digit(char c);
bool is_space(char c);
char to_upper(char c);
bool equal_ci(const char* a, const char* b);
// True when text begins with prefix, ignoring ASCII case.
bool starts_with_ci(const char* text, const char* prefix, size_t prefixLen);
void upper_in_place(char* s);

} // namespace mc
