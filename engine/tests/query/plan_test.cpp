// Planning without a database: ranges from the and-chain, the index chosen
// by score, key ranges and their ends, record-number ranges, read modes and
// the failures that planning reports.
#include "data/values.h"
#include "index/keys_internal.h"
#include "query_fixture.h"

using namespace querytest;

namespace {

constexpr uint16_t kContainer = 32001;

// Folder-like records: 2 parent (context), 3 name (text), 4 attributes
// (number), 5 a date.
class QueryPlanTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dict_.reset(make_dict(
            {{1, NODE_CONTEXT},
             {2, NODE_CONTEXT},
             {3, NODE_TEXT},
             {4, NODE_NUMBER},
             {5, NODE_DATE},
             {6, NODE_REAL}},
            {
                // (parent, name) keyed as text, as the gallery's folder index.
                {30, kContainer, {{{2}, IXF_COMPOUND}, {{3}, IXF_COMPOUND}}},
                {31, kContainer, {{{4}, NODE_NUMBER}}},
                // Parent and name below a root of type 1.
                {32, kContainer, {{{1, 2}, IXF_COMPOUND | NODE_CONTEXT}, {{1, 3}, IXF_COMPOUND}}},
                {33, kContainer, {{{2}, NODE_CONTEXT}}},
                {34,
                 kContainer,
                 {{{4}, IXF_COMPOUND | NODE_NUMBER}, {{5}, IXF_COMPOUND | NODE_DATE}}},
                {35, kContainer, {{{3}, IXF_CONTEXT}}},
                {36, 100, {{{4}, NODE_NUMBER}}},
                {37, kContainer, {{{3}, IXF_EACH}}},
                {38, kContainer, {{{3}, NODE_TEXT}}},
            },
            {kContainer, 100}));
    }

    ErrorCode plan(const std::vector<Tok>& toks, QueryPlan* out, uint16_t index = 0,
                   uint8_t mode = CURSOR_READ_RECORDS) {
        Cur c;
        EXPECT_EQ(0u, add(c, toks));
        if (index) {
            EXPECT_EQ(0u, cursor_config(c, index, mode));
        }
        c->mode = mode;
        PlanDict d{dict_.get(), nullptr};
        return query_plan_dicts(c, &d, 1, out);
    }

    std::vector<uint8_t> number_key(int32_t v) {
        uint8_t bcd[8];
        size_t n = bcd_from_integer(uint32_t(v < 0 ? -v : v), v < 0, bcd);
        uint8_t key[KEY_BUFFER_SIZE];
        uint16_t len = KEY_MAX_LENGTH, post = 0;
        EXPECT_EQ(0u, key_build(key, &len, bcd, uint16_t(n), NODE_NUMBER, &post, 0));
        return std::vector<uint8_t>(key, key + len);
    }

    std::unique_ptr<CompiledDict> dict_;
};

TEST_F(QueryPlanTest, TheBestScoringIndexIsChosen) {
    const struct {
        const char* what;
        std::vector<Tok> toks;
        uint16_t index; // 0: record-number scan
        uint16_t matched;
    } cases[] = {
        {"exact parent and name: both components of the folder index",
         {fld(2), op(21), u(5), op(17), fld(3), op(21), multi("abc")},
         30,
         2},
        {"an exact number", {fld(4), op(21), u(1)}, 31, 1},
        {"an exact number beats a one-sided parent",
         {fld(2), op(28), u(7), op(17), fld(4), op(21), u(1)},
         31,
         1},
        {"a two-sided range beats a one-sided one",
         {fld(2), op(28), u(7), op(17), fld(4), op(29), u(1), op(17), fld(4), op(27), u(9)},
         31,
         1},
        {"equal first scores: more components win",
         {fld(4), op(28), u(3), op(17), fld(5), op(21), date(1997, 3, 5)},
         34,
         2},
        {"a lone field uses the field-presence index", {fld(3)}, 35, 1},
        {"or gives no range", {fld(4), op(21), u(1), op(18), fld(2), op(21), u(5)}, 0, 0},
        {"not equal gives no range", {fld(4), op(25), u(1)}, 0, 0},
        {"a range under not gives none", {op(20), op(39), fld(4), op(21), u(1), op(40)}, 0, 0},
        {"a name uses the text index, not the each-word one",
         {fld(3), op(21), multi("abc")},
         38,
         1},
        {"no expression", {}, 0, 0},
        {"the record number", {fld(QUERY_RECORD_NUMBER), op(29), u(3)}, 0, 0},
    };
    for (const auto& k : cases) {
        QueryPlan p;
        ASSERT_EQ(0u, plan(k.toks, &p)) << k.what;
        if (k.index == 0) {
            EXPECT_EQ(SCAN_RECORDS, p.scan) << k.what;
            continue;
        }
        EXPECT_EQ(SCAN_INDEX, p.scan) << k.what;
        EXPECT_EQ(k.index, p.index) << k.what;
        EXPECT_EQ(k.matched, p.matched) << k.what;
    }
}

