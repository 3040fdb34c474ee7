// Tables survive the way through DIF: import then export, and export then import.
#include <gtest/gtest.h>

#include <random>

#include "dif_fixture.h"

using namespace convhost;
using namespace diftest;

namespace {

// The table the format gives back: short rows padded with "0" cells.
Table padded(Table t) {
    // The widest row is found first, since a late row can widen those before it: with rows a, b, c
    // and d, the second becomes d, 0, 0.
    size_t width = 0;
    for (auto& r : t.rows)
        width = std::max(width, r.size());
    for (auto& r : t.rows)
        r.resize(width, Cell{u"0", 0});
    return t;
}

TEST(DifRoundTrip, ImportedFileExportsToTheSameCells) {
    std::string file =
        header() +
        dif({"-1,0", "BOT", "1,0", "\"Name\"",       "1,0",    "\"Price\"", "0,0",     "NA",
             "-1,0", "BOT", "1,0", "\"tea, green\"", "0,2.50", "V",         "0,-1E-2", "V",
             "-1,0", "BOT", "1,0", "\"12\"",         "-1,0",   "EOD"});
    Imported first = import(file);
    ASSERT_EQ(first.status, 0);
    Exported e = export_tokens(first.tokens);
    ASSERT_EQ(e.status, 0);
    Imported second = import(e.bytes);
    ASSERT_EQ(second.status, 0);
    // The first table still has short rows; the export pads them, so the padded form is the one to
    // match.
    EXPECT_EQ(second.table, padded(first.table));
    EXPECT_EQ(first.table.rows[1][0].text, u"tea, green");
    // The quoted 12 is written as a number on export and reads back with the same text.
    EXPECT_EQ(second.table.rows[2], (std::vector<Cell>{{u"12", 0}, {u"0", 0}, {u"0", 0}}));
}

std::string random_cell(std::mt19937& rng) {
    // The double quote is left out because the import drops it from text.
    const std::string alphabet = " !#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                 "[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~";
    static const char* special[] = {"", "12", "-", ".", "1.5E+3", "1-2", "E5", "-0.25", "+"};
    if (rng() % 4 == 0) return special[rng() % 9];
    // About one length in five is 200 to 253, up to the longest cell text the export keeps; the
    // others are 0 to 11.
    size_t n = rng() % 5 == 0 ? 200 + rng() % 54 : rng() % 12;
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += alphabet[rng() % alphabet.size()];
    return s;
}

TEST(DifRoundTrip, CsvTablesExportAndImportToTheSameCells) {
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::mt19937 rng(seed);
        size_t rows = 1 + rng() % 12, cols = 1 + rng() % 8;
        bool ragged = seed % 3 == 0;
        Table t;
        for (size_t r = 0; r < rows; ++r) {
            t.rows.emplace_back();
            // Even a ragged row gets at least one cell, since the export turns a row without cells
            // into one with an empty cell.
            size_t n = ragged ? 1 + rng() % cols : cols;
            for (size_t c = 0; c < n; ++c)
                t.rows.back().push_back(Cell{from_utf8(random_cell(rng)), 0});
        }
        std::string err;
        Table fromCsv;
        // The CSV step is checked by itself first, so a later mismatch points to DIF.
        ASSERT_TRUE(parse_csv(to_csv(t), &fromCsv, &err)) << err;
        ASSERT_EQ(fromCsv, t);
        Exported e = export_table(fromCsv);
        ASSERT_EQ(e.status, 0) << seed;
        Imported back = import(e.bytes);
        ASSERT_EQ(back.status, 0) << seed;
        EXPECT_EQ(back.table, padded(t)) << "seed " << seed << "\n" << e.bytes;
    }
}

} // namespace
