// Evaluating queries against record trees: three-valued results over
// repeated fields, every operator and value type, and the failures of
// values that do not compare.
#include <cctype>

#include "query_fixture.h"

using namespace querytest;

namespace {

// Record 5 of type 1: field 2 twice (1 and 5), a text, a context, a date, a
// time, a tmstamp, a binary value, a nested field 9/10, a text 12 beyond
// the first character set and a longer text 13.
struct Sample : Rec {
    // The first argument of the helper calls is the nesting level and the second the tag, so
    // number(2, 10, -42) right after parent(1, 9) puts field 10 under field 9. Call order
    // therefore matters. The expected truths in the tables below rest on these exact values;
    // changing one, or adding a second occurrence of a tag, turns results such as true into both.
    Sample() : Rec(1, 5) {
        number(1, 2, 1).number(1, 2, 5).text(1, 3, "Hello").context(1, 4, 7);
        date(1, 5, 1997, 3, 5).time(1, 6, 9, 5, 7, 25).stamp(1, 7, 1997, 3, 5, 9, 5);
        binary(1, 8, std::string("\x01\x02\x03\x04", 4)).parent(1, 9).number(2, 10, -42);
        parent(1, 11); // a field without a value
        // A text beyond the first set: a character of set 1 (0x011B, lower
        // case of 0x011A) and a tab, stored as a formatting code.
        node_set_multibyte(&pool, field(1, 12),
                           reinterpret_cast<const uint8_t*>("Gr\xF0\x1B\x01\xF0n\ttea"));
        text(1, 13, "the black cat sat"); // longer than eight bytes
    }
};

// One row of a test table: what labels a failed expectation, toks is the expression in query
// order. Zero can mark a failing evaluation only while no QT_ value is zero, QT_FALSE included.
struct EvalCase {
    const char* what;
    std::vector<Tok> toks;
    uint8_t truth; // QT_* or 0 when the evaluation fails
};

// Types of the sample's fields as a dictionary would give them.
uint8_t sample_types(void* user, uint16_t tag) {
    // Follows the next links from the node passed as user and takes the first node with the tag.
    // Field 2 occurs twice, so the type of its first occurrence stands for both.
    for (const Node* n = static_cast<const Node*>(user); n; n = n->next)
        if (n->tag == tag) return node_type(n);
    // A tag the walk does not meet counts as binary.
    return NODE_BINARY;
}

// Builds the query, evaluates it against a fresh Sample in three ways and returns the three-valued
// result of the tree evaluation. Its error goes to the caller, who decides whether a failure was
// expected; the other two evaluations are checked here, so each table row run through this helper
// also tests the stored form of the record.
uint8_t eval(const std::vector<Tok>& toks, ErrorCode* error, uint16_t flags = QF_DEFAULT) {
    Cur c;
    c->flags = flags;
    EXPECT_EQ(0u, add(c, toks));
    Sample r;
    *error = 0;
    const uint8_t truth = query_eval_node(c, c->root, r.root, error);
    // The same record read from its stored stream, without a tree, decides alike.
    StreamContext ctx{true, true, sample_types, r.root};
    std::vector<std::vector<uint8_t>> elements;
    // Encoding yields one byte vector per element. They are joined in order below, since the
    // fields are read back from one continuous stream.
    EXPECT_EQ(0u, record_encode(&ctx, r.root, nullptr, &elements));
    std::vector<uint8_t> stream;
    for (const auto& el : elements)
        stream.insert(stream.end(), el.begin(), el.end());
    std::vector<QueryField> fields;
    EXPECT_EQ(0u, record_fields(&ctx, stream.data(), stream.size(), &fields, true));
    ErrorCode treeError = 0, fieldsError = 0;
    const bool byTree = query_eval_record(c, r.root, &treeError);
    // The 5 is the record number, handed over separately, and has to match the one Sample gives
    // its base class. With another number the case comparing QUERY_RECORD_NUMBER with 5 would hold
    // for the tree and not for the fields.
    const bool byFields =
        query_eval_fields(c, fields.data(), fields.size(), 5, &ctx, &fieldsError);
    EXPECT_EQ(treeError, fieldsError);
    EXPECT_EQ(byTree, byFields);
    // Folds three values into one: true and both qualify, false and any error do not. Field 2
    // below 3 gives both, for example, so the record qualifies by either route.
    EXPECT_EQ(byTree, !*error && (truth == QT_TRUE || truth == QT_BOTH));
    return truth;
}

// Runs each row with the same flags. A row whose truth is 0 has to fail with ERR_BAD_ARGUMENT, and
// the truth returned beside the error is not looked at; in other rows the error has to be 0 as
// well as the truth right.
void run(const std::vector<EvalCase>& cases, uint16_t flags = QF_DEFAULT) {
    for (const EvalCase& k : cases) {
        ErrorCode e = 0;
        uint8_t t = eval(k.toks, &e, flags);
        if (k.truth == 0) {
            EXPECT_EQ(ERR_BAD_ARGUMENT, e) << k.what;
        } else {
            EXPECT_EQ(0u, e) << k.what;
            EXPECT_EQ(k.truth, t) << k.what;
        }
    }
}

TEST(QueryEval, RepeatedFieldsGiveBoth) {
    // Operator codes as the cases in these tests use them: 17 and, 18 or, 19 and without skipping,
    // 20 not, 21 and 22 equal, 23 begins with, 24 contains or matches, 25 not equal, 26 to 29
    // less, less or equal, greater, greater or equal, 30 to 32 bit and, or, xor, 33 to 35
    // multiply, divide, remainder, 36 negate, 37 add, 38 subtract, 39 and 40 brackets.
    run({
        {"1 and 5 are below 3 and not", {fld(2), op(26), u(3)}, QT_BOTH},
        {"1 and 5 are above 3 and not", {fld(2), op(28), u(3)}, QT_BOTH},
        {"both bounds hold for some occurrence",
         {fld(2), op(26), u(3), op(17), fld(2), op(28), u(3)},
         QT_BOTH},
        {"every occurrence at least 1", {fld(2), op(29), u(1)}, QT_TRUE},
        {"no occurrence is 9", {fld(2), op(21), u(9)}, QT_FALSE},
        {"not of both stays both", {op(20), op(39), fld(2), op(21), u(1), op(40)}, QT_BOTH},
        {"not false is true", {op(20), op(39), fld(2), op(21), u(9), op(40)}, QT_TRUE},
        {"a list: 1 and 5 against 5 and 6", {fld(2), op(21), lst({5, 6})}, QT_BOTH},
        {"a list holding the value", {fld(4), op(21), lst({8, 7})}, QT_BOTH},
        {"a list of the value alone", {fld(4), op(21), lst({7})}, QT_TRUE},
        {"a list without the value", {fld(4), op(21), lst({8, 9})}, QT_FALSE},
        {"a missing field compares false", {fld(99), op(21), u(1)}, QT_FALSE},
        {"a field without a value compares false", {fld(11), op(21), u(0)}, QT_FALSE},
    });
}

// A comparison is both when some pairs of values satisfy it and others do not. An "and" is settled
// early only by false and an "or" only by true; after both, the right side can still change the
// outcome and has to be evaluated.
TEST(QueryEval, LogicalOperatorsShortCircuitOnlyOnADecidedSide) {
    // The right side compares a text with an integer: evaluating it fails,
    // which shows whether it was evaluated.
    const std::vector<Tok> failing = {fld(3), op(21), u(5)};
    // Takes the left side by value and appends to that copy, so the shared failing tokens can
    // serve as the right side of several cases. No brackets are added: comparisons bind tighter
    // than 17, 18 and 19.
    auto join = [](std::vector<Tok> a, uint16_t o, const std::vector<Tok>& b) {
        a.push_back(op(o));
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // Field 2 against 9 is false for 1 and for 5, so operator 17 stops there, while 19 goes on and
    // meets the failure. Field 2 below 3 is both, so 17 and 18 each go on to the right side.
    run({
        {"and: left false skips the right", join({fld(2), op(21), u(9)}, 17, failing), QT_FALSE},
        {"and: left both evaluates the right", join({fld(2), op(26), u(3)}, 17, failing), 0},
        {"and: left both, right true", join({fld(2), op(26), u(3)}, 17, {fld(4), op(21), u(7)}),
         QT_BOTH},
        {"and 19 never skips", join({fld(2), op(21), u(9)}, 19, failing), 0},
        {"or: left true skips the right", join({fld(4), op(21), u(7)}, 18, failing), QT_TRUE},
        {"or: left both evaluates the right", join({fld(2), op(26), u(3)}, 18, failing), 0},
        {"or: both or false", join({fld(2), op(26), u(3)}, 18, {fld(4), op(21), u(8)}), QT_BOTH},
        {"or: false or false", join({fld(2), op(21), u(9)}, 18, {fld(4), op(21), u(8)}), QT_FALSE},
    });
}

TEST(QueryEval, LoneOperands) {
    // A field alone asks whether it occurs, not what it holds: field 11 is true here, though
    // comparing it with 0 is false. A constant alone asks whether it is non-zero or non-empty; one
    // non-zero part makes a date true. In a nested path the upper 16 bits hold the parent's tag
    // and the lower 16 the field's, so 0x0009000A is field 10 under field 9.
    run({
        {"a field that occurs", {fld(3)}, QT_TRUE},
        {"a field without a value occurs", {fld(11)}, QT_TRUE},
        {"a field that does not occur", {fld(99)}, QT_FALSE},
        {"a nested path", {fld(0x00090000u | 10)}, QT_TRUE},
        {"a nested tag is not a child of the root", {fld(10)}, QT_FALSE},
        {"the record number", {fld(QUERY_RECORD_NUMBER)}, QT_TRUE},
        {"zero", {u(0)}, QT_FALSE},
        {"non-zero", {i(-1)}, QT_TRUE},
        {"empty text", {txt("")}, QT_FALSE},
        {"text", {txt("x")}, QT_TRUE},
        {"a zero date", {date(0, 0, 0)}, QT_FALSE},
        {"a date", {date(0, 0, 1)}, QT_TRUE},
        {"a calculation", {u(2), op(38), u(2)}, QT_FALSE},
    });
}

TEST(QueryEval, ValuesOfEveryType) {
    // Integers compare by numeric value, not by 32-bit pattern: -1 is below unsigned 0 although
    // its bits read as 0xFFFFFFFF, and 0x80000000 is above 0x7FFFFFFF. Dates compare year first,
    // so 5 March 1997 is before 1 January 1998 despite the larger month and day. For binary values
    // operator 23 asks for equality, so the two-byte prefix gives false, while 24 looks for an
    // unbroken run of bytes.
    run({
        {"context", {fld(4), op(21), u(7)}, QT_TRUE},
        {"record number", {fld(QUERY_RECORD_NUMBER), op(21), u(5)}, QT_TRUE},
        {"nested negative number", {fld(0x00090000u | 10), op(21), i(-42)}, QT_TRUE},
        {"negative below unsigned", {i(-1), op(26), u(0)}, QT_TRUE},
        {"large unsigned above signed", {u(0x80000000u), op(28), i(0x7FFFFFFF)}, QT_TRUE},
        {"date equal", {fld(5), op(21), date(1997, 3, 5)}, QT_TRUE},
        {"date by year first", {fld(5), op(26), date(1998, 1, 1)}, QT_TRUE},
        {"date by day", {fld(5), op(28), date(1997, 3, 4)}, QT_TRUE},
        {"time by hundredths", {fld(6), op(26), time(9, 5, 7, 26)}, QT_TRUE},
        {"stamp", {fld(7), op(21), stamp(1997, 3, 5, 9, 5)}, QT_TRUE},
        {"stamp by minute", {fld(7), op(28), stamp(1997, 3, 5, 9, 4)}, QT_TRUE},
        {"binary equal", {fld(8), op(21), bytes(std::string("\x01\x02\x03\x04", 4))}, QT_TRUE},
        {"binary prefix is less", {bytes("\x01\x02"), op(26), fld(8)}, QT_TRUE},
        {"binary holds bytes", {fld(8), op(24), bytes("\x02\x03")}, QT_TRUE},
        {"binary lacks bytes", {fld(8), op(24), bytes("\x03\x02")}, QT_FALSE},
        {"binary begins with means equal", {fld(8), op(23), bytes("\x01\x02")}, QT_FALSE},
        {"text against binary by bytes", {txt("AB"), op(26), bytes("AC")}, QT_TRUE},
        {"collated text ignoring case", {fld(3), op(21), multi("hello")}, QT_TRUE},
        {"the value's flags when it stands on the left", {multi("hello"), op(21), fld(3)}, QT_TRUE},
        {"plain text against collated", {fld(3), op(21), txt("HELLO")}, QT_TRUE},
        {"16-bit text", {fld(3), op(21), wide("hello")}, QT_TRUE},
        {"collated order", {fld(3), op(26), multi("help")}, QT_TRUE},
        {"plain against plain ignoring case", {txt("abc"), op(21), txt("ABC")}, QT_TRUE},
        {"plain order", {txt("abc"), op(26), txt("abd")}, QT_TRUE},
        {"not equal", {fld(3), op(25), multi("world")}, QT_TRUE},
        {"equal code 22", {fld(4), op(22), u(7)}, QT_TRUE},
        {"less or equal", {fld(4), op(27), u(7)}, QT_TRUE},
        {"greater or equal", {fld(4), op(29), u(8)}, QT_FALSE},
    });
}

TEST(QueryEval, CaseCountsWithoutTheIgnoreCaseFlag) {
    // QF_PATTERN alone keeps the wildcards and drops case folding. The same-case rows show that
    // the patterns still work, so the false rows fail on case alone.
    run(
        {
            {"collated", {fld(3), op(21), multi("hello")}, QT_FALSE},
            {"plain", {txt("abc"), op(21), txt("ABC")}, QT_FALSE},
            {"begins", {fld(3), op(23), txt("he")}, QT_FALSE},
            {"pattern", {fld(3), op(24), txt("h*")}, QT_FALSE},
            {"pattern same case", {fld(3), op(24), txt("H*o")}, QT_TRUE},
            {"stars around, other case", {fld(3), op(24), txt("*LL*")}, QT_FALSE},
            {"stars around, same case", {fld(3), op(24), txt("*ll*")}, QT_TRUE},
        },
        QF_PATTERN);
}

TEST(QueryEval, BeginsWithAndPatterns) {
    // A pattern has to cover the whole text: "h?ll" spans four characters of the five in "Hello",
    // and "hello?" needs six. Only a leading "!" negates; in "*lo!*" it is an ordinary character.
    // The wildcard row on field 13 needs a second try: the "c" of "black" is followed by "k " and
    // fails "c?t", so the star has to reach on to "cat". "ck cat s" starts at offset 7 and so
    // crosses the eight-byte mark.
    run({
        {"collated prefix", {fld(3), op(23), multi("hel")}, QT_TRUE},
        {"longer than the text", {fld(3), op(23), multi("hello world")}, QT_FALSE},
        {"plain prefix", {txt("abcdef"), op(23), txt("ABC")}, QT_TRUE},
        {"plain longer", {txt("ab"), op(23), txt("abc")}, QT_FALSE},
        {"star", {fld(3), op(24), txt("h*o")}, QT_TRUE},
        {"question marks", {fld(3), op(24), txt("h?ll?")}, QT_TRUE},
        {"whole text only", {fld(3), op(24), txt("h?ll")}, QT_FALSE},
        {"star matches nothing", {fld(3), op(24), txt("hello*")}, QT_TRUE},
        {"negated", {fld(3), op(24), txt("!h*o")}, QT_FALSE},
        {"negated miss", {fld(3), op(24), txt("!x*")}, QT_TRUE},
        {"more fixed characters than the text", {fld(3), op(24), txt("hello?")}, QT_FALSE},
        {"stars around", {fld(3), op(24), txt("*ll*")}, QT_TRUE},
        {"stars around, other case", {fld(3), op(24), txt("*LL*")}, QT_TRUE},
        {"stars around the whole text", {fld(3), op(24), txt("*HELLO*")}, QT_TRUE},
        {"stars around a miss", {fld(3), op(24), txt("*lo!*")}, QT_FALSE},
        {"stars around more than the text", {fld(3), op(24), txt("*hello!*")}, QT_FALSE},
        {"stars around, at the end", {fld(3), op(24), txt("*lo*")}, QT_TRUE},
        {"stars around a question mark", {fld(3), op(24), txt("*l?o*")}, QT_TRUE},
        {"stars around, negated", {fld(3), op(24), txt("!*ll*")}, QT_FALSE},
        {"two stars", {fld(3), op(24), txt("**")}, QT_TRUE},
        // Text of other characters than the first set's is read character by character.
        {"beyond the first set", {fld(12), op(24), multi("*\xF0\x1A\x01\xF0N*")}, QT_TRUE},
        {"beyond the first set, a miss", {fld(12), op(24), txt("*grn*")}, QT_FALSE},
        {"beyond the first set, one character", {fld(12), op(24), txt("gr?n*")}, QT_TRUE},
        {"a tab reads as a space", {fld(12), op(24), txt("*n tea")}, QT_TRUE},
        {"beyond the first set, negated", {fld(12), op(24), txt("!*tea")}, QT_FALSE},
        {"a character beyond the first set in the pattern only",
         {fld(3), op(24), multi("*\xF0\x1A\x01\xF0*")},
         QT_FALSE},
        {"a plain byte above 0x7F in the pattern only", {fld(13), op(24), txt("*\xE9*")},
         QT_FALSE},
        {"longer text, stars around", {fld(13), op(24), txt("*CAT*")}, QT_TRUE},
        {"longer text, across eight bytes", {fld(13), op(24), txt("*ck cat s*")}, QT_TRUE},
        {"longer text, at the end", {fld(13), op(24), txt("*t sat*")}, QT_TRUE},
        {"longer text, a miss", {fld(13), op(24), txt("*cats*")}, QT_FALSE},
        {"longer text, negated miss", {fld(13), op(24), txt("!*dog*")}, QT_TRUE},
        {"longer text, wildcards", {fld(13), op(24), txt("t?e*c?t*")}, QT_TRUE},
    });
    // Without the pattern flag the characters * and ? are themselves.
    run({{"literal", {txt("a*"), op(24), txt("a*")}, QT_TRUE},
         {"no wildcard", {txt("ab"), op(24), txt("a*")}, QT_FALSE}},
        QF_IGNORE_CASE);
}

// A text field put in order with a text decides as the two values' collation
// keys do, whatever the text holds (printable characters, a tab, characters
// beyond the first set) and whichever record came before.
TEST(QueryEval, TextOrderAgreesWithTheValuesCollationKeys) {
    // The texts differ in single respects: last digit, case, length, or a space, hyphen or nothing
    // between two letters. They go through one cursor in this order, so anything kept from the
    // previous text would show up as a wrong answer for the next.
    const char* const texts[] = {"item0001234", "item0001235", "Item0001234", "item00012",
                                 "ITEM",        "a b",         "a-b",         "ab",
                                 "zebra",       "Zebra",       "tab\there",   "~x"};
    // The constants cover plain, collated and 16-bit text, since each kind has to agree with the
    // collation keys.
    const std::vector<Tok> values = {txt("item0001234"), multi("ITEM0001234"), wide("item"),
                                     txt("Zebra"),       multi("a-b"),         txt("tab here")};
    const uint16_t ops[] = {QOP_EQUAL, QOP_NOT_EQUAL, QOP_LESS, QOP_LESS_EQUAL, QOP_GREATER,
                            QOP_GREATER_EQUAL};
    for (const uint16_t flags : {uint16_t(QF_DEFAULT), uint16_t(0)})
        for (const Tok& value : values)
            for (const uint16_t o : ops)
                for (const bool fieldLeft : {true, false}) {
                    Cur c;
                    c->flags = flags;
                    ASSERT_EQ(0u, add(c, fieldLeft ? std::vector<Tok>{fld(3), op(o), value}
                                                   : std::vector<Tok>{value, op(o), fld(3)}));
                    // Nodes refer to each other by index: the root operator's first names its left
                    // operand, and that operand's next the right one. The constant is thus the
                    // second operand when the field stands left, otherwise the first.
                    const int first = c->nodes[size_t(c->root)].first;
                    const int valueAt = fieldLeft ? c->nodes[size_t(first)].next : first;
                    // A reference into the cursor's nodes, so nothing may be added to the cursor
                    // while it is in use.
                    const QueryNode& constant = c->nodes[size_t(valueAt)];
                    // One record after another: each text against the one before.
                    for (const char* t : texts) {
                        Rec r(1, 5);
                        r.text(1, 3, t);
                        QueryValue fieldValue;
                        ASSERT_EQ(0u, query_field_value(r.last, &fieldValue));
                        ErrorCode e = 0;
                        // The operands go in as the query has them, so the sign can be read with
                        // the operator unchanged. The constant's flags apply on whichever side it
                        // stands.
                        const int cmp =
                            fieldLeft ? query_value_compare(fieldValue, constant.values.front(), 0,
                                                            constant.flags, &e)
                                      : query_value_compare(constant.values.front(), fieldValue, 0,
                                                            constant.flags, &e);
                        ASSERT_EQ(0u, e);
                        // The field occurs once, so the answer is plain true or false and never
                        // both.
                        const bool want = o == QOP_EQUAL       ? cmp == 0
                                          : o == QOP_NOT_EQUAL ? cmp != 0
                                          : o == QOP_LESS      ? cmp < 0
                                          : o == QOP_LESS_EQUAL ? cmp <= 0
                                          : o == QOP_GREATER    ? cmp > 0
                                                                : cmp >= 0;
                        const uint8_t truth = query_eval_node(c, c->root, r.root, &e);
                        EXPECT_EQ(0u, e);
                        EXPECT_EQ(want ? QT_TRUE : QT_FALSE, truth)
                            << t << " op " << o << (fieldLeft ? " field first" : " value first")
                            << " flags " << flags;
                    }
                }
}

// "*text*" finds its text at every place of texts of every length, with
// near misses around it (characters next to the first one's code, a start
// without its end, the rest of the text after a character one below its
// first, which the eight-byte search flags as well) and in either case.
TEST(QueryEval, StarsAroundFindTheTextAtEveryPlace) {
    // The yardstick is an ordinary substring search, with both strings lowered first when case is
    // ignored. They are taken by value because the loop changes them. The cast matters: tolower is
    // undefined for a negative char other than EOF.
    const auto holds = [](std::string text, std::string lit, bool fold) {
        if (fold)
            for (std::string* s : {&text, &lit})
                for (char& ch : *s)
                    ch = char(std::tolower(static_cast<unsigned char>(ch)));
        return text.find(lit) != std::string::npos;
    };
    for (const uint16_t flags : {uint16_t(QF_DEFAULT), uint16_t(QF_PATTERN)})
        for (const std::string fill : {"b", "d", "ca", "Cb", "cbat", "x"})
            for (size_t length = 0; length <= 24; ++length)
                for (size_t at = 0; at <= length + 1; ++at) {
                    // Repeats the fill until it is long enough and cuts it to length, so "cbat" at
                    // length 6 becomes "cbatcb".
                    std::string text;
                    while (text.size() < length)
                        text += fill;
                    text.resize(length);
                    // Odd places get capitals. With fill "d", length 8 and place 5 the text is
                    // "dddddCAT", found when case is ignored and missed under QF_PATTERN alone.
                    // Where three characters no longer fit, the text stays pure fill.
                    if (at + 3 <= length) text.replace(at, 3, at % 2 ? "CAT" : "cat");
                    if (text.empty()) continue; // an empty field is not there at all
                    Cur c;
                    c->flags = flags;
                    ASSERT_EQ(0u, add(c, {fld(3), op(24), txt("*cat*")}));
                    Rec r(1, 5);
                    r.text(1, 3, text.c_str());
                    ErrorCode e = 0;
                    const uint8_t truth = query_eval_node(c, c->root, r.root, &e);
                    EXPECT_EQ(0u, e);
                    // Derived from the finished text rather than from the place, which also covers
                    // the texts that received no "cat".
                    const bool want = holds(text, "cat", flags & QF_IGNORE_CASE);
                    EXPECT_EQ(want ? QT_TRUE : QT_FALSE, truth) << text << " flags " << flags;
                }
}

TEST(QueryEval, ArithmeticOnIntegers) {
    // Arithmetic is done before the comparison: 1 + 2 * 3 is 7, and 7 / 2 is cut to 3. The bit
    // operators need their brackets: without them 6 & 3 = 2 reads as 6 & (3 = 2), a truth value in
    // a calculation, which fails.
    run({
        {"add", {fld(4), op(37), u(1), op(21), u(8)}, QT_TRUE},
        {"precedence", {u(1), op(37), u(2), op(33), u(3), op(21), u(7)}, QT_TRUE},
        {"subtract", {u(7), op(38), u(2), op(21), u(5)}, QT_TRUE},
        {"divide", {u(7), op(34), u(2), op(21), u(3)}, QT_TRUE},
        {"remainder", {u(7), op(35), u(4), op(21), u(3)}, QT_TRUE},
        {"bit and", {op(39), u(6), op(30), u(3), op(40), op(21), u(2)}, QT_TRUE},
        {"bit or", {op(39), u(6), op(31), u(1), op(40), op(21), u(7)}, QT_TRUE},
        {"bit xor", {op(39), u(6), op(32), u(2), op(40), op(21), u(4)}, QT_TRUE},
        {"bitwise operators bind weaker than comparisons", {u(6), op(30), u(3), op(21), u(2)}, 0},
        {"negate", {op(36), u(3), op(26), u(0)}, QT_TRUE},
        {"negated field", {op(36), fld(0x00090000u | 10), op(21), u(42)}, QT_TRUE},
        {"divide by zero", {u(7), op(34), u(0), op(21), u(0)}, 0},
        {"remainder by zero", {u(7), op(35), u(0), op(21), u(0)}, 0},
        {"text in a calculation", {fld(3), op(37), u(1), op(21), u(0)}, 0},
        {"a date in a calculation", {fld(5), op(38), u(1), op(21), u(0)}, 0},
    });
}

TEST(QueryEval, ArithmeticResultTypesFollowTheOperands) {
    auto q = [](uint8_t type, int64_t v) {
        QueryValue x;
        x.type = type;
        x.integer = v;
        return x;
    };
    // Results are cut to 32 bits: unsigned 3 - 5 is 0xFFFFFFFE and 0x10000 * 0x10000 is 0. The
    // type follows the operands' signs, not only their types: signed 2 + 3 comes out unsigned,
    // while -2 + 3 is signed although the sum is positive. The bit and of -1 and 0xF0 is unsigned
    // even with a negative operand.
    const struct {
        uint16_t op;
        QueryValue a, b;
        uint8_t type;
        int64_t value;
    } cases[] = {
        {QOP_SUBTRACT, q(QV_UNSIGNED, 3), q(QV_UNSIGNED, 5), QV_UNSIGNED, 0xFFFFFFFE},
        {QOP_ADD, q(QV_SIGNED, 2), q(QV_SIGNED, 3), QV_UNSIGNED, 5},
        {QOP_ADD, q(QV_SIGNED, -2), q(QV_SIGNED, 3), QV_SIGNED, 1},
        {QOP_ADD, q(QV_SIGNED, -2), q(QV_UNSIGNED, 1), QV_SIGNED, -1},
        {QOP_DIVIDE, q(QV_UNSIGNED, 6), q(QV_SIGNED, -2), QV_SIGNED, -3},
        {QOP_MULTIPLY, q(QV_SIGNED, -6), q(QV_SIGNED, 2), QV_SIGNED, -12},
        {QOP_MULTIPLY, q(QV_UNSIGNED, 0x10000), q(QV_UNSIGNED, 0x10000), QV_UNSIGNED, 0},
        {QOP_BIT_AND, q(QV_SIGNED, -1), q(QV_UNSIGNED, 0xF0), QV_UNSIGNED, 0xF0},
    };
    for (const auto& k : cases) {
        QueryValue r;
        // Stops the test on an error, since type and value mean something only after success.
        ASSERT_EQ(0u, query_arith(k.op, k.a, k.b, &r)) << k.op;
        EXPECT_EQ(k.type, r.type) << k.op;
        EXPECT_EQ(k.value, r.integer) << k.op;
    }
    QueryValue r;
    EXPECT_EQ(ERR_BAD_ARGUMENT, query_arith(QOP_DIVIDE, q(QV_SIGNED, 1), q(QV_SIGNED, 0), &r));
    EXPECT_EQ(ERR_BAD_ARGUMENT, query_arith(QOP_ADD, q(QV_DATE, 1), q(QV_SIGNED, 0), &r));
}

TEST(QueryEval, ValuesThatDoNotCompareFailTheQuery) {
    // Nothing is converted to make a pair fit: a date does not compare with a stamp of the same
    // day, and a bracketed comparison does not count as the number 1. These are errors rather than
    // false, so a mistaken query does not look like one that found nothing.
    run({
        {"text and integer", {fld(3), op(26), u(5)}, 0},
        {"date and time", {fld(5), op(21), time(9, 5, 7, 25)}, 0},
        {"date and stamp", {fld(5), op(21), stamp(1997, 3, 5, 0, 0)}, 0},
        {"integer and binary", {fld(4), op(21), bytes("a")}, 0},
        {"a truth value compared", {op(39), fld(4), op(21), u(7), op(40), op(21), u(1)}, 0},
        {"a truth value in a calculation", {op(39), fld(4), op(21), u(7), op(40), op(37), u(1)}, 0},
        {"pattern on integers", {fld(4), op(24), u(7)}, 0},
        {"begins with on dates", {fld(5), op(23), date(1997, 3, 5)}, 0},
    });
}

TEST(QueryEval, RecordsQualifyOnTrueOrBoth) {
    Cur c;
    // The two bounds are met by different occurrences, 1 below 3 and 5 above 3. No single value
    // satisfies both, yet the record qualifies.
    ASSERT_EQ(0u, add(c, {fld(2), op(26), u(3), op(17), fld(2), op(28), u(3)}));
    Sample r;
    // Starts non-zero so that the check for 0 proves the call cleared it.
    ErrorCode e = 1;
    EXPECT_TRUE(query_eval_record(c, r.root, &e));
    EXPECT_EQ(0u, e);
    // A record tag filter passes over records of other types.
    c->tagFilter = 10;
    // The record is of type 1, so a filter of 10 rejects it with no error, unlike the failures
    // further down, which also return false.
    EXPECT_FALSE(query_eval_record(c, r.root, &e));
    EXPECT_EQ(0u, e);
    c->tagFilter = 1;
    EXPECT_TRUE(query_eval_record(c, r.root, &e));
    // No expression: every record.
    Cur all;
    EXPECT_TRUE(query_eval_record(all, r.root, &e));
    // A null record is an error even when there is no expression to evaluate.
    EXPECT_FALSE(query_eval_record(all, nullptr, &e));
    EXPECT_EQ(ERR_BAD_ARGUMENT, e);
    Cur bad;
    ASSERT_EQ(0u, add(bad, {fld(3), op(21), u(1)}));
    // The return value alone cannot tell a failure from a record that does not match; the error
    // code does.
    EXPECT_FALSE(query_eval_record(bad, r.root, &e));
    EXPECT_EQ(ERR_BAD_ARGUMENT, e);
}

} // namespace
