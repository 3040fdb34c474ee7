// DIF export: the file written for a token stream, cell classification,
// padding, header counts and failures.
#include <gtest/gtest.h>

#include "dif_fixture.h"

using namespace convhost;
using namespace diftest;

namespace {

const std::string kHead = "TABLE\r\n0,1\r\n\"QL Data\"\r\nVECTORS\r\n0,";

// VECTORS carries the column count and TUPLES the row count. The BOT of the first row is already
// part of this header, so the expected strings below add one from the second row on.
std::string expected_header(int columns, int rows) {
    return kHead + std::to_string(columns) + "\r\n\"\"\r\nTUPLES\r\n0," + std::to_string(rows) +
           "\r\n\"\"\r\nDATA\r\n0,0\r\n\"\"\r\n-1,0\r\nBOT\r\n";
}

// The data part of an export, after the header.
std::string body(const Exported& e) {
    // The first match is the header's own BOT, and 11 is the length of that marker (4 + 2 + 3 +
    // 2). The BOTs of later rows stay in the result.
    size_t at = e.bytes.find("-1,0\r\nBOT\r\n");
    return at == std::string::npos ? "<no header>" : e.bytes.substr(at + 11);
}

TEST(DifExport, WholeFileForASmallTable) {
    Exported e = export_table(make_table({{"Item", "12"}, {"pen"}}));
    ASSERT_EQ(e.status, 0);
    EXPECT_EQ(e.bytes, expected_header(2, 2) + "1,0\r\n\"Item\"\r\n0,12\r\nV\r\n"
                                               "-1,0\r\nBOT\r\n1,0\r\n\"pen\"\r\n0,0\r\nNA\r\n"
                                               "-1,0\r\nEOD\r\n");
}

// The check goes by characters and is no number parser: a lone sign or point and 1.2.3 count as
// numeric. A sign passes at the start or after an exponent letter, so 2D-4 is numeric and 1-2 is
// text, and the lower-case e makes 1e5 text.
TEST(DifExport, NumericClassification) {
    struct Case {
        const char* text;
        bool numeric;
    } cases[] = {{"12", true},   {"1.5E+3", true}, {"-", true},    {".", true},    {"+7", true},
                 {"2D-4", true}, {"1.2.3", true},  {"1-2", false}, {"E5", false},  {"", false},
                 {"--1", false}, {"1 2", false},   {"1e5", false}, {"12a", false}, {"E", false}};
    for (auto& c : cases) {
        Exported e = export_table(make_table({{c.text}}));
        std::string t = c.text;
        std::string want = c.numeric ? "0," + t + "\r\nV\r\n" : "1,0\r\n\"" + t + "\"\r\n";
        EXPECT_EQ(body(e), want + "-1,0\r\nEOD\r\n") << c.text;
    }
}

TEST(DifExport, ShortRowsArePaddedAndBotComesOnlyBeforeAnEntry) {
    // Rows of 3, 1, 0 (a row end right after a row end) and 2 cells.
    std::vector<Token> tokens;
    // An empty cell has no text token, just the cell end and the 0x0A that goes with it.
    auto cell = [&](std::u16string t) {
        if (!t.empty()) tokens.push_back({0, 0, t, {}});
        tokens.push_back({CVT_TOK_TABLE, CVT_SUB_END_CELL, u"", {}});
        tokens.push_back({0x0A, 0, u"", {}});
    };
    auto row = [&] {
        tokens.push_back({CVT_TOK_TABLE, CVT_SUB_END_ROW, u"", {}});
        tokens.push_back({0x0C, 0, u"", {}});
    };
    cell(u"a"), cell(u"b"), cell(u"c"), row();
    cell(u"d"), row();
    row();
    cell(u"e"), cell(u""), row();
    Exported e = export_tokens(tokens);
    ASSERT_EQ(e.status, 0);
    const std::string na = "0,0\r\nNA\r\n", bot = "-1,0\r\nBOT\r\n";
    // Each later row brings its BOT in front of its first entry, so none stands before EOD. A real
    // empty cell is an empty string entry, while padding is 0,0 and NA.
    EXPECT_EQ(e.bytes, expected_header(3, 4) + "1,0\r\n\"a\"\r\n1,0\r\n\"b\"\r\n1,0\r\n\"c\"\r\n" +
                           bot + "1,0\r\n\"d\"\r\n" + na + na +
                           // The empty row became one empty cell, closed by the row end.
                           bot + "1,0\r\n\"\"\r\n" + na + na + bot + "1,0\r\n\"e\"\r\n" +
                           "1,0\r\n\"\"\r\n" + na + "-1,0\r\nEOD\r\n");
}

// No cell end follows x, yet the row end still counts it as a cell, giving one column and one row.
TEST(DifExport, RowEndClosesAnOpenCell) {
    Exported e = export_tokens(
        {{0, 0, u"x", {}}, {CVT_TOK_TABLE, CVT_SUB_END_ROW, u"", {}}, {0x0C, 0, u"", {}}});
    EXPECT_EQ(e.bytes, expected_header(1, 1) + "1,0\r\n\"x\"\r\n-1,0\r\nEOD\r\n");
}

TEST(DifExport, EmptyStreamWritesHeaderAndEod) {
    Exported e = export_tokens({});
    EXPECT_EQ(e.status, 0);
    EXPECT_EQ(e.bytes, expected_header(0, 0) + "-1,0\r\nEOD\r\n");
}

TEST(DifExport, TextCharactersSeparatorsAndHyphens) {
    std::vector<Token> tokens = {
        {0, 0, u"a\u00E9b\u2019c\uFF05d\uF123e\"q\"", {}}, // é and ’ have no ASCII form
        {0x0B, 0, u"", {}},
        {0x8C, 0, u"", {}},
        {0xA0, 0, u"", {}},
        {0xAA, 0, u"", {}},
        {0xD1, 1, u"", {1, 2}},         // an unknown code writes nothing
        {0, 0, u"f\u0012g\u0005h", {}}, // the stream's marker bytes are no text
        {CVT_TOK_TABLE, CVT_SUB_END_CELL, u"", {}},
        {0x0A, 0, u"", {}},
        {CVT_TOK_TABLE, '2', u"", {}}, // another sub-code: ignored
        {CVT_TOK_TABLE, CVT_SUB_END_ROW, u"", {}},
        {0x0C, 0, u"", {}}};
    Exported e = export_tokens(tokens);
    // U+FF05 and the codes 0x0B, 0x8C and 0xA0 each give a blank, 0xAA gives a hyphen, and U+F123
    // vanishes like the two characters without an ASCII form. Inner quotes are written as they
    // are, not doubled.
    EXPECT_EQ(body(e), "1,0\r\n\"abc de\"q\"   -fgh\"\r\n-1,0\r\nEOD\r\n");
    // One column shows that the ignored sub-code closed no cell.
    EXPECT_NE(e.bytes.find("VECTORS\r\n0,1\r\n"), std::string::npos);
}

TEST(DifExport, CellTextIsCutTo253) {
    std::string longText(300, 'x');
    // Index 252 is the 253rd character: a cut one earlier would lose the y, one later would add an
    // x.
    longText[252] = 'y';
    Exported e = export_table(make_table({{longText}}));
    EXPECT_EQ(body(e), "1,0\r\n\"" + std::string(252, 'x') + "y\"\r\n-1,0\r\nEOD\r\n");
}

TEST(DifExport, LargeCountsAreWrittenInFullAndPaddingHolds) {
    Table t;
    for (int i = 0; i < 100000; ++i)
        t.rows.push_back({Cell{u"1", 0}});
    // The width of 3 appears only after 100000 one-cell rows, so the padding must also reach rows
    // sent long before.
    t.rows.push_back({Cell{u"a", 0}, Cell{u"b", 0}, Cell{u"c", 0}});
    for (int i = 0; i < 9999; ++i)
        t.rows.push_back({Cell{u"2", 0}, Cell{u"3", 0}});
    Exported e = export_table(t);
    ASSERT_EQ(e.status, 0);
    EXPECT_EQ(e.bytes.compare(0, expected_header(3, 110000).size(), expected_header(3, 110000)), 0);
    Imported back = import(e.bytes);
    ASSERT_EQ(back.status, 0);
    ASSERT_EQ(back.table.rows.size(), 110000u);
    for (size_t i = 0; i < back.table.rows.size(); ++i) {
        const auto& r = back.table.rows[i];
        ASSERT_EQ(r.size(), 3u) << i;
        std::u16string joined = r[0].text + r[1].text + r[2].text;
        // Padding reads back as 0, so a row of 1 becomes 100 and a row of 2 and 3 becomes 230.
        std::u16string want = i < 100000 ? u"100" : i == 100000 ? u"abc" : u"230";
        ASSERT_EQ(joined, want) << i;
    }
}

TEST(DifExport, InitFailuresAreReturnedAndLeaveNothingBehind) {
    size_t streams = open_stream_count();
    faults().allocsBeforeFailure = 0;
    EXPECT_EQ(export_table(make_table({{"a"}})).status, kNoMemory);
    // The fault settings outlive the call, so they are reset before they can affect the next case.
    faults() = Faults{};
    faults().failOpenTemp = true;
    Host host;
    CvtHandle out = open_empty();
    EXPECT_EQ(host.begin_export(driver(), 800, out), CVT_ERR_TEMP);
    EXPECT_EQ(host.record()->exportWork, nullptr); // the work area went with the failure
    faults() = Faults{};
    close_stream(out);
    // The stream out was opened after the count was taken and is closed again, so equal counts
    // mean that the failed starts left no stream open.
    EXPECT_EQ(open_stream_count(), streams);
}

TEST(DifExport, WriteFailureStopsTheTextRunAndIsReturned) {
    Host host;
    CvtHandle out = open_empty();
    ASSERT_EQ(host.begin_export(driver(), 800, out), CVT_OK);
    // The temporary stream exists once the export has begun; its handle lets the test turn writing
    // off and on.
    CvtHandle temp = faults().lastTemp;
    ASSERT_EQ(host.send(0, 0, u"ab"), CVT_OK);
    find_stream(temp)->writable = false;
    EXPECT_EQ(host.send(0, 0, u"cd"), kReadOnly);
    EXPECT_EQ(host.send(CVT_TOK_TABLE, CVT_SUB_END_CELL), kReadOnly);
    find_stream(temp)->writable = true;
    // Finish ignores write statuses, frees the work area and closes the temporary stream.
    EXPECT_EQ(host.finish_export(), CVT_OK);
    EXPECT_EQ(host.record()->exportWork, nullptr);
    EXPECT_EQ(find_stream(temp), nullptr);
    close_stream(out);
}

} // namespace