TEST_F(QueryPlanTest, ScoresWeighComponentPositionAndQuality) {
    QueryPlan p;
    ASSERT_EQ(0u, plan({fld(4), op(28), u(3), op(17), fld(5), op(21), date(1997, 3, 5)}, &p));
    EXPECT_EQ(34, p.index);
    EXPECT_EQ(1u * RQ_ONE_SIDED + 2u * RQ_EXACT, p.score);
    ASSERT_EQ(2u, p.ranges.size());
    EXPECT_EQ(RQ_ONE_SIDED, p.ranges[0].quality());
    EXPECT_EQ(RQ_EXACT, p.ranges[1].quality());
}

TEST_F(QueryPlanTest, ExactNumberRangesNeedNoEvaluation) {
    QueryPlan p;
    ASSERT_EQ(0u, plan({fld(4), op(29), u(10), op(17), fld(4), op(26), u(20)}, &p));
    EXPECT_EQ(31, p.index);
    EXPECT_EQ(number_key(10), p.from);
    EXPECT_FALSE(p.fromExclusive);
    EXPECT_TRUE(p.hasUntil);
    EXPECT_EQ(number_key(20), p.until);
    EXPECT_TRUE(p.untilExclusive);
    EXPECT_FALSE(p.evaluate);
    // The tighter of two bounds on one side is kept; a value written on the
    // left mirrors the operator.
    ASSERT_EQ(0u, plan({u(5), op(26), fld(4), op(17), fld(4), op(29), u(3)}, &p));
    EXPECT_EQ(number_key(5), p.from);
    EXPECT_TRUE(p.fromExclusive);
    EXPECT_FALSE(p.hasUntil);
    // A second condition outside the index is checked on every record.
    ASSERT_EQ(0u, plan({fld(4), op(21), u(1), op(17), fld(3), op(21), multi("x")}, &p));
    EXPECT_EQ(31, p.index);
    EXPECT_TRUE(p.evaluate);
}

TEST_F(QueryPlanTest, CompoundKeysStopAfterTheFirstRangeComponent) {
    QueryPlan p;
    uint8_t stored[4] = {0x07, 0xCD, 3, 5};
    uint8_t dkey[16];
    uint16_t dlen = sizeof dkey, post = 0;
    ASSERT_EQ(0u, key_build(dkey, &dlen, stored, 4, NODE_DATE, &post, 0));
    ASSERT_EQ(0u, plan({fld(4), op(21), u(7), op(17), fld(5), op(21), date(1997, 3, 5)}, &p));
    std::vector<uint8_t> both = number_key(7);
    both.push_back(KEY_SEPARATOR);
    both.insert(both.end(), dkey, dkey + dlen);
    EXPECT_EQ(both, p.from);
    EXPECT_EQ(both, p.until);
    EXPECT_FALSE(p.evaluate);
    // A range on the first component: the date no longer narrows the keys.
    ASSERT_EQ(0u, plan({fld(4), op(28), u(7), op(17), fld(5), op(21), date(1997, 3, 5)}, &p));
    EXPECT_EQ(number_key(7), p.from);
    EXPECT_TRUE(p.fromExclusive);
    EXPECT_FALSE(p.hasUntil);
    EXPECT_TRUE(p.evaluate);
}

