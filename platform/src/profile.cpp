// WIN.INI over the ini file named by PLATFORM_WIN_INI.
#include "platform/profile.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Answers WIN.INI reads from a list of sections that is parsed again from the file on each lookup,
// so an edit shows at the next call and no state is shared. The string lookup does the work: it
// lists section names, lists the keys of one section, or fetches one value with a default. The
// integer lookup is built on top of it. Without a readable file the profile is simply empty.
struct Entry {
    std::string key, value;
};
struct Section {
    std::string name;
    std::vector<Entry> entries;
};

// Ignores case for ASCII letters only; other bytes must be equal.
bool same(const std::string& a, const char* b) {
    if (a.size() != std::strlen(b)) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

std::vector<Section> read_profile() {
    std::vector<Section> out;
    const char* path = std::getenv("PLATFORM_WIN_INI");
    if (!path || !*path) return out;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        std::string t = trim(line);
        // Only a line that starts with ';' is a comment; a ';' after a value stays part of the
        // value.
        if (t.empty() || t[0] == ';') continue;
        if (t[0] == '[') {
            // A header without ']' takes the rest of the line as its name.
            size_t close = t.find(']');
            out.push_back(
                {trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1)),
                 {}});
            continue;
        }
        size_t eq = t.find('=');
        // Entries ahead of the first section header have no section to go to and are dropped.
        if (eq == std::string::npos || out.empty()) continue;
        out.back().entries.push_back({trim(t.substr(0, eq)), trim(t.substr(eq + 1))});
    }
    return out;
}

// Copies a list of zero-terminated names with a closing zero, cut to fit.
DWORD copy_list(const std::vector<std::string>& names, LPSTR buf, DWORD size) {
    if (size < 2) {
        if (size == 1) buf[0] = 0;
        return 0;
    }
    DWORD n = 0;
    for (auto& s : names) {
        for (char c : s) {
            // Keeps two bytes free for the closing zeros. With size 5, "abc" fits and returns 4,
            // while "abcd" is cut to "abc" plus two zeros and returns 3.
            if (n + 2 >= size) goto full;
            buf[n++] = c;
        }
        if (n + 2 > size) goto full;
        buf[n++] = 0;
    }
    buf[n] = 0;
    return n;
full:
    buf[size - 2] = 0;
    buf[size - 1] = 0;
    return size - 2;
}

} // namespace

extern "C" DWORD WINAPI GetProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue,
                                          LPSTR buf, DWORD size) {
    if (!buf || size == 0) return 0;
    std::vector<Section> prof = read_profile();
    if (!section) {
        std::vector<std::string> names;
        for (auto& s : prof)
            names.push_back(s.name);
        return copy_list(names, buf, size);
    }
    const Section* sec = nullptr;
    // The first section of that name wins; entries in a later duplicate are not looked at.
    for (auto& s : prof)
        if (same(s.name, section)) {
            sec = &s;
            break;
        }
    if (!key) {
        std::vector<std::string> names;
        if (sec)
            for (auto& e : sec->entries)
                names.push_back(e.key);
        return copy_list(names, buf, size);
    }
    std::string value = defaultValue ? trim(defaultValue) : std::string();
    if (sec)
        for (auto& e : sec->entries)
            if (same(e.key, key)) {
                value = e.value;
                break;
            }
    DWORD n = DWORD(value.size()) < size - 1 ? DWORD(value.size()) : size - 1;
    std::memcpy(buf, value.data(), n);
    buf[n] = 0;
    return n;
}

extern "C" UINT WINAPI GetProfileIntA(LPCSTR section, LPCSTR key, INT defaultValue) {
    if (!section || !key) return UINT(defaultValue);
    char buf[64];
    // Serves as the default, so getting it back means the key was not found. It has no outer
    // blanks for trim to remove and fits in buf.
    const char* marker = "\x01missing\x01";
    GetProfileStringA(section, key, marker, buf, sizeof buf);
    if (std::strcmp(buf, marker) == 0) return UINT(defaultValue);
    return UINT(std::strtol(buf, nullptr, 10));
}
