// Compiling definition records: the gallery's schema, each kind of
// definition, and the failures with the tag they report.
#include <gtest/gtest.h>

#include <cstring>

#include "compile_helpers.h"

namespace {

using namespace dicttest;

// Compiles small dictionary texts and checks the resulting tables entry by entry, then the status
// and location reported for texts that must fail. The lookup functions find a field, an index or a
// path in a compiled dictionary. Expected option words are written as sums of flags plus the value
// type, so an unexpected extra bit fails a test just as a missing one does.
uint8_t byte_of(const CompiledDict& d, uint16_t tag) {
    // The table starts at lowTag: with lowTag 1, tag 4 is entry 3. A tag outside the table makes
    // at() throw, also one below lowTag, whose negative offset becomes a huge index.
    return d.fields.at(tag - d.lowTag).byte;
}

const IndexDef* index_of(const CompiledDict& d, uint16_t number,
                         const IndexExtra** extra = nullptr) {
    // The result points into d and is null when no index has the number, in which case extra is
    // left as it was.
    for (size_t i = 0; i < d.indexes.size(); ++i)
        if (d.indexes[i].number == number) {
            if (extra) *extra = &d.indexExtra[i];
            return &d.indexes[i];
        }
    return nullptr;
}

std::vector<uint16_t> path_of(const IndexFieldDef& f) {
    return {f.path, f.path + f.path_length};
}

TEST_F(CompileTest, GallerySchema) {
    CompiledDict d;
    ASSERT_EQ(0, compile(gallery_schema(), &d));
    EXPECT_EQ(1, d.lowTag);
    // The table spans every tag from the lowest to the highest definition, whatever its kind: 100
    // is a container.
    EXPECT_EQ(100, d.highTag);
    // Tags 2 and 3 carry FIELD_INDEXED because the indexes 30 and 32 use them. Those index
    // numbers, area 40 and container 100 lie within the table but are no fields, so they have
    // FIELD_TYPE_NONE.
    const struct {
        uint16_t tag;
        uint8_t byte;
    } fields[] = {
        {1, NODE_CONTEXT},
        {2, +NODE_CONTEXT | FIELD_INDEXED},
        {3, +NODE_TEXT | FIELD_INDEXED},
        {4, NODE_NUMBER},
        {10, NODE_CONTEXT},
        {12, NODE_TEXT},
        {15, NODE_BLOB},
        {16, NODE_BLOB},
        {18, NODE_TMSTAMP},
        {19, NODE_NUMBER},
        {5, FIELD_TYPE_NONE},
        {30, FIELD_TYPE_NONE},
        {32, FIELD_TYPE_NONE},
        {40, FIELD_TYPE_NONE},
        {100, FIELD_TYPE_NONE},
    };
    for (const auto& f : fields)
        EXPECT_EQ(f.byte, byte_of(d, f.tag)) << f.tag;

    // The schema's own container comes together with the reserved ones, in number order. 32003 is
    // missing because it is an index.
    EXPECT_EQ((std::vector<uint16_t>{100, 32000, 32001, 32002, 32004, 32005}), d.containers);
    ASSERT_EQ(2u, d.indexes.size());
    const IndexExtra* extra = nullptr;
    const IndexDef* folder = index_of(d, 30, &extra);
    ASSERT_TRUE(folder);
    EXPECT_EQ(DEFAULT_DATA_CONTAINER, folder->container);
    EXPECT_EQ(INDEX_UNIQUE, folder->flags);
    EXPECT_EQ(INDEX_EXTRA_UNIQUE, extra->flags);
    ASSERT_EQ(2, folder->field_count);
    EXPECT_EQ(std::vector<uint16_t>{2}, path_of(folder->fields[0]));
    EXPECT_EQ(0, folder->fields[0].component);
    // The options join the flags with the value type of the field, here taken from tag 2. Two
    // fields make the index compound, and being unique is repeated on each of them.
    EXPECT_EQ(IXF_COMPOUND | IXF_UNIQUE | NODE_CONTEXT, folder->fields[0].options);
    EXPECT_EQ(std::vector<uint16_t>{3}, path_of(folder->fields[1]));
    EXPECT_EQ(1, folder->fields[1].component);
    EXPECT_EQ(IXF_COMPOUND | IXF_UNIQUE | NODE_TEXT, folder->fields[1].options);
    const IndexDef* only = index_of(d, 32);
    ASSERT_TRUE(only);
    ASSERT_EQ(2, only->field_count);
    // Here the path has two tags, so field 2 is taken below field 1, unlike in index 30, where the
    // path is the field alone.
    EXPECT_EQ((std::vector<uint16_t>{1, 2}), path_of(only->fields[0]));
    EXPECT_EQ((std::vector<uint16_t>{1, 3}), path_of(only->fields[1]));

    ASSERT_EQ(1u, d.areas.size());
    EXPECT_EQ(40, d.areas[0].number);
    EXPECT_EQ(65000u, d.areas[0].threshold);
    EXPECT_EQ(1, d.areas[0].options); // compress
    EXPECT_TRUE(d.areas[0].locations.empty());
    EXPECT_TRUE(d.templates.empty());
}

TEST_F(CompileTest, ExtensionFieldsAreIgnored) {
    CompiledDict with, without;
    // The unknown lines occur below a field, nested below another unknown line, and below an
    // index. None may leave a trace in any table.
    ASSERT_EQ(0, compile("0 @1@ field A\n 1 type number\n 1 TAG_40000 anything\n"
                         "  2 TAG_40001 deeper\n0 @2@ index I\n 1 field 1\n 1 TAG_40000\n",
                         &with));
    ASSERT_EQ(0, compile("0 @1@ field A\n 1 type number\n0 @2@ index I\n 1 field 1\n", &without));
    expect_same(with, without);
}

TEST_F(CompileTest, RecordTemplate) {
    CompiledDict d;
    ASSERT_EQ(0, compile("0 @1@ field A\n 1 type number\n"
                         "0 @2@ field B\n 1 type date\n"
                         "0 @9@ record R\n 1 type context\n 1 check versions\n"
                         "  1 hasa B\n   2 check value\n   2 maxoccurs 3\n"
                         "  1 hasa 1\n   2 minoccurs 1\n",
                         &d));
    EXPECT_EQ(+NODE_CONTEXT | FIELD_TEMPLATE, byte_of(d, 9));
    const RecordTemplate* t = nullptr;
    ASSERT_EQ(1u, d.templates.size());
    t = &d.templates[0];
    EXPECT_EQ(9, t->tag);
    EXPECT_EQ(2, t->count);
    EXPECT_EQ(TEMPLATE_CHECK_VERSION, t->words[1]);
    // The entries of all templates share one table; first is where this template's run begins and
    // count is its length.
    const TemplateEntry& a = d.templateEntries[t->first];
    const TemplateEntry& b = d.templateEntries[t->first + 1];
    EXPECT_EQ(1, a.tag); // sorted by child tag
    // The text lists B before field 1, yet the entry for 1 comes first. First and last are flagged
    // after sorting, and the value types come from the child definitions.
    EXPECT_EQ(+NODE_NUMBER | TPL_FIRST, a.flags);
    EXPECT_EQ(1, a.minOccurs);
    // The value when the text gives no maxoccurs.
    EXPECT_EQ(0xFFFF, a.maxOccurs);
    EXPECT_EQ(2, b.tag);
    EXPECT_EQ(+NODE_DATE | TPL_VALUE_REQUIRED | TPL_LAST, b.flags);
    EXPECT_EQ(3, b.maxOccurs);
}

TEST_F(CompileTest, KeyFormIndex) {
    CompiledDict d;
    ASSERT_EQ(
        0,
        compile("0 @1@ field A\n 1 type text\n"
                "0 @2@ field B\n 1 type number\n"
                "0 @3@ field C\n"
                "0 @50@ container Box\n"
                "0 @60@ area Files\n"
                "0 @7@ index K\n 1 container Box\n 1 language DE\n 1 area 60\n 1 count keys refs\n"
                " 1 key\n  2 field A\n   3 case UPPER\n   3 use each\n"
                "  2 field B\n   3 required\n   3 field C\n"
                "  2 combine ALL\n  2 granularity SENT\n  2 opti\n  2 post\n",
                &d));
    const IndexExtra* extra = nullptr;
    const IndexDef* x = index_of(d, 7, &extra);
    ASSERT_TRUE(x);
    // The container is given by name and resolved to its number.
    EXPECT_EQ(50, x->container);
    EXPECT_EQ(language_from_code("DE"), x->language);
    // That there is counting is noted in the flags of the index; what is counted, keys and refs,
    // is in the extra flags.
    EXPECT_EQ(INDEX_COUNT, x->flags);
    EXPECT_EQ(60, extra->area);
    EXPECT_EQ(INDEX_EXTRA_COUNT_KEYS | INDEX_EXTRA_COUNT_REFS | INDEX_EXTRA_OPTI | (4 << 4),
              extra->flags);
    // Two key fields give three entries, because the nested field C gets one too. It shares
    // component 1 with B, so components are counted by key field and not by entry.
    ASSERT_EQ(3, x->field_count);
    // These bits are common to all three entries, so the lines below show only what differs.
    const uint32_t all = IXF_COMPOUND | IXF_POST | 0x100000;
    // A field is optional unless the text says required, so A has IXF_OPTIONAL and B does not. C
    // lacks it too, though it has no line of its own saying so. The bit 0x8000 is on the last
    // entry of each component: A for component 0, C for component 1.
    EXPECT_EQ(all | IXF_OPTIONAL | IXF_UPPER | IXF_EACH | 0x8000 | NODE_TEXT, x->fields[0].options);
    EXPECT_EQ(0, x->fields[0].component);
    EXPECT_EQ(all | NODE_NUMBER, x->fields[1].options); // required, and a nested field follows
    EXPECT_EQ(1, x->fields[1].component);
    EXPECT_EQ(all | 0x8000 | NODE_TEXT, x->fields[2].options);
    EXPECT_EQ(1, x->fields[2].component);
    EXPECT_EQ(+NODE_TEXT | FIELD_INDEXED, byte_of(d, 1));
    // Field C is defined without a type and comes out as text.
    EXPECT_EQ(+NODE_TEXT | FIELD_INDEXED, byte_of(d, 3));
}

TEST_F(CompileTest, Areas) {
    CompiledDict d;
    ASSERT_EQ(0, compile("0 @1@ area Base\n"
                         " 1 machine PC\n  2 drive C:\n   3 dir \\clips\n  2 drive\n   3 dir x\n"
                         "  2 order C:; D:\n"
                         "0 @2@ area Child\n 1 base Base\n  2 subdir one\n  2 subdir two\n"
                         " 1 subnames\n  2 prefix PIC\n  2 suffix 5000\n"
                         " 1 blob\n  2 options compress encrypt raw check\n",
                         &d));
    ASSERT_EQ(2u, d.areas.size());
    const AreaDef& base = d.areas[0];
    // The text sets no threshold, so this is the default.
    EXPECT_EQ(1024u, base.threshold);
    // One machine "PC" with three entries: C: and its directory, the current
    // drive and its directory, and the order.
    const std::vector<uint8_t> machine = {
        1, 2,   'P',  'C',  3, 2,   'C', ':',  0x79, 0x7D, 6,   '\\', 'c', 'l', 'i', 'p', 's',
        1, '.', 0x79, 0x7D, 1, 'x', 0,   0x77, 0x7D, 6,    'C', ':',  ';', ' ', 'D', ':'};
    EXPECT_EQ(machine, base.locations);
    const AreaDef& child = d.areas[1];
    // The base is named in the text and stored as the number of that area.
    EXPECT_EQ(1, child.base);
    // The text asks for 5000; the stored count is 4096.
    EXPECT_EQ(4096, child.subdirCount);
    // Four bytes are compared, so the zero after the three letters is checked too.
    EXPECT_EQ(0, std::memcmp(child.prefix, "PIC", 4));
    EXPECT_EQ(8 | 4, child.options); // raw clears compress and scramble
    EXPECT_EQ((std::vector<uint8_t>{2, 3, 'o', 'n', 'e', 3, 't', 'w', 'o'}), child.locations);
}

// Definitions that fail, with the status, the definition and the tag reported.
TEST_F(CompileTest, Failures) {
    // The tag tells which kind of line failed, the definition which record it is in. A bad
    // reference covers a definition that doesn't exist, as in field 3, and one of the wrong kind,
    // as in container 1 where 1 is a field. A bad number covers a reserved one, 32000, and a
    // missing one, which is reported as definition 0.
    const struct {
        const char* text;
        ErrorCode code;
        uint32_t definition;
        uint16_t tag;
    } cases[] = {
        {"0 @1@ field A\n0 @7@ index I\n 1 key\n  2 field A\n  2 granularity WORD\n",
         ERR_BAD_ARGUMENT, 7, 32143},
        {"0 @1@ field A\n 1 language EN\n", ERR_BAD_ARGUMENT, 1, 32105},
        {"0 @1@ field A\n 1 type fancy\n", ERR_BAD_ARGUMENT, 1, 32102},
        {"0 @1@ field A\n0 @7@ index I\n 1 type each cont\n 1 field 1\n", ERR_BAD_ARGUMENT, 7,
         32102},
        {"0 @1@ field A\n0 @7@ index I\n 1 field 1\n  2 type text comp\n", ERR_BAD_ARGUMENT, 7,
         32102},
        {"0 @1@ area A\n 1 base\n 1 machine PC\n", ERR_BAD_ARGUMENT, 1, 32118},
        {"0 @1@ area A\n 1 blob\n  2 threshold 70000\n", ERR_BAD_ARGUMENT, 1, 32127},
        {"0 @1@ area A\n 1 blob\n  2 options zip\n", ERR_BAD_ARGUMENT, 1, 32106},
        {"0 @1@ container C\n 1 type text\n", ERR_BAD_ARGUMENT, 1, 32102},
        {"0 @1@ dict D\n", ERR_BAD_ARGUMENT, 1, 32154},
        {"0 @7@ index I\n 1 field 3\n", ERR_BAD_REFERENCE, 7, 32100},
        {"0 @1@ field A\n0 @7@ index I\n 1 field 1 Missing\n", ERR_BAD_REFERENCE, 7, 32100},
        {"0 @1@ field A\n0 @7@ index I\n 1 container 1\n 1 field 1\n", ERR_BAD_REFERENCE, 7, 32104},
        {"0 @1@ field A\n0 @7@ index I\n 1 area 1\n 1 key\n  2 field 1\n", ERR_BAD_REFERENCE, 7,
         32117},
        {"0 @2@ container C\n0 @9@ record R\n 1 hasa 2\n", ERR_BAD_REFERENCE, 9, 32116},
        {"0 @1@ area A\n 1 base 5\n", ERR_BAD_REFERENCE, 1, 32136},
        {"0 @32000@ field A\n", ERR_BAD_DEFINITION_NUMBER, 32000, 32100},
        {"0 field A\n", ERR_BAD_DEFINITION_NUMBER, 0, 32100},
    };
    for (const auto& c : cases) {
        CompiledDict d;
        // The texts themselves must be readable, since the helper records a test failure
        // otherwise. The error compared here therefore comes from compiling.
        EXPECT_EQ(c.code, compile(c.text, &d)) << c.text;
        EXPECT_EQ(c.definition, failure_.definition) << c.text;
        EXPECT_EQ(c.tag, failure_.tag) << c.text;
    }
}

TEST_F(CompileTest, Version113KnowsNoTemplatesOrAreas) {
    CompiledDict d;
    // The same definitions compile under version 200, so it is the version that refuses them and
    // not their content.
    EXPECT_EQ(ERR_DICT_VERSION, compile("0 @9@ record R\n", &d, 113));
    EXPECT_EQ(ERR_DICT_VERSION, compile("0 @9@ area A\n", &d, 113));
    ASSERT_EQ(0, compile("0 @1@ field A\n0 @2@ container C\n", &d, 113));
    // Version 113 adds two reserved containers instead of five, the same two that a new database
    // of that version has files for.
    EXPECT_EQ((std::vector<uint16_t>{2, 32000, 32001}), d.containers);
}

} // namespace