TEST_F(QueryPlanTest, TheRangeEndComparesOverTheShorterLengthThenByLength) {
    QueryPlan p;
    p.hasUntil = true;
    p.until = {'a', 'b'};
    p.from = {'a', 'b'};
    auto past = [&](const std::string& k) {
        return query_key_past_until(reinterpret_cast<const uint8_t*>(k.data()), k.size(), p);
    };
    auto before = [&](const std::string& k) {
        return query_key_before_from(reinterpret_cast<const uint8_t*>(k.data()), k.size(), p);
    };
    // Inclusive: the bound's own component value, continued by later
    // components, is inside; a longer value of the component is past.
    EXPECT_FALSE(past("aa"));
    EXPECT_FALSE(past("a"));
    EXPECT_FALSE(past("ab"));
    EXPECT_FALSE(past(std::string("ab\x02zz", 5)));
    EXPECT_FALSE(past(std::string("ab\x01\x05\x01", 5)));
    EXPECT_TRUE(past("abc"));
    EXPECT_TRUE(past("b"));
    p.untilExclusive = true;
    EXPECT_TRUE(past("ab"));
    EXPECT_TRUE(past(std::string("ab\x02zz", 5)));
    EXPECT_FALSE(past("aa"));
    EXPECT_FALSE(past("a"));
    // A bound that only begins its keys.
    p.untilExclusive = false;
    p.untilPrefix = true;
    EXPECT_FALSE(past("abc"));
    EXPECT_TRUE(past("ac"));
    // One that is a name's letters: its spellings go on with a section
    // marker (below 8), longer names with a letter.
    p.untilLetters = true;
    EXPECT_TRUE(past("abc"));
    EXPECT_FALSE(past(std::string("ab\x05\xe0", 4)));
    EXPECT_FALSE(past(std::string("ab\x07\x40\x06", 5)));
    EXPECT_FALSE(past(std::string("ab\x02zz", 5)));
    EXPECT_TRUE(past("ac"));
    p.untilLetters = false;
    // The start of the range.
    EXPECT_TRUE(before("aa"));
    EXPECT_TRUE(before("a"));
    EXPECT_FALSE(before("ab"));
    EXPECT_FALSE(before(std::string("ab\x02x", 4)));
    p.fromExclusive = true;
    EXPECT_TRUE(before("ab"));
    EXPECT_TRUE(before(std::string("ab\x02x", 4)));
    EXPECT_FALSE(before("abc"));
}

TEST_F(QueryPlanTest, TextKeysIgnoringCaseCoverEverySpelling) {
    QueryPlan p;
    ASSERT_EQ(0u, plan({fld(3), op(21), multi("abc")}, &p, 30));
    // Fixed to an index whose first component is not the name: whole range.
    EXPECT_EQ(0, p.matched);
    EXPECT_TRUE(p.from.empty());
    EXPECT_TRUE(p.evaluate);
    // The folder index: the parent keyed as text, case part dropped, so the
    // until-key begins every key it stands for and records are evaluated.
    ASSERT_EQ(0u, plan({fld(2), op(21), u(5)}, &p, 30));
    EXPECT_EQ(30, p.index);
    EXPECT_EQ(1, p.matched);
    EXPECT_TRUE(p.untilPrefix);
    EXPECT_EQ(p.from, p.until);
    EXPECT_TRUE(p.evaluate);
    // Every key the text index makes for the spellings of a name falls in
    // the range of one of them; other names do not, longer ones included.
    // For the other bounds, a name the bound begins is past an upper bound
    // and inside a lower one; the spellings of the bound itself are left to
    // the evaluation.
    const std::vector<Tok> queries[] = {
        {fld(3), op(21), multi("Abc")},
        {fld(3), op(29), multi("ab"), op(17), fld(3), op(26), multi("abc")},
        {fld(3), op(27), multi("ABC")},
    };
    const struct {
        int query;
        const char* name;
        bool inside;
    } cases[] = {
        {0, "abc", true},    {0, "ABC", true},   {0, "aBc", true},   {0, "ab", false},
        {0, "abd", false},   {0, "b", false},    {0, "abcd", false}, {0, "ABCD", false},
        {0, "abc d", false}, {1, "ab", true},    {1, "AB", true},    {1, "abb", true},
        {1, "abC", true},    {1, "abca", false}, {1, "abd", false},  {1, "aa", false},
        {1, "a", false},     {2, "a", true},     {2, "abc", true},   {2, "abcz", false},
        {2, "abd", false},
    };
    for (const auto& k : cases) {
        ASSERT_EQ(0u, plan(queries[k.query], &p));
        EXPECT_EQ(38, p.index);
        EXPECT_TRUE(p.evaluate);
        Rec r(1, 9);
        r.context(1, 2, 5).text(1, 3, k.name);
        KeyEntryList list;
        key_list_init(&list);
        KeyChange ch{dict_->indexes.data(), uint16_t(dict_->indexes.size()), 0, kContainer, 9, 0};
        ASSERT_EQ(0u, key_collect_record(&list, &ch, r.root, false));
        bool seen = false;
        for (uint32_t n = 0; n < list.count; ++n) {
            const KeyEntry* e = list.entries[n];
            if (e->index != 38) continue;
            seen = true;
            bool inside = !query_key_before_from(e->key, e->key_length, p) &&
                          !query_key_past_until(e->key, e->key_length, p);
            EXPECT_EQ(k.inside, inside) << k.name << " in query " << k.query;
        }
        EXPECT_TRUE(seen) << k.name;
        key_list_free(&list);
    }
}

