// Parser of the text form of a conversion database (see import.h).
#include "import.h"

#include <sstream>

namespace mctool {
namespace {

// Reads the text line by line and turns each group, section and item line into one ImportEntry.
// The current group and section carry over from line to line, so each entry holds its full path,
// plus its line number for later messages. The first bad line ends the parse, with the entries
// before it already in out.
std::string trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return "";
    size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
}

// The blank after the word is part of the match, so 'grouped = 1' is read as an item.
bool keyword(const std::string& line, const char* word, std::string& rest) {
    std::string w = std::string(word) + " ";
    if (line.compare(0, w.size(), w) != 0) return false;
    rest = trim(line.substr(w.size()));
    return true;
}

} // namespace

bool parse_import(const std::string& text, std::vector<ImportEntry>& out, std::string& error) {
    std::istringstream in(text);
    std::string raw, group, section, name;
    int number = 0;
    auto fail = [&](const std::string& why) {
        error = "line " + std::to_string(number) + ": " + why;
        return false;
    };
    while (std::getline(in, raw)) {
        ++number;
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        std::string line = trim(raw);
        if (line.empty() || line[0] == '#') continue;
        if (keyword(line, "group", name)) {
            if (name.empty()) return fail("group without a name");
            group = name;
            // Sections belong to one group; without this an item right after a new group line
            // would be filed under the previous group's section name.
            section.clear();
            out.push_back({number, group, "", "", ""});
        } else if (keyword(line, "section", name)) {
            if (group.empty()) return fail("section outside a group");
            if (name.empty()) return fail("section without a name");
            section = name;
            out.push_back({number, group, section, "", ""});
        } else {
            size_t eq = line.find('=');
            if (eq == std::string::npos) return fail("expected 'group', 'section' or 'name = value'");
            if (section.empty()) return fail("item outside a section");
            std::string item = trim(line.substr(0, eq));
            if (item.empty()) return fail("item without a name");
            // The value as written in the raw line: after '=' and its spaces.
            size_t at = raw.find('=') + 1;
            while (at < raw.size() && (raw[at] == ' ' || raw[at] == '\t')) ++at;
            // Cut from raw, because line has lost its trailing blanks: an item written with two
            // blanks after its value keeps both.
            out.push_back({number, group, section, item, raw.substr(at)});
        }
    }
    return true;
}

} // namespace mctool
