// Blob lifetime per transaction: references taken and released by record
// walks, and the commit step that deletes or records unreferenced files. The
// "bdel" record itself is written through the record layer; here a recording
// writer stands in for it.
#include <vector>

#include "blob/lifetime.h"
#include "blob_fixture.h"
#include "core/seams.h"

namespace blobtest {
namespace {

std::vector<std::vector<uint8_t>>& bdels() {
    static std::vector<std::vector<uint8_t>> b;
    return b;
}
ErrorCode record_bdel(CallFrame*, const uint8_t* r, uint16_t length) {
    bdels().emplace_back(r, r + length);
    return 0;
}

template <bool Exclusive> class LifetimeTest : public BlobTest {
  protected:
    uint8_t create_flags() const override { return Exclusive ? DB_CREATE_EXCLUSIVE : 0; }
    void SetUp() override {
        BlobTest::SetUp();
        bdels().clear();
    }

    // A record with a copy of the blob field under a child.
    Node* record_with(const Node* blob) {
        ErrorCode e = 0;
        Node* root = node_create(&pool_, 600, 1, &e);
        Node* child = node_create(&pool_, 601, 0, &e);
        Node* field = node_create(&pool_, blob->tag, 0, &e);
        EXPECT_EQ(0u, node_set_blob_ref(&pool_, field, ref(blob), blob->length));
        node_add_child(root, child, 0);
        node_add_child(child, field, 0);
        return root;
    }
    // Runs one "transaction" of record walks, then commits or aborts it.
    ErrorCode walk(const std::vector<std::pair<Node*, uint8_t>>& steps, bool commit) {
        CallFrame frame;
        ErrorCode e = call_enter(db_, 0, NEED_NONE, 0, 0, nullptr, &frame);
        if (!e) e = seam_dict_bind(&frame);
        for (const auto& s : steps)
            if (!e) e = blob_touch_record(&frame, s.first, s.second);
        if (!e && commit) e = blob_touched_commit(&frame, record_bdel);
        if (!e && commit) blob_touched_committed(&frame);
        if (!commit) blob_abort_touched(&frame);
        EXPECT_EQ(nullptr, blob_touched(db_));
        call_exit(&frame, &e);
        return e;
    }
};

using Shared = LifetimeTest<false>;
using Exclusive = LifetimeTest<true>;

TEST_F(Shared, CountsPerDistinctReference) {
    Node* a = write_blob(AREA_CHECKED, random_bytes(5000, 1));
    Node* b = write_blob(AREA_CHECKED, random_bytes(5000, 2));
    Node* inline_ = write_blob(AREA_CHECKED, random_bytes(10, 3));
    Node* ra = record_with(a);
    Node* rb = record_with(b);
    Node* ri = record_with(inline_);
    CallFrame frame;
    ASSERT_EQ(0u, call_enter(db_, 0, NEED_NONE, 0, 0, nullptr, &frame));
    // A modify that keeps blob a and drops blob b; inline blobs are not counted.
    ASSERT_EQ(0u, blob_touch_record(&frame, ra, BLOB_TOUCH_DELETE));
    ASSERT_EQ(0u, blob_touch_record(&frame, rb, BLOB_TOUCH_DELETE));
    ASSERT_EQ(0u, blob_touch_record(&frame, ra, BLOB_TOUCH_ADD));
    ASSERT_EQ(0u, blob_touch_record(&frame, ri, BLOB_TOUCH_ADD));
    EXPECT_EQ(ERR_BAD_ARGUMENT, blob_touch_record(&frame, ra, 3));
    const auto* list = blob_touched(db_);
    ASSERT_NE(nullptr, list);
    ASSERT_EQ(2u, list->size());
    EXPECT_EQ(1u, (*list)[0].taken);
    EXPECT_EQ(1u, (*list)[0].released);
    EXPECT_FALSE((*list)[0].firstAdd);
    EXPECT_FALSE(blob_touched_dropped((*list)[0]));
    EXPECT_TRUE(blob_touched_dropped((*list)[1]));
    blob_abort_touched(&frame);
    ErrorCode e = 0;
    call_exit(&frame, &e);
}

TEST_F(Shared, DroppedBlobsGetDeferredDeletionRecords) {
    Node* kept = write_blob(AREA_CHECKED, random_bytes(5000, 1));
    Node* dropped = write_blob(AREA_CHECKED, random_bytes(5000, 2));
    Node* brief = write_blob(AREA_CHECKED, random_bytes(5000, 3));
    ASSERT_EQ(3u, count_files(dir_));
    ASSERT_EQ(0u, walk({{record_with(kept), BLOB_TOUCH_ADD},
                        {record_with(dropped), BLOB_TOUCH_DELETE},
                        {record_with(brief), BLOB_TOUCH_ADD},
                        {record_with(brief), BLOB_TOUCH_DELETE}},
                       true));
    // Not exclusive: the files stay and each dropped reference is recorded.
    EXPECT_EQ(3u, count_files(dir_));
    ASSERT_EQ(2u, bdels().size());
    EXPECT_EQ(std::vector<uint8_t>(ref(dropped), ref(dropped) + dropped->length), bdels()[0]);
    EXPECT_EQ(std::vector<uint8_t>(ref(brief), ref(brief) + brief->length), bdels()[1]);
}

TEST_F(Exclusive, DroppedBlobFilesAreDeletedAtCommit) {
    Node* kept = write_blob(AREA_CHECKED, random_bytes(5000, 1));
    Node* dropped = write_blob(AREA_CHECKED, random_bytes(5000, 2));
    Node* fresh = write_blob(AREA_CHECKED, random_bytes(5000, 3));
    std::string keptFile = blob_file(kept), droppedFile = blob_file(dropped);
    // One modify keeps blob kept; another replaces dropped by fresh.
    ASSERT_EQ(0u, walk({{record_with(kept), BLOB_TOUCH_DELETE},
                        {record_with(kept), BLOB_TOUCH_ADD},
                        {record_with(dropped), BLOB_TOUCH_DELETE},
                        {record_with(fresh), BLOB_TOUCH_ADD}},
                       true));
    EXPECT_TRUE(bdels().empty());
    EXPECT_EQ(2u, count_files(dir_));
    EXPECT_EQ(random_bytes(5000, 3), read_blob(fresh));
    EXPECT_FALSE(read_file(keptFile).empty());
    EXPECT_TRUE(read_file(droppedFile).empty());
}

TEST_F(Exclusive, AbortDeletesNothing) {
    Node* dropped = write_blob(AREA_CHECKED, random_bytes(5000, 2));
    ASSERT_EQ(0u, walk({{record_with(dropped), BLOB_TOUCH_DELETE}}, false));
    EXPECT_EQ(1u, count_files(dir_));
    EXPECT_TRUE(bdels().empty());
}

} // namespace
} // namespace blobtest
