// Cursors over stored records: the public moves read records through record
// storage. This file joins engine/tests/query/ (and so the build) once the
// record layer is on main; until then its functions do not link.
#include "index/btree_fixture.h"
#include "query_fixture.h"
#include "record/record.h"

using namespace querytest;

namespace {

// Walks a cursor over five small records and compares the record numbers that come back, in both
// directions. The fixture installs a dictionary with one number field and an index on it, then
// creates the logical files of container and index in a committed transaction. Each test calls
// fill to store the records and make to set up a cursor, then moves it. Cursor and pool are
// shared, so a walk leaves the position from which the next single move starts.
constexpr uint16_t kContainer = 100;
constexpr uint16_t kIndex = 31;
constexpr uint16_t kValue = 4;

class CursorRecordTest : public btreetest::BTreeTest {
  protected:
    void SetUp() override {
        btreetest::BTreeTest::SetUp();
        pool_init(&pool_, 512);
        open(1024);
        {
            transtest::Frame fr(db_, NEED_READ);
            ASSERT_EQ(
                0u, dict_install(&fr.f, make_dict({{1, NODE_CONTEXT}, {kValue, NODE_NUMBER}},
                                                  {{kIndex, kContainer, {{{kValue}, NODE_NUMBER}}}},
                                                  {kContainer})));
        }
        begin();
        {
            transtest::Frame fr(db_, NEED_UPDATE);
            LogicalFile lf{};
            ASSERT_EQ(0u, logical_file_create(&fr.f, kContainer, LF_CONTAINER, &lf));
            ASSERT_EQ(0u, logical_file_create(&fr.f, kIndex, LF_INDEX, &lf));
        }
        commit();
    }
    void TearDown() override {
        if (c_) cursor_free(&c_);
        pool_free(&pool_);
        btreetest::BTreeTest::TearDown();
    }

    // Stores record n of type 1 with the value, keys and all.
    void store(uint32_t n, int32_t value) {
        Rec r(1, n);
        r.number(1, kValue, value);
        begin();
        {
            transtest::Frame fr(db_, NEED_UPDATE);
            RecordKeys keys;
            record_keys_init(&keys);
            // Collects the index keys of the new record; keys_flush then writes them, and the
            // record itself follows in the same transaction, so keys and record are committed
            // together.
            ASSERT_EQ(0u, record_check_and_keys(&fr.f, &keys, kContainer, n, r.root, CHECK_ADD));
            ASSERT_EQ(0u, keys_flush(&fr.f, &keys));
            record_keys_free(&keys);
            LogicalFile lf{};
            ASSERT_EQ(0u, logical_file_find(&fr.f, kContainer, &lf));
            ASSERT_EQ(0u, record_write(&fr.f, &lf, r.root, n, RECORD_WRITE_NEW, nullptr));
        }
        commit();
    }

    // Three orders that cannot be confused: storing goes 3, 7, 9, 4, 1, number order is 1, 3, 4,
    // 7, 9, and the index on the value gives 4 (value 5), 9, 7, 3 (value 10), 1 (value 20).
    void fill() {
        for (auto [n, v] :
             std::vector<std::pair<uint32_t, int32_t>>{{3, 10}, {7, 10}, {9, 10}, {4, 5}, {1, 20}})
            store(n, v);
    }

    // Frees an earlier cursor first, so one test can run several queries. An index of 0 names none
    // and does not forbid them either.
    void make(const std::vector<Tok>& toks, uint16_t index, uint8_t mode = CURSOR_READ_RECORDS) {
        if (c_) cursor_free(&c_);
        ASSERT_EQ(0u, cursor_init(db_, 0, kContainer, &c_));
        ASSERT_EQ(0u, add(c_, toks));
        ASSERT_EQ(0u, cursor_config(c_, index, mode));
    }

    std::vector<uint32_t> forward() {
        std::vector<uint32_t> out;
        Node* rec = nullptr;
        for (ErrorCode e = cursor_first(c_, &rec, &pool_); e == 0;
             e = cursor_next(c_, &rec, &pool_))
            out.push_back(node_record_number(rec));
        return out;
    }
    std::vector<uint32_t> backward() {
        std::vector<uint32_t> out;
        Node* rec = nullptr;
        for (ErrorCode e = cursor_last(c_, &rec, &pool_); e == 0; e = cursor_prev(c_, &rec, &pool_))
            out.push_back(node_record_number(rec));
        return out;
    }

    using V = std::vector<uint32_t>;
    NodePool pool_;
    CursorHandle c_ = nullptr;
};

TEST_F(CursorRecordTest, WithIndexesForbiddenRecordsComeInNumberOrder) {
    fill();
    make({}, CURSOR_NO_INDEX);
    EXPECT_EQ((V{1, 3, 4, 7, 9}), forward());
    EXPECT_EQ((V{9, 7, 4, 3, 1}), backward());
}

TEST_F(CursorRecordTest, RecordsUnderOneKeyComeFromTheHighestNumber) {
    fill();
    make({fld(kValue), op(QOP_EQUAL), u(10)}, kIndex);
    EXPECT_EQ((V{9, 7, 3}), forward());
    EXPECT_EQ((V{3, 7, 9}), backward());
    // The records read are whole: the value is there.
    Node* rec = nullptr;
    ASSERT_EQ(0u, cursor_first(c_, &rec, &pool_));
    int32_t v = 0;
    ASSERT_EQ(0u, node_get_i32(node_find(1, rec, kValue, 1), &v));
    EXPECT_EQ(10, v);
}

// Record 1 has the highest value, 20, and so ends the index order. Repeated moves past it must not
// shift the position, or the move back would not return it.
TEST_F(CursorRecordTest, PastTheEndEveryForwardMoveEndsAndABackwardMoveReturnsTheLast) {
    fill();
    make({}, kIndex);
    EXPECT_EQ((V{4, 9, 7, 3, 1}), forward());
    Node* rec = nullptr;
    EXPECT_EQ(ERR_EOF, cursor_next(c_, &rec, &pool_));
    EXPECT_EQ(ERR_EOF, cursor_next(c_, &rec, &pool_));
    ASSERT_EQ(0u, cursor_prev(c_, &rec, &pool_));
    EXPECT_EQ(1u, node_record_number(rec));
}

// Values 10 or 20 leave out only record 4, and the rest come in number order. In the second query
// value 10 gives 9, 7, 3 as the index has them, and the number condition then drops 9.
TEST_F(CursorRecordTest, ConditionsOutsideTheIndexAreCheckedOnEveryRecord) {
    fill();
    make({fld(kValue), op(QOP_EQUAL), u(10), op(QOP_OR), fld(kValue), op(QOP_EQUAL), u(20)}, 0);
    EXPECT_EQ((V{1, 3, 7, 9}), forward());
    make({fld(kValue), op(QOP_EQUAL), u(10), op(QOP_AND), fld(QUERY_RECORD_NUMBER), op(QOP_LESS),
          u(8)},
         0);
    EXPECT_EQ((V{7, 3}), forward());
}

// The cursor is configured without an error; the contradiction shows only when it moves, and as
// ERR_BAD_ARGUMENT, not as the ERR_EOF of a query that finds nothing.
TEST_F(CursorRecordTest, ContradictingValuesFailTheFirstMove) {
    fill();
    make({fld(kValue), op(QOP_EQUAL), u(1), op(QOP_AND), fld(kValue), op(QOP_EQUAL), u(2)}, 0);
    Node* rec = nullptr;
    EXPECT_EQ(ERR_BAD_ARGUMENT, cursor_first(c_, &rec, &pool_));
}

} // namespace
