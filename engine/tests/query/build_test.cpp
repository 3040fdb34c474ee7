// Building queries: precedence, parentheses, where tokens may stand, and
// errors that stick until the cursor is reset.
#include "query_fixture.h"

using namespace querytest;

namespace {

// Checks how a cursor turns a sequence of fields, values and operators into an expression tree.
// Most tests feed a token list to a fresh cursor and compare the status, the stored nodes or the
// tree written out as text. A misplaced token is refused at once, and that error stays with the
// cursor until cursor_reset. An expression that merely stops too early is accepted while building
// and is refused by query_check_complete or on evaluation.
struct ShapeCase {
    const char* what;
    std::vector<Tok> toks;
    // Prefix form: the operator code comes first, then its operands, with f for a field and u for
    // an unsigned value. The parenthesis tokens 39 and 40 shape the tree but do not appear in it.
    const char* tree;
};

TEST(QueryBuild, OperatorsBindByClassAndParenthesesKeepGroups) {
    // From weakest to strongest, the cases order 19, 18 (or), 17 (and), 21 and 26. The prefix 20
    // binds tighter still, so "20 f1 21 u1" negates the field and not the comparison; that needs
    // the group. A two-level path packs the outer tag into the high 16 bits and the inner one into
    // the low 16: 0x0009000A is shown as f9.10.
    const std::vector<ShapeCase> cases = {
        {"and binds stronger than or",
         {fld(1), op(21), u(1), op(18), fld(2), op(21), u(2), op(17), fld(3), op(21), u(3)},
         "(18 (21 f1 u1) (17 (21 f2 u2) (21 f3 u3)))"},
        {"parentheses group an or",
         {op(39), fld(1), op(21), u(1), op(18), fld(2), op(21), u(2), op(40), op(17), fld(3),
          op(21), u(3)},
         "(17 (18 (21 f1 u1) (21 f2 u2)) (21 f3 u3))"},
        {"a group on the right stays one operand",
         {fld(1), op(17), op(39), fld(2), op(18), fld(3), op(40), op(18), fld(4)},
         "(18 (17 f1 (18 f2 f3)) f4)"},
        {"multiplication before addition",
         {u(1), op(37), u(2), op(33), u(3), op(21), u(7)},
         "(21 (37 u1 (33 u2 u3)) u7)"},
        {"equal classes associate to the left",
         {u(10), op(38), u(3), op(38), u(2)},
         "(38 (38 u10 u3) u2)"},
        {"comparisons bind stronger than equality",
         {fld(1), op(21), fld(2), op(26), u(3)},
         "(21 f1 (26 f2 u3))"},
        {"not binds strongest", {op(20), fld(1), op(21), u(1)}, "(21 (20 f1) u1)"},
        {"not of a group", {op(20), op(39), fld(1), op(21), u(1), op(40)}, "(20 (21 f1 u1))"},
        {"negate before addition", {op(36), fld(1), op(37), u(1)}, "(37 (36 f1) u1)"},
        {"nested prefixes", {op(20), op(20), fld(1)}, "(20 (20 f1))"},
        {"19 binds weakest of all",
         {fld(1), op(21), u(1), op(19), fld(2), op(21), u(2), op(18), fld(3)},
         "(19 (21 f1 u1) (18 (21 f2 u2) f3))"},
        {"bitwise or, xor, and",
         {fld(1), op(31), fld(2), op(32), fld(3), op(30), fld(4)},
         "(31 f1 (32 f2 (30 f3 f4)))"},
        {"redundant parentheses",
         {op(39), op(39), fld(1), op(40), op(40), op(21), u(1)},
         "(21 f1 u1)"},
        {"a path of two levels", {fld(0x00090000u | 10), op(28), u(1)}, "(28 f9.10 u1)"},
        {"a lone field", {fld(5)}, "f5"},
    };
    for (const ShapeCase& k : cases) {
        Cur c;
        ASSERT_EQ(0u, add(c, k.toks)) << k.what;
        EXPECT_EQ(k.tree, show(c)) << k.what;
        EXPECT_EQ(0u, query_check_complete(c)) << k.what;
    }
}

TEST(QueryBuild, TokensOutOfPlaceAreRefused) {
    // What is allowed depends on whether an operand or an operator is due. After a field an
    // operator is due, so another operand, a prefix operator or an opening parenthesis is refused;
    // after an operator, a close is refused.
    const std::vector<std::pair<const char*, std::vector<Tok>>> cases = {
        {"two operands in a row", {fld(1), u(1)}},
        {"a binary operator first", {op(21), u(1)}},
        {"two operators in a row", {fld(1), op(21), op(26), u(1)}},
        {"a close without an open", {fld(1), op(40)}},
        {"a close where an operand is due", {op(39), fld(1), op(21), op(40)}},
        {"an empty group", {op(39), op(40)}},
        {"not where an operator is due", {fld(1), op(20), u(1)}},
        {"negate where an operator is due", {fld(1), op(36)}},
        {"an open where an operator is due", {fld(1), op(39)}},
        {"operator code 16", {fld(1), op(16)}},
        {"operator code 41", {fld(1), op(41)}},
        {"field tag 0", {fld(0)}},
    };
    for (const auto& k : cases) {
        Cur c;
        EXPECT_EQ(ERR_BAD_ARGUMENT, add(c, k.second)) << k.first;
    }
}

TEST(QueryBuild, ValueKindsOutsideTheTableAndNullValuesAreRefused) {
    uint32_t v = 1;
    // The value and its length are good, so the kind alone causes the refusal.
    for (uint16_t kind : {6, 7, 15, 16, 100}) {
        Cur c;
        EXPECT_EQ(ERR_BAD_ARGUMENT, cursor_add_value(c, kind, &v, 4)) << kind;
    }
    Cur c;
    EXPECT_EQ(ERR_BAD_ARGUMENT, cursor_add_value(c, QVAL_U32, nullptr, 0));
    Cur d;
    // A list takes its size from the length, so 0 is refused here, whereas the single fixed-size
    // values below are accepted with length 0.
    EXPECT_EQ(ERR_BAD_ARGUMENT, cursor_add_value(d, QVAL_U32_LIST, &v, 0));
}

TEST(QueryBuild, ValueKindsBecomeTheirValueTypes) {
    const struct {
        Tok tok;
        uint8_t type;
    } cases[] = {
        {u(7), QV_UNSIGNED},
        {i(-7), QV_SIGNED},
        {txt("ab"), QV_PLAIN},
        {multi("ab"), QV_TEXT},
        {wide("ab"), QV_TEXT16},
        {bytes("\x01\x02"), QV_BINARY},
        {date(1997, 3, 5), QV_DATE},
        {time(9, 5, 7, 25), QV_TIME},
        {stamp(1997, 3, 5, 9, 5), QV_STAMP},
    };
    for (const auto& k : cases) {
        Cur c;
        ASSERT_EQ(0u, add(c, {k.tok}));
        EXPECT_EQ(k.type, c->nodes[0].values[0].type);
        EXPECT_EQ(QF_DEFAULT, c->nodes[0].flags);
    }
    // These values show a wrong width or sign: 200 read as signed 8-bit would be -56, and 65000 as
    // signed 16-bit would be -536.
    uint8_t b = 200;
    int16_t s = -3;
    uint16_t w = 65000;
    Cur c;
    ASSERT_EQ(0u, cursor_add_value(c, QVAL_U8, &b, 0));
    EXPECT_EQ(200, c->nodes[0].values[0].integer);
    Cur d;
    ASSERT_EQ(0u, cursor_add_value(d, QVAL_I16, &s, 0));
    EXPECT_EQ(-3, d->nodes[0].values[0].integer);
    Cur e;
    ASSERT_EQ(0u, cursor_add_value(e, QVAL_U16, &w, 0));
    EXPECT_EQ(65000, e->nodes[0].values[0].integer);
    // A date keeps its parts high part first, so that bytes order as dates.
    Cur f;
    ASSERT_EQ(0u, add(f, {date(1997, 3, 5)}));
    // 1997 is 7 * 256 + 205, or 0x07 0xCD.
    EXPECT_EQ((std::vector<uint8_t>{0x07, 0xCD, 3, 5}), f->nodes[0].values[0].bytes);
}

TEST(QueryBuild, TheFirstErrorSticksUntilReset) {
    Cur c;
    EXPECT_EQ(ERR_BAD_ARGUMENT, cursor_add_op(c, QOP_EQUAL));
    // Every later building call repeats it, however good.
    EXPECT_EQ(ERR_BAD_ARGUMENT, cursor_add_field(c, 1));
    // The value is valid in itself, so the status can only be the one kept from the misplaced
    // operator.
    uint32_t v = 1;
    EXPECT_EQ(ERR_BAD_ARGUMENT, cursor_add_value(c, QVAL_U32, &v, 0));
    EXPECT_EQ(ERR_BAD_ARGUMENT, query_check_complete(c));
    EXPECT_EQ(ERR_BAD_ARGUMENT, cursor_config(c, 0, 1));
    ASSERT_EQ(0u, cursor_reset(c));
    EXPECT_EQ(0u, add(c, {fld(1), op(21), u(1)}));
    EXPECT_EQ("(21 f1 u1)", show(c));
}

TEST(QueryBuild, AnUnfinishedExpressionIsRefusedWhenUsed) {
    for (const std::vector<Tok>& toks :
         {std::vector<Tok>{fld(1), op(21)}, std::vector<Tok>{op(39), fld(1)},
          std::vector<Tok>{op(20)}, std::vector<Tok>{op(39)}}) {
        Cur c;
        // Each list is a correct beginning, so adding succeeds; only the missing operand or
        // closing parenthesis makes it unusable.
        ASSERT_EQ(0u, add(c, toks));
        EXPECT_EQ(ERR_BAD_ARGUMENT, query_check_complete(c));
        Rec r(1, 5);
        ErrorCode e = 0;
        EXPECT_FALSE(query_eval_record(c, r.root, &e));
        // A false result alone could also mean that the record does not match, so the status has
        // to tell the two apart.
        EXPECT_EQ(ERR_BAD_ARGUMENT, e);
    }
    Cur empty;
    // A cursor without any tokens counts as complete.
    EXPECT_EQ(0u, query_check_complete(empty));
}

TEST(QueryBuild, CursorHandlesAreChecked) {
    EXPECT_EQ(ERR_BAD_ARGUMENT, cursor_init(nullptr, 0, 0, nullptr));
    EXPECT_EQ(ERR_BAD_ARGUMENT, cursor_free(nullptr));
    CursorHandle none = nullptr;
    EXPECT_EQ(ERR_BAD_ARGUMENT, cursor_free(&none));
    EXPECT_EQ(ERR_BAD_ARGUMENT, cursor_reset(nullptr));
    EXPECT_EQ(ERR_BAD_ARGUMENT, cursor_add_op(nullptr, QOP_AND));
    EXPECT_EQ(ERR_BAD_ARGUMENT, cursor_add_field(nullptr, 1));
    CursorHandle c = nullptr;
    ASSERT_EQ(0u, cursor_init(nullptr, 0, 0, &c));
    EXPECT_EQ(32001, c->container);
    EXPECT_EQ(0x0106, c->flags);
    EXPECT_EQ(0u, cursor_free(&c));
    // cursor_free takes the handle's address and clears it, so c can be used again below.
    EXPECT_EQ(nullptr, c);
    // A cursor without a database cannot move.
    ASSERT_EQ(0u, cursor_init(nullptr, 0, 100, &c));
    NodePool pool;
    pool_init(&pool, 512);
    Node* rec = nullptr;
    // The pool and the output pointer are valid, which leaves the absent database as the reason
    // for the status.
    EXPECT_EQ(ERR_NO_CONTAINER, cursor_move_with(c, nullptr, true, &pool, &rec));
    pool_free(&pool);
    cursor_free(&c);
}

} // namespace
