// Words to tags: the keyword table by its first four letters, TAG_<n>, and
// the names of definitions read so far.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/dict.h"

namespace {

// Each row pairs a word with the status and tag that tag_from_word must give, and the tests run
// the rows through it in a loop. The first table passes no defined names, so only keywords and
// TAG_<n> can match. The second fills a DictNameTable first and shows when a defined name wins and
// when the lookup falls through to the keywords. The tag is compared only on success; the 0 in
// failing rows is a filler.
struct WordCase {
    const char* word;
    ErrorCode status;
    uint16_t tag;
};

TEST(TagFromWord, KeywordTable) {
    // Keywords ignore case and anything after the fourth letter: "fiel" and "fieldname" both give
    // 32100, while "fie" is too short to match. TAG_ takes whole decimal numbers from 1 to 65535,
    // the range of a 16-bit tag without 0.
    const WordCase cases[] = {
        {"FIELD", 0, 32100},
        {"fieldname", 0, 32100},
        {"fiel", 0, 32100},
        {"fields", 0, 32100},
        {"fie", ERR_DICT_VERSION, 0},
        {"f", ERR_DICT_VERSION, 0},
        {"TAG_500", 0, 500},
        {"tag_65535", 0, 65535},
        {"TAG_65536", ERR_DICT_VERSION, 0},
        {"TAG_", ERR_DICT_VERSION, 0},
        {"TAG_0", ERR_DICT_VERSION, 0},
        {"TAG_5x", ERR_DICT_VERSION, 0},
        {"domain", 0, 32104},
        {"container", 0, 32104},
        {"Index", 0, 32101},
        {"type", 0, 32102},
        {"record", 0, 32103},
        {"area", 0, 32117},
        // Entries shorter than four letters match only the word itself.
        {"key", 0, 32108},
        {"keys", ERR_DICT_VERSION, 0},
        {"na", 0, 32110},
        {"NA", 0, 32110},
        {"nam", ERR_DICT_VERSION, 0},
        {"name", 0, 32133},
        {"isa", 0, 32112},
        {"dir", 0, 32121},
        {"directory", ERR_DICT_VERSION, 0},
        {"driver", 0, 32120},
        {"use", 0, 32148},
        {"used", ERR_DICT_VERSION, 0},
        {"job", 0, 32169},
        {"drn", 0, 32171},
        {"dseq", 0, 32172},
        {"reci", 0, 32170},
        {"threshold", 0, 32127},
        {"blob", 0, 32126},
        {"options", 0, 32106},
        {"unique", 0, 32107},
        {"obsolete", 0, 32153},
        {"dictionary", 0, 32154},
        {"sdic", 0, 32161},
        {"password", 0, 32166},
        {"", ERR_DICT_VERSION, 0},
        {"compound", ERR_DICT_VERSION, 0},
    };
    for (const auto& c : cases) {
        uint16_t tag = 0;
        EXPECT_EQ(c.status, tag_from_word(nullptr, c.word, &tag)) << c.word;
        if (c.status == 0) {
            EXPECT_EQ(c.tag, tag) << c.word;
        }
    }
}

TEST(TagFromWord, DefinedNamesComeFirstAndMatchExactly) {
    DictNameTable names;
    dict_names_init(&names);
    // The arguments after the name are its length and its definition number.
    ASSERT_EQ(0u, dict_names_add(&names, "Name", 4, 3));
    ASSERT_EQ(0u, dict_names_add(&names, "type", 4, 7));
    ASSERT_EQ(0u, dict_names_add(&names, "Size", 4, 13));
    ASSERT_EQ(0u, dict_names_add(&names, "Size", 4, 14)); // redefined: the latest counts
    // Names that no word can spell are not kept.
    ASSERT_EQ(0u, dict_names_add(&names, "Big", 3, 70000));
    // Defined names compare in full and with case. "name" therefore misses "Name" and gives the
    // keyword's 32133, and "Names" gets there through its first four letters. "Big" was accepted
    // above without an error, but 70000 does not fit a tag and no keyword matches, so the word is
    // unknown.
    const WordCase cases[] = {
        {"Name", 0, 3},     {"name", 0, 32133}, {"Names", 0, 32133},          {"type", 0, 7},
        {"TYPE", 0, 32102}, {"Size", 0, 14},    {"Big", ERR_DICT_VERSION, 0},
    };
    for (const auto& c : cases) {
        uint16_t tag = 0;
        EXPECT_EQ(c.status, tag_from_word(&names, c.word, &tag)) << c.word;
        if (c.status == 0) {
            EXPECT_EQ(c.tag, tag) << c.word;
        }
    }
    dict_names_free(&names);
    uint16_t tag = 0;
    // A freed table still works as an empty one: "Name" no longer gives 3 but falls through to the
    // keyword.
    EXPECT_EQ(0u, tag_from_word(&names, "Name", &tag));
    EXPECT_EQ(32133, tag);
}

TEST(TagFromWord, NullArguments) {
    uint16_t tag;
    // The word and the result pointer are required, whereas the name table may be null, as in the
    // keyword test.
    EXPECT_EQ(ERR_BAD_ARGUMENT, tag_from_word(nullptr, nullptr, &tag));
    EXPECT_EQ(ERR_BAD_ARGUMENT, tag_from_word(nullptr, "field", nullptr));
}

} // namespace
