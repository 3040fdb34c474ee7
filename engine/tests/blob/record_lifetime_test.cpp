// Blob files through the public record operations: a record's blob file goes
// when the last record that refers to it goes, at commit; held exclusively the
// file is deleted, shared a "bdel" record in container 32002 names it; abort
// keeps everything.
#include <cstring>

#include "core/fileio.h"
#include "media_db.h"

namespace mediadb {
namespace {

// Each case commits a record whose blob lies in a file, then changes that record, or adds and
// deletes a second one, in another transaction that ends in commit or abort. It then checks which
// files exist, which references the deferred-deletion container lists, and whether the remaining
// record's blob reads back whole. The fixture adds such records and collects the container's
// contents. Separate tests cover the numbering of deferred deletions, a commit that fails on a
// write, and a version 113 database.
constexpr uint16_t C_BDEL = 32002;
constexpr uint16_t TAG_BDEL = 32156;
constexpr uint32_t FIRST_BDEL = 0x10001;

struct Bdel {
    uint32_t number;
    std::vector<uint8_t> reference;
};

enum class Op { Delete, Replace, Keep, AddAndDelete };

struct Case {
    const char* name;
    Op op;
    bool exclusive;
    bool commit;
    bool oldStays; // the file of the record's first blob
    // Compared only when the change produced a new reference, so the value in the Delete and Keep
    // rows has no effect.
    bool newStays; // the file of the blob the change brought in
    // Which references the "bdel" records name: 'o' the old, 'n' the new.
    const char* bdels;
};

class RecordLifetime : public MediaDb {
  protected:
    // Walks the container in cursor order. Failures are recorded with EXPECT because the ASSERT
    // macros cannot be used in a function that returns a value.
    std::vector<Bdel> bdels() {
        std::vector<Bdel> out;
        CursorHandle cursor = nullptr;
        EXPECT_EQ(0u, cursor_init(db_, 0, C_BDEL, &cursor));
        if (!cursor) return out;
        EXPECT_EQ(0u, cursor_config(cursor, 0xFFFF, 0));
        NodePool pool;
        pool_init(&pool, 1024);
        ErrorCode e = 0;
        // The first turn positions the cursor and later turns advance it. Any nonzero status
        // leaves the loop, and the check after it accepts only the end of the container, so a read
        // error cannot pass for a short list.
        for (bool first = true;; first = false) {
            Node* root = nullptr;
            e = first ? cursor_first(cursor, &root, &pool) : cursor_next(cursor, &root, &pool);
            if (e) break;
            EXPECT_EQ(TAG_BDEL, root->tag);
            EXPECT_EQ(NODE_BLOB, node_type(root));
            out.push_back(Bdel{node_record_number(root), reference_of(root)});
            pool_reset(&pool, nullptr);
        }
        EXPECT_EQ(ERR_EOF, e);
        pool_free(&pool);
        cursor_free(&cursor);
        return out;
    }
    // A record with one blob in a file; its reference comes back.
    uint32_t add_with_file(const std::string& name, uint32_t seed, std::vector<uint8_t>* ref) {
        // The checks rebuild these bytes from size and seed instead of keeping them, so 5000 must
        // match the size used there.
        const auto data = random_bytes(5000, seed);
        Node* tree = media(name, nullptr, &data);
        uint32_t number = 0;
        EXPECT_EQ(0u, record_add(db_, 0, C_MEDIA, &number, tree, 0));
        *ref = reference_of(node_find(1, tree, F_PRIVATE, 1));
        return number;
    }
};

class RecordLifetimeCases : public RecordLifetime, public ::testing::WithParamInterface<Case> {};

TEST_P(RecordLifetimeCases, FilesAndDeferredDeletions) {
    const Case& c = GetParam();
    make(c.exclusive);
    std::vector<uint8_t> oldRef, newRef;
    begin();
    const uint32_t number = add_with_file("first", 1, &oldRef);
    commit();
    ASSERT_EQ(2u, unsigned(oldRef[1])); // a file of the area
    const std::string oldFile = path_of(oldRef);
    // Without this, a row that expects the file to be gone would pass even if it had never been
    // written.
    ASSERT_TRUE(file_exists(oldFile)) << oldFile;

    begin();
    switch (c.op) {
    case Op::Delete:
        ASSERT_EQ(0u, record_delete(db_, 0, C_MEDIA, number, 0));
        break;
    case Op::Replace: {
        const auto data = random_bytes(6000, 2);
        Node* tree = media("first", nullptr, &data);
        // The reference is in the tree before the record is modified, so it can be noted here and
        // its file checked even when the transaction is aborted.
        newRef = reference_of(node_find(1, tree, F_PRIVATE, 1));
        ASSERT_EQ(0u, record_modify(db_, 0, C_MEDIA, number, tree, 0));
        break;
    }
    // Builds a tree without a blob and puts the old reference into it. The record refers to the
    // same file before and after, so the change must not count as dropping it.
    case Op::Keep: {
        Node* tree = media("renamed", nullptr, nullptr);
        Node* field = add_child(&pool_, tree, F_PRIVATE);
        ASSERT_EQ(0u, node_set_blob_ref(&pool_, field, oldRef.data(), uint16_t(oldRef.size())));
        ASSERT_EQ(0u, record_modify(db_, 0, C_MEDIA, number, tree, 0));
        break;
    }
    case Op::AddAndDelete: {
        const uint32_t brief = add_with_file("brief", 3, &newRef);
        ASSERT_EQ(0u, record_delete(db_, 0, C_MEDIA, brief, 0));
        break;
    }
    }
    const std::string newFile = newRef.empty() ? "" : path_of(newRef);
    if (c.commit)
        commit();
    else
        abort();

    EXPECT_EQ(c.oldStays, file_exists(oldFile));
    if (!newRef.empty()) {
        EXPECT_EQ(c.newStays, file_exists(newFile));
    }
    // Turns the letters into references: "o" gives a list holding oldRef alone. The lists are
    // compared whole, so a surplus entry fails as well as a missing one.
    std::vector<std::vector<uint8_t>> expected;
    for (const char* p = c.bdels; *p; ++p)
        expected.push_back(*p == 'o' ? oldRef : newRef);
    std::vector<std::vector<uint8_t>> got;
    for (const Bdel& b : bdels()) {
        EXPECT_GE(b.number, FIRST_BDEL);
        got.push_back(b.reference);
    }
    EXPECT_EQ(expected, got);

    // The record refers to a blob that reads back whole.
    Stored r = read(number);
    if (c.op == Op::Delete && c.commit) {
        EXPECT_EQ(ERR_NOT_FOUND, r.status);
        return;
    }
    ASSERT_EQ(0u, r.status);
    // An aborted Replace must leave the record as it was: with commit false this is false, so
    // oldRef and its 5000 bytes are expected although newRef is filled in.
    const bool replaced = c.op == Op::Replace && c.commit;
    EXPECT_EQ(replaced ? newRef : oldRef, r.priv);
    ErrorCode e = 0;
    EXPECT_EQ(replaced ? random_bytes(6000, 2) : random_bytes(5000, 1), blob_of(r.priv, &e));
    EXPECT_EQ(0u, e);
}

// The flags run exclusive, commit, oldStays, newStays. DeleteShared, for example, has false, true,
// true, false: a committed delete in shared mode leaves the old file in place and one "bdel"
// record names it.
const Case kCases[] = {
    {"DeleteExclusive", Op::Delete, true, true, false, false, ""},
    {"DeleteExclusiveAborted", Op::Delete, true, false, true, false, ""},
    {"DeleteShared", Op::Delete, false, true, true, false, "o"},
    {"DeleteSharedAborted", Op::Delete, false, false, true, false, ""},
    {"ReplaceExclusive", Op::Replace, true, true, false, true, ""},
    {"ReplaceShared", Op::Replace, false, true, true, true, "o"},
    // The new blob's file is not referenced after the abort, but abort deletes nothing.
    {"ReplaceExclusiveAborted", Op::Replace, true, false, true, true, ""},
    {"KeepExclusive", Op::Keep, true, true, true, false, ""},
    {"KeepShared", Op::Keep, false, true, true, false, ""},
    {"AddAndDeleteExclusive", Op::AddAndDelete, true, true, true, false, ""},
    {"AddAndDeleteShared", Op::AddAndDelete, false, true, true, true, "n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, RecordLifetimeCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return i.param.name; });

TEST_F(RecordLifetime, DeferredDeletionsAreNumberedOnFromTheFirst) {
    make(false);
    std::vector<uint8_t> refs[3];
    uint32_t numbers[3];
    begin();
    for (uint32_t i = 0; i < 3; ++i)
        numbers[i] = add_with_file("item" + std::to_string(i), 10 + i, &refs[i]);
    commit();
    // Items 0 and 2 are deleted before item 1, so the expected order 0, 2, 1 shows that the
    // numbers follow the order of deletion and not that of the records.
    begin();
    ASSERT_EQ(0u, record_delete(db_, 0, C_MEDIA, numbers[0], 0));
    ASSERT_EQ(0u, record_delete(db_, 0, C_MEDIA, numbers[2], 0));
    commit();
    begin();
    ASSERT_EQ(0u, record_delete(db_, 0, C_MEDIA, numbers[1], 0));
    commit();
    const auto list = bdels();
    ASSERT_EQ(3u, list.size());
    EXPECT_EQ(FIRST_BDEL, list[0].number);
    EXPECT_LT(list[0].number, list[1].number);
    EXPECT_LT(list[1].number, list[2].number);
    EXPECT_EQ(refs[0], list[0].reference);
    EXPECT_EQ(refs[2], list[1].reference);
    EXPECT_EQ(refs[1], list[2].reference);
    for (const auto& r : refs)
        EXPECT_TRUE(file_exists(path_of(r)));
}

// A commit that fails after the blob step rolls the delete back: the record is
// still there, so its blob file must be too.
TEST_F(RecordLifetime, AFailedCommitKeepsTheFileOfTheRecordItKeeps) {
    make(true);
    std::vector<uint8_t> ref;
    begin();
    const uint32_t number = add_with_file("kept", 1, &ref);
    commit();
    begin();
    ASSERT_EQ(0u, record_delete(db_, 0, C_MEDIA, number, 0));
    // Set after the delete, so that the count starts here and the first write from now on fails.
    file_fault_set(FAULT_WRITE, 1, ERR_IO_DISK_FULL, false);
    EXPECT_NE(0u, trans_commit(&trans_));
    // The fault has to go before the rollback and the reads, which are expected to work normally.
    file_fault_clear();
    // The failed commit may already have ended the transaction and cleared the handle, so abort is
    // called only if one is left.
    if (trans_) trans_abort(&trans_);
    Stored r = read(number);
    ASSERT_EQ(0u, r.status);
    ASSERT_EQ(ref, r.priv);
    ErrorCode e = 0;
    EXPECT_EQ(random_bytes(5000, 1), blob_of(r.priv, &e));
    EXPECT_EQ(0u, e);
    // Deleting it again succeeds and takes the file with it.
    begin();
    ASSERT_EQ(0u, record_delete(db_, 0, C_MEDIA, number, 0));
    const std::string file = path_of(ref);
    commit();
    EXPECT_FALSE(file_exists(file));
}

// Version 113 files have no container for deferred deletions and settle no
// blob files at commit: deleting a record that refers to a blob file commits
// and leaves the file alone.
TEST_F(RecordLifetime, Version113CommitsLeaveBlobFilesAlone) {
    // This database serves only to produce a real blob file, which the version 113 records then
    // refer to.
    make(false);
    std::vector<uint8_t> ref;
    begin();
    add_with_file("source", 3, &ref);
    commit();
    const std::string blobFile = path_of(ref);
    ASSERT_TRUE(file_exists(blobFile));

    const std::string old = dir_ + "/old.db";
    CreateParams params{};
    params.blockSize = 2048;
    params.version = 113;
    DbHandle db113 = nullptr;
    ASSERT_EQ(0u, db_create(env_, old.c_str(), nullptr, 0, nullptr,
                            "0 @10@ field MediaRec\n 1 type context\n"
                            "0 @3@ field Name\n 1 type text\n"
                            "0 @16@ field PrivateData\n 1 type blob\n"
                            "0 @100@ container Media\n",
                            &params, &db113));
    for (uint32_t flags : {0u, uint32_t(DB_OPEN_EXCLUSIVE)}) {
        ErrorCode e = 0;
        Node* root = node_create(&pool_, T_MEDIA, 0, &e);
        ASSERT_EQ(0u, node_set_text(&pool_, add_child(&pool_, root, F_NAME), "old"));
        ASSERT_EQ(0u, node_set_blob_ref(&pool_, add_child(&pool_, root, F_PRIVATE), ref.data(),
                                        uint16_t(ref.size())));
        // The mode is chosen on opening, so the database is closed and opened again with this
        // pass's flags. The first pass closes the handle from db_create, the second the one opened
        // by the first.
        ASSERT_EQ(0u, db_close(&db113));
        ASSERT_EQ(0u, db_open(env_, old.c_str(), nullptr, flags, &db113, nullptr));
        uint32_t number = 0;
        TransHandle t = nullptr;
        ASSERT_EQ(0u, trans_begin(db113, 0, TRANS_TYPE_UPDATE, 10, &t));
        ASSERT_EQ(0u, record_add(db113, 0, C_MEDIA, &number, root, 0));
        ASSERT_EQ(0u, trans_commit(&t));
        ASSERT_EQ(0u, trans_begin(db113, 0, TRANS_TYPE_UPDATE, 10, &t));
        ASSERT_EQ(0u, record_delete(db113, 0, C_MEDIA, number, 0));
        EXPECT_EQ(0u, trans_commit(&t)) << "flags " << flags;
        if (t) trans_abort(&t);
        RecordBuffer buffer;
        record_buffer_init(&buffer, 0);
        const uint32_t list[2] = {number, 0};
        EXPECT_EQ(ERR_NOT_FOUND, record_read(db113, 0, C_MEDIA, list, &buffer));
        record_buffer_free(&buffer);
        // This must hold in the exclusive pass too, where the databases of the other tests delete
        // the file at commit.
        EXPECT_TRUE(file_exists(blobFile));
    }
    ASSERT_EQ(0u, db_close(&db113));
}

} // namespace
} // namespace mediadb
