// Dictionary text: lines, levels, identifiers, keywords, values, and where a
// definition ends.
#include <gtest/gtest.h>

#include <cstring>

#include "helpers.h"

namespace {

using namespace dicttest;

using TextRead = PoolTest;

TEST_F(TextRead, NothingButBlanksAndCommentsIsTheEnd) {
    // A Ctrl-Z or a zero byte ends the text, so the definitions behind them are not found. The
    // literal is split after \x1a because the following 0 would otherwise become part of the
    // escape, and the last text is given a length because a plain literal would stop at its zero
    // byte.
    const std::string texts[] = {
        "",
        "   \t\r\n\r\n",
        "# a comment\n   # another one\r\n\n",
        "# comment then Ctrl-Z\r\n\x1a"
        "0 field Lost\r\n",
        std::string("\n\n\0", 3) + "0 field AfterZero",
    };
    for (const std::string& s : texts) {
        ErrorCode last;
        EXPECT_TRUE(read_all(s, &last).empty()) << s;
        EXPECT_EQ(ERR_END_OF_INPUT, last) << s;
    }
}

TEST_F(TextRead, RootWithIdentifierNameAndChild) {
    ErrorCode last;
    auto defs = read_all("0 @5@ field Name\n  1 type text\n", &last);
    EXPECT_EQ(ERR_END_OF_INPUT, last);
    ASSERT_EQ(1u, defs.size());
    // The number between the @ signs goes to the node's number and not into its text. 32100 is the
    // tag of the word field, 32102 that of type.
    EXPECT_EQ((std::vector<Field>{text(0, 32100, "Name", 5), text(1, 32102, "text")}), defs[0]);
}

struct SyntaxCase {
    const char* text;
    ErrorCode status;
};

TEST_F(TextRead, SyntaxErrors) {
    // Levels run from 0 to 31, and a line may be at most one level deeper than the line before it:
    // 0 to 2 and 1 to 3 are jumps. A number that does not fit 32 bits is treated differently by
    // place: as a reference, @4294967296@ is an error, while as an identifier it counts as absent.
    const SyntaxCase cases[] = {
        {"0 field A\n  2 type text\n", DICT_SYNTAX_LEVEL_JUMP},
        {"0 field A\n 1 TAG_5\n   3 type text\n", DICT_SYNTAX_LEVEL_JUMP},
        {"32 field A\n", DICT_SYNTAX_LEVEL},
        {"0 field A\n 32 type text\n", DICT_SYNTAX_LEVEL},
        {"99999999999999999999 field A\n", DICT_SYNTAX_LEVEL},
        {"31 field A\n", 0},
        {"field A\n", DICT_SYNTAX_LINE},
        {"+0 field A\n", DICT_SYNTAX_LINE},
        {"0field A\n", DICT_SYNTAX_LINE},
        {"0\n", DICT_SYNTAX_LINE},
        {"0", DICT_SYNTAX_LINE},
        {"0 field A\n1type\n", DICT_SYNTAX_LINE},
        {"0 @5@field A\n", DICT_SYNTAX_IDENTIFIER},
        {"0 @5 field A\n", DICT_SYNTAX_IDENTIFIER},
        {"0 @5@\n", DICT_SYNTAX_IDENTIFIER},
        {"0 @x@ field A\n", 0}, // a malformed identifier counts as absent
        {"0 fie A\n", ERR_DICT_VERSION},
        {"0 5field A\n", ERR_DICT_VERSION},
        {"0 fi-eld A\n", ERR_DICT_VERSION},
        {"0 \n", ERR_DICT_VERSION},
        {"0 @1@ \n", ERR_DICT_VERSION},
        {"0 field @x@\n", DICT_SYNTAX_REFERENCE},
        {"0 field @@\n", DICT_SYNTAX_REFERENCE},
        {"0 field @3@ x\n", DICT_SYNTAX_REFERENCE},
        {"0 field @3\n", DICT_SYNTAX_REFERENCE},
        {"0 field @4294967296@\n", DICT_SYNTAX_REFERENCE},
        {"0 field @4294967295@ \t\n", 0},
    };
    for (const auto& c : cases) {
        // The length leaves out the terminating zero, so a text without a line end, such as "0",
        // stops right at its last character.
        DictTextSource src{nullptr, c.text, uint32_t(std::strlen(c.text))};
        // Any non-null address will do; it is not followed, and it shows that a failing read sets
        // root to null.
        Node* root = reinterpret_cast<Node*>(&src);
        EXPECT_EQ(c.status, dict_text_read(&pool_, &src, &root, nullptr)) << c.text;
        if (c.status) {
            EXPECT_EQ(nullptr, root) << c.text;
            // A failed read leaves the source where the definition began.
            EXPECT_EQ(c.text, src.text) << c.text;
        }
    }
}

TEST_F(TextRead, IdentifierValues) {
    const struct {
        const char* text;
        uint32_t number;
    } cases[] = {
        {"0 @7@ field A", 7},          {"0 @4294967295@ field A", 4294967295u},
        {"0 @4294967296@ field A", 0}, // overflows: absent
        {"0 @1 2@ field A", 0},        // holds a non-digit: absent
        {"0 @@ field A", 0},           {"0\t@12@\tfield A", 12},
    };
    for (const auto& c : cases) {
        ErrorCode last;
        auto defs = read_all(c.text, &last);
        ASSERT_EQ(1u, defs.size()) << c.text;
        EXPECT_EQ(c.number, defs[0][0].number) << c.text;
        EXPECT_EQ("A", defs[0][0].text) << c.text;
    }
}

TEST_F(TextRead, TextValues) {
    const struct {
        const char* text;
        const char* value;
    } cases[] = {
        {"0 field \"abc  \"\n", "abc"},
        {"0 field abc  \t \n", "abc"},
        {"0 field a  b\tc\n", "a  b\tc"},
        {"0 field \"  padded\"\n", "  padded"},
        {"0 field 12\"\n", "12"},
        {"0 field say \"hi\"\n", "say \"hi"},
        {"0 field # not a comment\n", "# not a comment"},
        {"0 field Hello\n + World\n", "Hello World"},
        {"0 field Hello\r\n\t+World\r\n+\"  again  \"\r\n", "HelloWorld  again"},
        {"0 field\n+continued\n", "continued"},
        {"0 field \"a\"\"\n+  \n", "a\""}, // a blank piece takes nothing from the one before
        {"0 field a\n+b  \"\n+\"c\"\n", "abc"},
        {"0 field \"\"\n", ""},
        {"0 field caf\xe9\n", "caf\xe9"},
        {"0 field stops\x1a here\n", "stops"},
    };
    for (const auto& c : cases) {
        ErrorCode last;
        auto defs = read_all(c.text, &last);
        ASSERT_EQ(1u, defs.size()) << c.text;
        EXPECT_EQ(ERR_END_OF_INPUT, last) << c.text;
        ASSERT_EQ(1u, defs[0].size()) << c.text;
        // An empty value in quotes still makes a text node, unlike a keyword with no value at all.
        EXPECT_EQ(NODE_TEXT, defs[0][0].type) << c.text;
        EXPECT_EQ(c.value, defs[0][0].text) << c.text;
    }
}

TEST_F(TextRead, ValuesAreStoredInTheEngineEncoding) {
    std::string t = "0 field a\tb\xe9\x01\n";
    DictTextSource src{nullptr, t.data(), uint32_t(t.size())};
    Node* root;
    ASSERT_EQ(0u, dict_text_read(&pool_, &src, &root, nullptr));
    // The five bytes of the value become seven: the tab is stored as 0xCC, 0xE9 is doubled, and
    // 0x01 gets 0xF2 in front.
    const uint8_t expected[] = {'a', 0xCC, 'b', 0xE9, 0xE9, 0xF2, 0x01};
    // The node's length counts stored bytes, not characters of the source.
    ASSERT_EQ(sizeof expected, root->length);
    EXPECT_EQ(0, std::memcmp(expected, node_value_ptr(root), sizeof expected));
}

TEST_F(TextRead, ReferenceMakesAContextValue) {
    ErrorCode last;
    auto defs = read_all("0 @30@ index Ix\n  1 field @3@\n  1 field 3\n  1 unique\n", &last);
    ASSERT_EQ(1u, defs.size());
    // Only the @ signs make the difference: @3@ becomes a context value with number 3, a plain 3
    // stays text, and unique without a value gives a bare node.
    EXPECT_EQ((std::vector<Field>{text(0, 32101, "Ix", 30), context(1, 32100, 3),
                                  text(1, 32100, "3"), bare(1, 32107)}),
              defs[0]);
}

TEST_F(TextRead, DefinitionsEndAtTheBaseLevel) {
    // The first line fixes the base level; a line not deeper than it begins
    // the next definition, whatever its own level.
    const char* t = "  2 @1@ field A\n    3 type text\n      4 TAG_9 deep\n    3 TAG_10\n"
                    "1 @2@ field B\n # between\n 2 type number\n"
                    "0 @3@ container C";
    ErrorCode last;
    auto defs = read_all(t, &last);
    EXPECT_EQ(ERR_END_OF_INPUT, last);
    ASSERT_EQ(3u, defs.size());
    // Node levels are relative to the base level. With base 2, the lines at 3, 4 and 3 become 1, 2
    // and 1. The line at level 1 is not deeper than 2, so it begins B and sets the base to 1,
    // which puts its type line at level 1 again.
    EXPECT_EQ((std::vector<Field>{text(0, 32100, "A", 1), text(1, 32102, "text"),
                                  text(2, 9, "deep"), bare(1, 10)}),
              defs[0]);
    EXPECT_EQ((std::vector<Field>{text(0, 32100, "B", 2), text(1, 32102, "number")}), defs[1]);
    EXPECT_EQ((std::vector<Field>{text(0, 32104, "C", 3)}), defs[2]);
}

TEST_F(TextRead, SourceAdvancesOnlyPastGoodDefinitions) {
    // The second definition jumps from level 0 to 3, between two good ones, so a reader that
    // skipped it would go on to C instead of failing again.
    std::string t = "0 @1@ field A\n  1 type text\n0 @2@ field B\n  3 type text\n0 @3@ field C\n";
    DictTextSource src{nullptr, t.data(), uint32_t(t.size())};
    Node* root;
    ASSERT_EQ(0u, dict_text_read(&pool_, &src, &root, nullptr));
    EXPECT_EQ(t.find("0 @2@"), size_t(src.text - t.data()));
    // Pointer and length move together, so their sum still marks the end of t.
    EXPECT_EQ(t.size() - t.find("0 @2@"), src.length);
    const char* before = src.text;
    // Taken after the first definition was read, so the nodes of that one are below the mark and
    // only the failing read can change it.
    void* mark = pool_mark(&pool_);
    EXPECT_EQ(DICT_SYNTAX_LEVEL_JUMP, dict_text_read(&pool_, &src, &root, nullptr));
    EXPECT_EQ(before, src.text);
    // Nothing of the failed definition stays in the pool.
    EXPECT_EQ(mark, pool_mark(&pool_));
    // The same failure again: the reader does not skip the bad definition.
    EXPECT_EQ(DICT_SYNTAX_LEVEL_JUMP, dict_text_read(&pool_, &src, &root, nullptr));
}

TEST_F(TextRead, NamesOfDefinitionsServeAsKeywords) {
    DictNameTable names;
    dict_names_init(&names);
    const char* t = "0 @3@ field Name\n  1 type text\n"
                    "0 @10@ field MediaRec\n  1 type context\n"
                    "0 @50@ record Item\n  1 hasa Name\n"
                    "0 MediaRec\n  1 Name Sunset\n  1 name not the field\n";
    ErrorCode last;
    // The table starts empty and fills as the definitions are read, so a name has to be defined
    // before a line can use it as a keyword.
    auto defs = read_all(t, &last, &names);
    EXPECT_EQ(ERR_END_OF_INPUT, last);
    ASSERT_EQ(4u, defs.size());
    // Case decides between a defined name and a built-in keyword: Name is field 3, while name is
    // the keyword 32133.
    EXPECT_EQ(
        (std::vector<Field>{bare(0, 10), text(1, 3, "Sunset"), text(1, 32133, "not the field")}),
        defs[3]);
    // Without the table the record's first line is an unknown word.
    EXPECT_EQ(3u, read_all(t, &last).size());
    EXPECT_EQ(ERR_DICT_VERSION, last);
    dict_names_free(&names);
}

TEST_F(TextRead, LongValuesUpToWhatANodeHolds) {
    std::string big(60000, 'x');
    ErrorCode last;
    // The value comes in two pieces of 30000, so the 60000 bytes have to fit after joining as
    // well.
    auto defs =
        read_all("0 field " + big.substr(0, 30000) + "\n+" + big.substr(30000) + "\n", &last);
    ASSERT_EQ(1u, defs.size());
    EXPECT_EQ(ERR_END_OF_INPUT, last);
    DictTextSource src{};
    std::string huge = "0 field " + std::string(70000, 'y');
    src.text = huge.data();
    src.length = uint32_t(huge.size());
    Node* root;
    // 70000 bytes are more than one node takes, and the failure is reported as a memory error of
    // the pool, not as a syntax error.
    EXPECT_EQ(ERR_POOL_MEMORY, dict_text_read(&pool_, &src, &root, nullptr));
}

TEST_F(TextRead, BadArguments) {
    DictTextSource src{nullptr, "0 field A", 9};
    Node* root;
    // Pool, source and result pointer are each required; the name table may be null, as in most
    // reads here.
    EXPECT_EQ(ERR_BAD_ARGUMENT, dict_text_read(nullptr, &src, &root, nullptr));
    EXPECT_EQ(ERR_BAD_ARGUMENT, dict_text_read(&pool_, nullptr, &root, nullptr));
    EXPECT_EQ(ERR_BAD_ARGUMENT, dict_text_read(&pool_, &src, nullptr, nullptr));
    // With neither a file nor a text, the length of 5 is not acted on, and the source counts as
    // empty.
    DictTextSource none{nullptr, nullptr, 5};
    EXPECT_EQ(ERR_END_OF_INPUT, dict_text_read(&pool_, &none, &root, nullptr));
}

} // namespace
