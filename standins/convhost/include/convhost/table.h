// The host's table model and its text forms.
//
// A table is rows of cells; a cell is host text (u16 characters) with the set
// of attributes (numbers 0..31 of the attribute on/off tokens) that were on
// while its text arrived. TableBuilder builds a table from a token stream:
// text runs fill the open cell, an end of cell closes it, an end of row closes
// the row (and an open cell that has text). CSV is RFC 4180 in UTF-8.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace convhost {

struct Cell {
    std::u16string text;
    uint32_t attributes = 0;
    bool operator==(const Cell&) const = default;
};

struct Table {
    std::vector<std::vector<Cell>> rows;
    bool operator==(const Table&) const = default;
};

class TableBuilder {
  public:
    void text(const char16_t* chars, size_t count);
    // A structural or attribute token; payload0 is the first payload byte.
    void token(uint8_t code, uint8_t subCode, uint8_t payload0);
    // Closes what the stream left open and hands over the table.
    Table finish();

  private:
    Table table_;
    std::vector<Cell> row_;
    Cell cell_;
    bool cellOpen_ = false;
    uint32_t attributes_ = 0;
};

// A table of plain texts (tests and the tools build tables this way).
Table make_table(const std::vector<std::vector<std::string>>& rows);

std::string to_csv(const Table& table);
// False with a message for a quote that is never closed.
bool parse_csv(const std::string& text, Table* table, std::string* error);

std::string to_utf8(const std::u16string& s);
std::u16string from_utf8(const std::string& s);

} // namespace convhost