TEST_F(QueryPlanTest, FixedAndForbiddenIndexes) {
    QueryPlan p;
    ASSERT_EQ(0u, plan({fld(4), op(21), u(1)}, &p, CURSOR_NO_INDEX));
    EXPECT_EQ(SCAN_RECORDS, p.scan);
    EXPECT_TRUE(p.evaluate);
    // A fixed index is used even when another would score better.
    ASSERT_EQ(0u, plan({fld(4), op(21), u(1), op(17), fld(2), op(28), u(7)}, &p, 33));
    EXPECT_EQ(33, p.index);
    EXPECT_EQ(1, p.matched);
    EXPECT_TRUE(p.evaluate);
    // An index path that names the record type first serves the field below it.
    ASSERT_EQ(0u, plan({fld(2), op(21), u(5)}, &p, 32));
    EXPECT_EQ(32, p.index);
    EXPECT_EQ(1, p.matched);
    EXPECT_EQ(ERR_BAD_INDEX, plan({fld(4), op(21), u(1)}, &p, 36)); // another container
    EXPECT_EQ(ERR_BAD_INDEX, plan({fld(4), op(21), u(1)}, &p, 99)); // none such
}

TEST_F(QueryPlanTest, ReadModesDecideWhereRecordsComeFrom) {
    QueryPlan p;
    ASSERT_EQ(0u, plan({fld(4), op(21), u(1)}, &p, 31, CURSOR_READ_KEYS));
    EXPECT_TRUE(p.fromKeys);
    ASSERT_EQ(0u, plan({fld(4), op(21), u(1)}, &p, 31, CURSOR_READ_RECORDS));
    EXPECT_FALSE(p.fromKeys);
    ASSERT_EQ(0u, plan({fld(4), op(21), u(1)}, &p, 31, CURSOR_READ_AUTO));
    EXPECT_FALSE(p.fromKeys);
    // Records that must be evaluated are read whole whatever the mode.
    ASSERT_EQ(0u,
              plan({fld(4), op(21), u(1), op(18), fld(4), op(21), u(2)}, &p, 31, CURSOR_READ_KEYS));
    EXPECT_FALSE(p.fromKeys);
    // Mode 0 builds from keys when every wanted field is a component.
    Cur c;
    ASSERT_EQ(0u, add(c, {fld(4), op(21), u(1)}));
    c->wanted = {4};
    PlanDict d{dict_.get(), nullptr};
    ASSERT_EQ(0u, query_plan_dicts(c, &d, 1, &p));
    EXPECT_TRUE(p.fromKeys);
    c->wanted = {4, 3};
    ASSERT_EQ(0u, query_plan_dicts(c, &d, 1, &p));
    EXPECT_FALSE(p.fromKeys);
}

TEST_F(QueryPlanTest, RecordNumberRanges) {
    QueryPlan p;
    ASSERT_EQ(0u, plan({fld(QUERY_RECORD_NUMBER), op(29), u(3), op(17), fld(QUERY_RECORD_NUMBER),
                        op(26), u(10)},
                       &p));
    EXPECT_EQ(SCAN_RECORDS, p.scan);
    EXPECT_EQ(3u, p.lowRecord);
    EXPECT_EQ(9u, p.highRecord);
    EXPECT_FALSE(p.evaluate);
    EXPECT_FALSE(p.empty);
    ASSERT_EQ(0u, plan({fld(QUERY_RECORD_NUMBER), op(28), u(9), op(17), fld(QUERY_RECORD_NUMBER),
                        op(27), u(9)},
                       &p));
    EXPECT_TRUE(p.empty);
    ASSERT_EQ(0u, plan({fld(QUERY_RECORD_NUMBER), op(21), u(0)}, &p));
    EXPECT_TRUE(p.empty);
    // Only unsigned values compare with the record number.
    EXPECT_EQ(ERR_BAD_KEY_TYPE, plan({fld(QUERY_RECORD_NUMBER), op(21), i(5)}, &p));
}

