// Records as text for the database tool: the level-numbered syntax of
// dictionary text ("0 @5@ FolderRec", "  1 Name Photos"), with the names a
// database's dictionary defines standing for their tags.
//
// Reading takes the dictionary's names, then gives every value of a defined
// field that field's type (numbers, dates, times, hex bytes); printing does
// the reverse, so what `get` prints `put` reads back.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace dbtool {

struct Definition {
    uint16_t kind = 0;          // root tag: 32100 field, 32101 index, ...
    std::string name;           // the root's text value, if any
    uint8_t type = NODE_TEXT;   // a field's value type
};

// The definitions of one database, read from its dictionary container.
class DictView {
  public:
    ErrorCode load(DbHandle db);
    const Definition* find(uint16_t number) const;
    // The word printed for a tag: a defined name, a keyword, or TAG_<n>.
    std::string word(uint16_t tag) const;
    // The type a value of this tag is given (text for undefined tags).
    uint8_t type_of(uint16_t tag) const;
    const std::map<uint16_t, Definition>& all() const { return defs_; }

  private:
    std::map<uint16_t, Definition> defs_;
};

// Reads every record of the text (each starts at a level-0 line) into pool.
// On a failure *line says which record (1-based) failed.
ErrorCode parse_records(const DictView& dict, const std::string& text, NodePool* pool,
                        std::vector<Node*>* records, size_t* failed);

// Prints one record tree (the root and its fields) in the text syntax.
void print_record(const DictView& dict, Node* root, std::FILE* out, bool withNumber);

// A node's value as record text shows it: quoted text, "@n@" for a context,
// hex for bytes; empty for no value.
std::string value_text(const Node* node);

// Reads standard input whole.
std::string read_stdin();

} // namespace dbtool
