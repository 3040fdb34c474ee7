/*
 * Builds tables from tokens or CSV text and writes them out as CSV. The builder gathers text into
 * a cell, cells into a row and rows into the table, and the end tokens move each level up. Cell
 * text is UTF-16 inside a table and UTF-8 in CSV, converted at that border.
 */
#include "convhost/table.h"

#include "converters/cvt.h"
#include "platform/codepage.h"

namespace convhost {

void TableBuilder::text(const char16_t* chars, size_t count) {
    cell_.text.append(chars, count);
    // Attributes add up over a cell's runs: if attribute 3 is on for the first run and off for the
    // second, the cell still has bit 3.
    cell_.attributes |= attributes_;
    cellOpen_ = true;
}

void TableBuilder::token(uint8_t code, uint8_t subCode, uint8_t payload0) {
    // The limit of 32 keeps the shift within the 32-bit mask; larger numbers are ignored.
    if (code == 0xC3 && payload0 < 32) {
        attributes_ |= 1u << payload0;
    } else if (code == 0xC4 && payload0 < 32) {
        attributes_ &= ~(1u << payload0);
    } else if (code == CVT_TOK_TABLE && subCode == CVT_SUB_END_CELL) {
        row_.push_back(std::move(cell_));
        // A moved-from cell has no defined content, so the next one starts from a new value.
        cell_ = Cell{};
        cellOpen_ = false;
    } else if (code == CVT_TOK_TABLE && subCode == CVT_SUB_END_ROW) {
        // A row may end without an end of cell after its last text; closing the cell first keeps
        // that text in this row.
        if (cellOpen_) token(CVT_TOK_TABLE, CVT_SUB_END_CELL, 0);
        table_.rows.push_back(std::move(row_));
        row_.clear();
    }
}

Table TableBuilder::finish() {
    // Ends a row only if something is pending, so a stream that closed its last row gets no extra
    // empty one.
    if (cellOpen_ || !row_.empty()) token(CVT_TOK_TABLE, CVT_SUB_END_ROW, 0);
    Table t = std::move(table_);
    *this = TableBuilder{};
    return t;
}

Table make_table(const std::vector<std::vector<std::string>>& rows) {
    Table t;
    for (const auto& r : rows) {
        t.rows.emplace_back();
        for (const auto& c : r)
            t.rows.back().push_back(Cell{from_utf8(c), 0});
    }
    return t;
}

std::string to_utf8(const std::u16string& s) {
    if (s.empty()) return {};
    // The first call measures and the second converts. The length is passed explicitly, so no
    // terminator is counted and embedded zeros are kept.
    int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, s.data(), int(s.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::u16string from_utf8(const std::string& s) {
    if (s.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
    std::u16string out(size_t(n > 0 ? n : 0), u'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), out.data(), n);
    return out;
}

std::string to_csv(const Table& table) {
    std::string out;
    for (const auto& row : table.rows) {
        for (size_t i = 0; i < row.size(); ++i) {
            if (i) out += ',';
            std::string field = to_utf8(row[i].text);
            if (field.find_first_of(",\"\r\n") == std::string::npos) {
                out += field;
                continue;
            }
            out += '"';
            for (char c : field) {
                // A quote inside a quoted field is doubled: a"b is written as "a""b".
                if (c == '"') out += '"';
                out += c;
            }
            out += '"';
        }
        out += "\r\n";
    }
    return out;
}

// Works through the text one character at a time, with quoted telling whether commas and line
// breaks are data. The table is cleared first, and on failure it keeps the rows finished before
// the open quote.
bool parse_csv(const std::string& text, Table* table, std::string* error) {
    table->rows.clear();
    std::vector<std::string> row;
    std::string field;
    bool quoted = false, fieldStarted = false;
    size_t line = 1;
    auto end_row = [&] {
        row.push_back(std::move(field));
        field.clear();
        table->rows.emplace_back();
        for (auto& f : row)
            table->rows.back().push_back(Cell{from_utf8(f), 0});
        row.clear();
        fieldStarted = false;
    };
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quoted) {
            // A doubled quote stands for one character, so the second is skipped; a single one
            // ends the quoted part.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                if (c == '\n') ++line;
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
            // Marks a field even if it stays empty, so a text of just "" still gives a row with
            // one empty cell.
            fieldStarted = true;
        } else if (c == ',') {
            row.push_back(std::move(field));
            field.clear();
            fieldStarted = true;
        } else if (c == '\r' || c == '\n') {
            // CR LF counts as one line end; a lone CR or LF also ends the row.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            ++line;
            end_row();
        } else {
            field += c;
            fieldStarted = true;
        }
    }
    if (quoted) {
        *error = "unterminated quoted field ending on line " + std::to_string(line);
        return false;
    }
    // Adds a last row that has no line end. After a final line end nothing is pending, so no extra
    // row appears.
    if (fieldStarted || !row.empty()) end_row();
    return true;
}

} // namespace convhost
