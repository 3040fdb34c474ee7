// Translating commands: parsing in positional and named mode, choosing the
// template, building the output lines, and the error numbers.
#include <string>
#include <vector>

#include "testdb.h"

using namespace mctest;

namespace {

struct Case {
    const char* command;
    const char* expected; // the translation, or "error N"
};

class SampleTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(SetDBName(build_sample(dir).c_str()), 1); }
    TempDir dir;
};

TEST_F(SampleTest, TranslatesEveryTemplateFormOfTheSample) {
    const Case cases[] = {
        {"BEEP()", "Sound.Beep()\n"},
        // Two "*" patterns: specificity 0, fits only when both values are present.
        {"COPY(\"a.txt\";\"b.txt\")", "File.Copy(\"a.txt\"; \"b.txt\")\n"},
        // A pattern with a value beats the all-"*" one.
        {"COPY(\"a\";\"PRN\")", "File.Print(\"a\")\n"},
        // A lone ';' leaves the first parameter empty; the next value goes to the second.
        {"COPY(;\"b\")", "Selection.CopyTo(\"b\")\n"},
        {"PRINT(;2;5)", "Print.Range(2; 5; 1)\n"},
        {"PRINT(3;2;5)", "Print.Range(2; 5; 3)\n"},
        {"PRINT(2)", "Print.Document(2)\n"},
        // The quoted placeholder inside parentheses, with and without a value.
        {"MSGBOX(Text:hi;Title:Note)", "Message.Show(\"hi\"; \"Note\")\n"},
        {"MSGBOX(Text:hi)", "Message.Show(\"hi\"; \"\")\n"},
        {"GOTO(end)", "Jump(end)\n"},
        // A comment line is copied; each template line ends in LF.
        {"TYPE(\"x\")", "// typed text from the older macro\nText.Insert(\"x\")\n"},
        // Enumerations: a number picks the item (from 0); a name is used as it is.
        {"ALIGN(0)", "Paragraph.AlignLeft()\n"},
        {"ALIGN(1)", "Paragraph.Center()\n"},
        {"ALIGN(2)", "Paragraph.AlignRight()\n"},
        {"ALIGN(Center!)", "Paragraph.Center()\n"},
        {"OPEN(\"a.doc\")", "Document.Open(\"a.doc\")\n"},
        {"OPEN(\"a.doc\";1)", "Document.OpenReadOnly(\"a.doc\")\n"},
        {"SET(x;5)", "x := 5\n"},
        // A quote after a digit is an inch mark and opens nothing.
        {"FONT(\"Arial\";0.5\")", "Format.Font(\"Arial\"; 0.5\")\n"},
        // "Global" listed first: chosen before the fitting "Text" pattern is tried.
        {"SAVEAS(\"a\";1)", "Document.SaveAs(\"a\"; Text!)\n"},
        // "Global" listed after the fitting "Plain" still wins.
        {"QUIT()", "Application.Close()\nApplication.Quit()\n"},
        {"QUIT(1)", "Application.Close(1)\nApplication.Quit()\n"},
        // Names are matched ignoring case; spaces around the list are skipped.
        {"beep ( )", "Sound.Beep()\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(translate(c.command), c.expected) << c.command;
        EXPECT_EQ(GetTranslationError(), MC_OK) << c.command;
    }
}

TEST_F(SampleTest, ErrorNumbersForCommandsThatDoNotParseOrFit) {
    const Case cases[] = {
        {"NOPE()", "error 2"},                  // no such command
        {"COPY(\"a\";\"b\"", "error 2"},        // no closing ')'
        {"COPY(\"a\";\"b)", "error 2"},         // an unclosed quote swallows the ')'
        {"COPY(\"a\";\"b\";\"c\")", "error 2"}, // more values than parameters
        {"MSGBOX(Colour:red)", "error 2"},      // a name that is not a parameter
        {"ALIGN(3)", "error 2"},                // the list has no fourth item
        {"ALIGN(4)", "error 2"},                // beyond the item count
        {"PASTE(x)", "error 2"},
        {"OPEN(\"a.doc\";0)", "error 3"}, // no pattern takes ReadOnly 0
        {"COPY(\"a\";)", "error 3"},      // Dest empty: no pattern fits
        {"PRINT(;;5)", "error 3"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(translate(c.command), c.expected) << c.command;
    EXPECT_STREQ(TranslateCommand("COPY(\"a\";\"b\")", nullptr), "");
    EXPECT_EQ(GetTranslationError(), MC_ERR_PARSE);
    EXPECT_STREQ(TranslateCommand(nullptr, "COPY"), "");
    EXPECT_EQ(GetTranslationError(), MC_ERR_PARSE);
}

TEST_F(SampleTest, NamedModeOnlyWhenAColonComesBeforeAnyQuote) {
    const Case cases[] = {
        // Quote before the first ':': positional, the whole text is the value.
        {"MSGBOX(\"a:b\")", "Message.Show(\"\"a:b\"\"; \"\")\n"},
        // ':' first: named; names in any order, any case, by their beginning.
        {"MSGBOX(Text:\"a:b\")", "Message.Show(\"\"a:b\"\"; \"\")\n"},
        {"MSGBOX(title:T; te:hello)", "Message.Show(\"hello\"; \"T\")\n"},
        {"MSGBOX(Text : spaced )", "Message.Show(\"spaced\"; \"\")\n"},
        // No ':' at all: positional.
        {"MSGBOX(hi;there)", "Message.Show(\"hi\"; \"there\")\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(translate(c.command), c.expected) << c.command;
}

TEST_F(SampleTest, CommentsBetweenValuesAreSkippedAndInsideValuesKept) {
    const Case cases[] = {
        {"COPY(// the files\n\"a\";\"b\")", "File.Copy(\"a\"; \"b\")\n"},
        {"COPY(\"a\";// second\n \"b\")", "File.Copy(\"a\"; \"b\")\n"},
        // A comment inside a value stays part of it; its ';' ends nothing.
        {"COPY(\"a\" // x;y\n;\"b\")", "File.Copy(\"a\" // x;y\n; \"b\")\n"},
        // Inside quotes "//" is text.
        {"COPY(\"http://host/a\";\"b\")", "File.Copy(\"http://host/a\"; \"b\")\n"},
        {"MSGBOX(Text:hi // greet\n)", "Message.Show(\"hi // greet\"; \"\")\n"},
        {"MSGBOX(// first\nText:hi)", "Message.Show(\"hi\"; \"\")\n"},
        // A comment running to the end of the text leaves the list unclosed.
        {"COPY(\"a\";\"b\" // )", "error 2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(translate(c.command), c.expected) << c.command;
}

// ---- small databases that show one rule each ----------------------------------

std::vector<Row> command_rows(const std::string& name, const std::string& standard, int required,
                              int optional) {
    return {{name, "Templates", "Standard", standard},
            {name, "Required Parameters", "PCount", std::to_string(required)},
            {name, "Optional Parameters", "PCount", std::to_string(optional)}};
}

void add(std::vector<Row>& rows, const std::vector<Row>& more) {
    rows.insert(rows.end(), more.begin(), more.end());
}

TEST(TemplateChoice, SpecificityDecidesAndTheChosenSectionIsExpanded) {
    TempDir dir;
    std::string db = dir.file("choice.db");
    std::vector<Row> rows = command_rows("CMD", "CMD(A:CharExp;B:CharExp)", 2, 0);
    add(rows, {{"CMD", "Templates", "First", "CMD(A:x;B:*)"},
               {"CMD", "Templates", "Second", "CMD(A:*;B:y)"},
               {"CMD", "Templates", "Loose", "CMD(A:*;B:*)"},
               {"CMD", "Templates", "Broken", "CMD(A:x;C:1)"},
               {"CMD", "Templates", "Empty", ""},
               {"CMD", "First", "1", "First(<A>)"},
               {"CMD", "Second", "1", "Second(<B>)"},
               {"CMD", "Loose", "1", "Loose(<A>;<B>)"},
               {"CMD", "Broken", "1", "Broken()"}});
    write_db(db, rows);
    ASSERT_EQ(SetDBName(db.c_str()), 1);
    // Loose (specificity 0) comes after the specificity-1 patterns and is skipped
    // once one of them fits; Broken names no parameter of the command; Empty is
    // no pattern at all.
    const Case cases[] = {
        {"CMD(x;y)", "Second(y)\n"},  // both specific patterns fit: the later wins
        {"CMD(x;z)", "First(x)\n"},   // only First fits
        {"CMD(xx;z)", "First(xx)\n"}, // values fit by their beginning
        {"CMD(q;r)", "Loose(q; r)\n"}, {"CMD(q;)", "error 3"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(translate(c.command), c.expected) << c.command;
}

TEST(TemplateChoice, AnAllStarPatternFitsOnlyCommandsWithExactlyThoseParameters) {
    TempDir dir;
    std::string db = dir.file("star.db");
    std::vector<Row> rows = command_rows("CMD", "CMD(A:CharExp;B:CharExp;C:CharExp)", 1, 2);
    add(rows, {{"CMD", "Templates", "AB", "CMD(A:*;B:*)"}, {"CMD", "AB", "1", "AB(<A>;<B>)"}});
    write_db(db, rows);
    ASSERT_EQ(SetDBName(db.c_str()), 1);
    EXPECT_EQ(translate("CMD(1;2)"), "AB(1; 2)\n");
    EXPECT_EQ(translate("CMD(1;2;3)"), "error 3");
    EXPECT_EQ(translate("CMD(1)"), "error 3");
    EXPECT_EQ(translate("CMD(;2)"), "error 3");
}

TEST(Output, PlaceholdersQuotesSemicolonsAndPlainText) {
    TempDir dir;
    std::string db = dir.file("out.db");
    std::vector<Row> rows = command_rows("CMD", "CMD(A:CharExp;B:CharExp)", 0, 2);
    const char* lines[] = {
        "Call(<A>;<B>)",    // ';' after a value becomes "; "
        "Call(<A>; [B])",   // the text before a placeholder is kept with its value
        "say \"<A>\" now)", // a quote drops the text before it
        "keep;this;",       // ';' without a value keeps the text before it
        "<A> and <Nope>",   // an unknown placeholder gives nothing
        "open(<A",          // an unclosed placeholder ends the line
        "//",               // two characters only: an ordinary line
        "// copied <A>;",   // a comment line is copied unchanged
        "trailing text",    // text after the last special character is dropped
    };
    int n = 1;
    for (const char* l : lines)
        rows.push_back({"CMD", "Global", std::to_string(n++), l});
    rows.push_back({"CMD", "Templates", "Global", "CMD()"});
    write_db(db, rows);
    ASSERT_EQ(SetDBName(db.c_str()), 1);
    EXPECT_EQ(translate("CMD(x;y)"), "Call(x; y)\n"
                                     "Call(x;  y)\n"
                                     "\"x\" now)\n"
                                     "keep;this;\n"
                                     "x\n"
                                     "open(\n"
                                     "\n"
                                     "// copied <A>;\n"
                                     "\n");
    EXPECT_EQ(translate("CMD(;y)"), "Call(;y)\n"
                                    "Call(; y)\n"
                                    "\"\" now)\n"
                                    "keep;this;\n"
                                    "\n"
                                    "open(\n"
                                    "\n"
                                    "// copied <A>;\n"
                                    "\n");
}

TEST(Output, TheFirstMissingOrEmptyLineEndsTheTemplate) {
    TempDir dir;
    std::string db = dir.file("lines.db");
    std::vector<Row> rows = command_rows("CMD", "CMD()", 0, 0);
    add(rows, {{"CMD", "Templates", "Global", ""},
               {"CMD", "Global", "1", "One()"},
               {"CMD", "Global", "2", "Two()"},
               {"CMD", "Global", "3", ""},
               {"CMD", "Global", "4", "Four()"},
               {"OTHER", "Templates", "Standard", "OTHER()"},
               {"OTHER", "Required Parameters", "PCount", "0"},
               {"OTHER", "Optional Parameters", "PCount", "0"},
               {"OTHER", "Templates", "Global", ""},
               {"OTHER", "Global", "1", "One()"},
               {"OTHER", "Global", "3", "Three()"}});
    write_db(db, rows);
    ASSERT_EQ(SetDBName(db.c_str()), 1);
    EXPECT_EQ(translate("CMD()"), "One()\nTwo()\n");
    EXPECT_EQ(translate("OTHER()"), "One()\n");
}

TEST(Enumerations, ItemsArePickedFromTheDefinition) {
    TempDir dir;
    std::string db = dir.file("enum.db");
    std::vector<Row> rows = command_rows("CMD", "CMD(Mode:VSM;Kind:VSM;Plain:NumExp)", 1, 2);
    add(rows, {{"CMD", "Required Parameters", "Mode", "VSM : 2 {  One!Two!  }"},
               {"CMD", "Optional Parameters", "Kind", "VSM:5{A!B!}"}, // fewer items than said
               {"CMD", "Optional Parameters", "Plain", "NumExp"},
               {"CMD", "Templates", "Global", ""},
               {"CMD", "Global", "1", "Out(<Mode>;<Kind>;<Plain>)"}});
    write_db(db, rows);
    ASSERT_EQ(SetDBName(db.c_str()), 1);
    const Case cases[] = {
        {"CMD(0)", "Out(One!; ;)\n"},
        {"CMD(1)", "Out(Two!; ;)\n"},
        {"CMD(01)", "Out(Two!; ;)\n"},
        {"CMD(2)", "error 2"}, // as many as the count, but no such item
        {"CMD(x)", "Out(x; ;)\n"},
        {"CMD(0;1;7)", "Out(One!; B!; 7)\n"}, // NumExp values stay numbers
        {"CMD(0;2)", "error 2"},
        {"CMD(0;9)", "error 2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(translate(c.command), c.expected) << c.command;
}

TEST(BrokenDefinitions, MissingOrBadPartsGiveError2) {
    TempDir dir;
    std::string db = dir.file("broken.db");
    std::vector<Row> rows;
    add(rows, command_rows("NOCOUNT", "NOCOUNT()", 0, 0));
    rows.erase(rows.begin() + 2); // no optional PCount
    add(rows, command_rows("BADCOUNT", "BADCOUNT(A:CharExp)", 0, 0));
    rows.back().value = "one";
    add(rows, command_rows("SHORT", "SHORT(A:CharExp)", 2, 0)); // two said, one listed
    add(rows, command_rows("NODEF", "NODEF(M:VSM)", 1, 0));     // no definition of M
    add(rows, {{"NODEF", "Templates", "Global", ""}, {"NODEF", "Global", "1", "x(<M>)"}});
    write_db(db, rows);
    ASSERT_EQ(SetDBName(db.c_str()), 1);
    EXPECT_EQ(translate("NOCOUNT()"), "error 2");
    EXPECT_EQ(translate("BADCOUNT(1)"), "error 2");
    EXPECT_EQ(translate("SHORT(1;2)"), "error 2");
    // Without a definition the parameter has type 0: a number is kept as it is.
    EXPECT_EQ(translate("NODEF(1)"), "x(1)\n");
    EXPECT_EQ(translate("NOTEMPLATES()"), "error 2");
}

// ---- the error number, unopenable databases, fixed buffers ---------------------

TEST(TranslationError, UnchangedWhenTheDatabaseCannotBeOpened) {
    TempDir dir;
    std::string damaged = dir.file("damaged.db");
    FILE* f = std::fopen(damaged.c_str(), "wb");
    std::fputs("not a store", f);
    std::fclose(f);
    std::string sample = build_sample(dir);
    for (const char* before : {"NOPE()", "OPEN(\"a\";0)", "BEEP()"}) {
        ASSERT_EQ(SetDBName(sample.c_str()), 1);
        translate(before);
        int error = GetTranslationError();
        for (const std::string& bad : {damaged, dir.file("no/such/folder.db")}) {
            ASSERT_EQ(SetDBName(bad.c_str()), 1);
            EXPECT_STREQ(TranslateCommand("BEEP()", "BEEP"), "");
            EXPECT_EQ(GetTranslationError(), error) << before;
            char name[] = "BEEP";
            EXPECT_EQ(CheckConversion(name), -1);
        }
    }
    ASSERT_EQ(SetDBName(sample.c_str()), 1);
    char known[] = "beep", unknown[] = "paste";
    EXPECT_EQ(CheckConversion(known), 1);
    EXPECT_STREQ(known, "BEEP") << "the name is upper-cased in place";
    EXPECT_EQ(CheckConversion(unknown), 0);
}

TEST(FixedBuffers, ValuesLinesAndResultsThatDoNotFitAreRefused) {
    TempDir dir;
    std::string db = dir.file("big.db");
    std::vector<Row> rows = command_rows("CMD", "CMD(A:CharExp)", 0, 1);
    add(rows, {{"CMD", "Templates", "Global", ""}, {"CMD", "Global", "1", "Out(<A>)"}});
    add(rows, command_rows("LONGLINE", "LONGLINE()", 0, 0));
    add(rows, {{"LONGLINE", "Templates", "Global", ""},
               {"LONGLINE", "Global", "1", "x(" + std::string(2100, 'y') + ")"}});
    add(rows, command_rows("MANY", "MANY()", 0, 0));
    rows.push_back({"MANY", "Templates", "Global", ""});
    for (int n = 1; n <= 3; ++n)
        rows.push_back({"MANY", "Global", std::to_string(n), "(" + std::string(700, 'm') + ")"});
    add(rows, command_rows("DOUBLE", "DOUBLE(A:CharExp)", 1, 0));
    add(rows, {{"DOUBLE", "Templates", "Global", ""}, {"DOUBLE", "Global", "1", "(<A><A>)"}});
    add(rows, command_rows("LONGPAT", "LONGPAT(A:CharExp)", 1, 0));
    add(rows, {{"LONGPAT", "Templates", "Long", "LONGPAT(A:" + std::string(2100, '*') + ")"},
               {"LONGPAT", "Long", "1", "long()"}});
    write_db(db, rows);
    ASSERT_EQ(SetDBName(db.c_str()), 1);

    std::string fits(2047, 'v'), tooLong(2048, 'v');
    EXPECT_EQ(translate("CMD(" + fits + ")"), "error 4") << "the output line cannot hold it";
    EXPECT_EQ(translate("CMD(" + tooLong + ")"), "error 2") << "the value buffer cannot";
    EXPECT_EQ(translate("CMD(" + std::string(2040, 'v') + ")"),
              "Out(" + std::string(2040, 'v') + ")\n");
    EXPECT_EQ(translate("LONGLINE()"), "error 4");
    EXPECT_EQ(translate("MANY()"), "error 4") << "three lines of 703 bytes exceed the result";
    EXPECT_EQ(translate("DOUBLE(" + std::string(1100, 'd') + ")"), "error 4");
    EXPECT_EQ(translate("DOUBLE(" + std::string(1000, 'd') + ")"),
              "(" + std::string(2000, 'd') + ")\n");
    EXPECT_EQ(translate("LONGPAT(a)"), "error 3") << "a pattern too long is skipped";
    EXPECT_EQ(translate(std::string(130, 'C') + "()"), "error 2") << "a name too long";
}

} // namespace
