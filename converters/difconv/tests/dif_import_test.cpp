// DIF import: the token stream a file gives, and the statuses of bad files.
#include <gtest/gtest.h>

#include "dif_fixture.h"

using namespace convhost;
using namespace diftest;

namespace {

// One input with the status and the compact token string it must give; the name identifies it in a
// failure message.
struct Case {
    const char* name;
    std::string file;
    CvtStatus status;
    std::string shape;
};

void check(const Case& c) {
    Imported r = import(c.file);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.shape(), c.shape) << c.name;
}

TEST(DifImport, Tables) {
    // A BOT or EOD closes the row before it with E4 0C; the first BOT closes nothing, but EOD does
    // so even without a cell. An empty string gives a cell end without text. Labels form a row of
    // their own in front of the data, and a number is kept as text, so 0,0 with NA reads as 0.
    const Case cases[] = {
        {"only EOD", header() + dif({"-1,0", "EOD"}), 0, "E4 0C"},
        {"two rows",
         header() + dif({"-1,0", "BOT", "1,0", "\"name\"", "0,12", "V", "-1,0", "BOT", "0,-1.5E+3",
                         "V", "1,0", "\"x\"", "-1,0", "EOD"}),
         0, "'name' E1 0A '12' E1 0A E4 0C '-1.5E+3' E1 0A 'x' E1 0A E4 0C"},
        {"numeric with NA indicator", header() + dif({"-1,0", "BOT", "0,0", "NA", "-1,0", "EOD"}),
         0, "'0' E1 0A E4 0C"},
        {"string of only quotes", header() + dif({"-1,0", "BOT", "1,0", "\"\"\"\"", "-1,0", "EOD"}),
         0, "E1 0A E4 0C"},
        {"quotes dropped wherever they stand",
         header() + dif({"-1,0", "BOT", "1,0", "\"a\"b\"", "-1,0", "EOD"}), 0, "'ab' E1 0A E4 0C"},
        {"labels become the first row",
         dif({"TABLE", "0,1", "\"\"", "LABEL", "1,0", "\"Name\"", "LABEL", "2,0", "\"Qty\"", "DATA",
              "0,0", "\"\"", "-1,0", "BOT", "0,5", "V", "-1,0", "EOD"}),
         0, "'Name' E1 0A 'Qty' E1 0A E4 0C '5' E1 0A E4 0C"},
        {"other topics skipped, counts not used, TABLES matches",
         dif({"TABLES",      "0,1", "\"\"", "COMMENT",    "1,0",  "\"note\"",
              "SIZE",        "1,0", "\"\"", "UNITS",      "1,0",  "\"\"",
              "PERIODICITY", "1,0", "\"\"", "MAJORSTART", "1,0",  "\"\"",
              "MINORSTART",  "1,0", "\"\"", "VECTORS",    "0,99", "\"\"",
              "TUPLES",      "0,0", "\"\"", "DATA",       "0,0",  "\"\"",
              "-1,0",        "BOT", "1,0",  "\"a\"",      "-1,0", "EOD"}),
         0, "'a' E1 0A E4 0C"},
        {"blanks before entries, LF-only lines, a stray minus ignored",
         header() + "\t -1 , 0\nBOT\n  -x\n1,0\n\"v\"\n-1,0\nEOD\n", 0, "'v' E1 0A E4 0C"},
        {"EOD on the last line without a line end",
         header() + "-1,0\r\nBOT\r\n0,1\r\nV\r\n-1,0\r\nEOD", 0, "'1' E1 0A E4 0C"},
        {"the number as written, rest of the line", header() + dif({"0, 7 x", "V", "-1,0", "EOD"}),
         0, "' 7 x' E1 0A E4 0C"},
    };
    for (auto& c : cases)
        check(c);
}

TEST(DifImport, BytesAbove7FGoThroughTheHostCodePage) {
    // 0x80 must become the euro sign U+20AC. The blank after it is needed in the literal: without
    // it c, a and f would be taken as further hex digits of the escape.
    Imported r = import(header() + dif({"-1,0", "BOT", "1,0", "\"\x80 caf\xE9\"", "-1,0", "EOD"}));
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.table.rows.size(), 1u);
    EXPECT_EQ(r.table.rows[0][0].text, u"\u20AC caf\u00E9");
}

TEST(DifImport, LongLinesAreCutTo254) {
    std::string longText(300, 'a');
    // The b is character 254 and the last one kept; the c would show up if the limit were one
    // higher.
    longText[253] = 'b';
    longText[254] = 'c';
    std::string digits(400, '7');
    // For a number the limit counts the text after the comma, so 254 of the 400 digits remain. The
    // entry that follows proves that the cut rest of a line is skipped and not read as the next
    // line.
    Imported r = import(header() + dif({"-1,0", "BOT", "1,0", longText, "0," + digits, "V", "1,0",
                                        "\"after\"", "-1,0", "EOD"}));
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.table.rows.size(), 1u);
    ASSERT_EQ(r.table.rows[0].size(), 3u);
    EXPECT_EQ(r.table.rows[0][0].text, std::u16string(253, u'a') + u"b");
    EXPECT_EQ(r.table.rows[0][1].text, std::u16string(254, u'7'));
    EXPECT_EQ(r.table.rows[0][2].text, u"after");
}

