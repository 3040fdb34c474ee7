// The readable text form of a conversion database, as `macroconv db DB import`
// reads it:
//
//   # a comment (lines starting with '#', and blank lines, are ignored)
//   group COPY                   starts (creates) a group
//   section Templates            starts a section of the current group
//   Standard = COPY(Source:CharExp;Dest:CharExp)
//                                an item: name, '=', value to the end of the line
//
// Names are trimmed; the value starts after the spaces that follow '=' and is
// kept as it stands (no escapes). An item name cannot contain '=' nor begin with
// the words "group " or "section ".
#pragma once

#include <string>
#include <vector>

namespace mctool {

struct ImportEntry {
    int line = 0;
    std::string group, section, item, value; // empty section/item: that level only
};

// Parses the text; false with a message naming the line on error.
bool parse_import(const std::string& text, std::vector<ImportEntry>& out, std::string& error);

} // namespace mctool