TEST_F(QueryPlanTest, TwoDifferentRequiredValuesOfOneFieldFail) {
    QueryPlan p;
    EXPECT_EQ(ERR_BAD_ARGUMENT, plan({fld(4), op(21), u(1), op(17), fld(4), op(21), u(2)}, &p));
    EXPECT_EQ(ERR_BAD_ARGUMENT, plan({fld(4), op(21), u(1), op(19), fld(4), op(22), u(2)}, &p));
    // The same value twice, or values joined other than by and, are fine.
    EXPECT_EQ(0u, plan({fld(4), op(21), u(1), op(17), fld(4), op(21), u(1)}, &p));
    EXPECT_EQ(0u, plan({fld(4), op(21), u(1), op(18), fld(4), op(21), u(2)}, &p));
    EXPECT_EQ(0u, plan({op(39), fld(4), op(21), u(1), op(17), fld(4), op(21), u(2), op(40), op(18),
                        fld(3)},
                       &p));
    // Contradicting bounds leave nothing to find rather than failing.
    EXPECT_EQ(0u, plan({fld(4), op(21), u(1), op(17), fld(4), op(28), u(1)}, &p));
    EXPECT_TRUE(p.empty);
}

TEST_F(QueryPlanTest, ValidationAgainstTheDictionary) {
    QueryPlan p;
    EXPECT_EQ(ERR_BAD_FIELD, plan({fld(77), op(21), u(1)}, &p));
    EXPECT_EQ(ERR_BAD_FIELD, plan({fld(77)}, &p));
    EXPECT_EQ(ERR_BAD_FIELD, plan({fld(0x004D0000u | 4)}, &p)); // parent 77
    EXPECT_EQ(ERR_BAD_KEY_TYPE, plan({fld(4), op(21), multi("x")}, &p));
    EXPECT_EQ(ERR_BAD_KEY_TYPE, plan({fld(3), op(21), u(1)}, &p));
    EXPECT_EQ(ERR_BAD_KEY_TYPE, plan({fld(5), op(21), time(1, 2, 3, 4)}, &p));
    EXPECT_EQ(ERR_BAD_KEY_TYPE, plan({fld(6), op(21), u(1)}, &p)); // a real field
    EXPECT_EQ(ERR_BAD_KEY_TYPE, plan({fld(2), op(21), i(-1)}, &p));
    EXPECT_EQ(ERR_BAD_KEY_TYPE,
              plan({fld(4), op(21), lst({1, 2}), op(17), fld(3), op(21), u(1)}, &p));
    // Keyword tags are text fields without a definition.
    EXPECT_EQ(0u, plan({fld(32101), op(21), multi("x")}, &p));
    EXPECT_EQ(ERR_BAD_ARGUMENT, plan({fld(4), op(21)}, &p));
}

TEST_F(QueryPlanTest, EveryDatabaseMustHoldAFixedIndex) {
    std::unique_ptr<CompiledDict> other(
        make_dict({{2, NODE_CONTEXT}, {3, NODE_TEXT}, {4, NODE_NUMBER}, {5, NODE_DATE}},
                  {{31, kContainer, {{{4}, NODE_NUMBER}}}}, {kContainer}));
    PlanDict two[2] = {{dict_.get(), nullptr}, {other.get(), nullptr}};
    Cur c;
    ASSERT_EQ(0u, add(c, {fld(4), op(21), u(1), op(17), fld(5), op(21), date(1997, 3, 5)}));
    QueryPlan p;
    // Index 34 would score best but the second database lacks it.
    ASSERT_EQ(0u, query_plan_dicts(c, two, 2, &p));
    EXPECT_EQ(31, p.index);
    ASSERT_EQ(0u, cursor_config(c, 34, 1));
    EXPECT_EQ(ERR_BAD_INDEX, query_plan_dicts(c, two, 2, &p));
    EXPECT_EQ(0u, query_plan_dicts(c, two, 1, &p));
    // Every database validates the fields.
    std::unique_ptr<CompiledDict> bare(make_dict({{4, NODE_NUMBER}}, {}, {kContainer}));
    PlanDict three[2] = {{dict_.get(), nullptr}, {bare.get(), nullptr}};
    EXPECT_EQ(ERR_BAD_FIELD, query_plan_dicts(c, three, 2, &p));
}

} // namespace