TEST(DifImport, MalformedInputReturnsFormatErrorKeepingTokensSoFar) {
    // One complete cell goes out before the faulty entry, so the cases built on this expect its
    // tokens and no closing row end.
    const std::string start = header() + dif({"-1,0", "BOT", "1,0", "\"a\""});
    // TABLE must be in upper case and stand first, and an empty file is a format error, not an end
    // of stream. Labels are sent as they are read, so L is out before the unknown topic is met.
    const Case cases[] = {
        {"empty file", "", CVT_ERR_FORMAT, ""},
        {"no TABLE first", dif({"VECTORS", "0,1", "\"\""}), CVT_ERR_FORMAT, ""},
        {"lower-case table", dif({"table", "0,1", "\"\""}), CVT_ERR_FORMAT, ""},
        {"bad version line", dif({"TABLE", "1,1", "\"\"", "DATA", "0,0", "\"\""}), CVT_ERR_FORMAT,
         ""},
        {"text after version 1", dif({"TABLE", "0,1 x", "\"\"", "DATA", "0,0", "\"\""}),
         CVT_ERR_FORMAT, ""},
        {"unknown topic", dif({"TABLE", "0,1", "\"\"", "TITLE", "0,1", "\"\""}), CVT_ERR_FORMAT,
         ""},
        {"label before an unknown topic",
         dif({"TABLE", "0,1", "\"\"", "LABEL", "1,0", "\"L\"", "NOTE"}), CVT_ERR_FORMAT,
         "'L' E1 0A"},
        {"VECTORS without 0,", dif({"TABLE", "0,1", "\"\"", "VECTORS", "1,3", "\"\""}),
         CVT_ERR_FORMAT, ""},
        {"numeric entry without comma", start + dif({"0;5", "V"}), CVT_ERR_FORMAT, "'a' E1 0A"},
        {"string entry 1,1", start + dif({"1,1", "\"b\""}), CVT_ERR_FORMAT, "'a' E1 0A"},
        {"special entry other than BOT/EOD", start + dif({"-1,0", "END"}), CVT_ERR_FORMAT,
         "'a' E1 0A"},
        {"special entry without comma", start + dif({"-1.0", "EOD"}), CVT_ERR_FORMAT, "'a' E1 0A"},
        {"unknown entry type", start + dif({"2,0", "\"b\""}), CVT_ERR_FORMAT, "'a' E1 0A"},
    };
    for (auto& c : cases)
        check(c);
}

TEST(DifImport, EndOfInputBeforeEodReturnsTheReadStatus) {
    // Cells already read stay in the stream without a row end. A number is sent before its
    // indicator line is read, so 3 arrives although that line is missing, while a string entry
    // without its line sends nothing.
    const Case cases[] = {
        {"after a cell", header() + dif({"-1,0", "BOT", "1,0", "\"a\""}), CVT_END_OF_STREAM,
         "'a' E1 0A"},
        {"inside the header", dif({"TABLE", "0,1", "\"\"", "VECTORS"}), CVT_END_OF_STREAM, ""},
        {"a string entry without its line", header() + dif({"-1,0", "BOT", "1,0"}),
         CVT_END_OF_STREAM, ""},
        {"a number without indicator", header() + "-1,0\r\nBOT\r\n0,3", CVT_END_OF_STREAM,
         "'3' E1 0A"},
    };
    for (auto& c : cases)
        check(c);
}

TEST(DifImport, HostStopEndsTheImportWithItsStatus) {
    const std::string file =
        header() + dif({"-1,0", "BOT", "1,0", "\"a\"", "1,0", "\"b\"", "-1,0", "EOD"});
    // The cells a and b give three tokens each and the row end two, 8 in total, so the loop
    // refuses each position once.
    ASSERT_EQ(import(file).tokens.size(), 8u);
    for (uint32_t stopAt = 1; stopAt <= 8; ++stopAt) {
        HostOptions o;
        o.stopAt = stopAt;
        o.stopStatus = 0x4711;
        Imported r = import(file, o);
        EXPECT_EQ(r.status, 0x4711) << stopAt;
        // The refused token is itself recorded, hence the size equals stopAt and is not one less.
        EXPECT_EQ(r.tokens.size(), stopAt); // nothing more after the refusal
    }
}

TEST(DifImport, InitReportsAllocationFailureAndListsItsFormat) {
    faults().allocsBeforeFailure = 0;
    Imported r = import(header() + dif({"-1,0", "EOD"}));
    // Reset at once, so that the failure does not carry over into later tests.
    faults() = Faults{};
    EXPECT_EQ(r.status, convhost::kNoMemory);
    EXPECT_TRUE(r.tokens.empty());
    // 800 is the format number that the fixture passes to the driver.
    EXPECT_EQ(driver().import_formats(), std::vector<uint16_t>{800});
    EXPECT_EQ(driver().export_formats(), std::vector<uint16_t>{800});
}

} // namespace
