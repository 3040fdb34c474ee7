// A cursor goes on from the leaf element it stopped at. Whatever changed the
// tree between two moves — the cursor's own handle, a second handle on the
// file, another process — the next move sees the committed records as they
// are now: new ones that sort after the position come back, deleted ones
// do not, and a deleted current record does not stop the walk.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "file/block.h"
#include "index/btree.h"
#include "platform/byteorder.h"

namespace {

const char* const kSchema = "0 @1@ field Item\r\n  1 type context\r\n"
                            "0 @2@ field Parent\r\n  1 type context\r\n"
                            "0 @3@ field Name\r\n  1 type text\r\n"
                            "0 @30@ index ByName\r\n  1 type compound\r\n  1 unique\r\n"
                            "  1 field 2\r\n  1 field 3\r\n"
                            "\r\n\r\n\x1a";
constexpr uint16_t kData = 32001, kByName = 30, kNoIndex = 0xFFFF;
constexpr uint16_t TAG_ITEM = 1, TAG_PARENT = 2, TAG_NAME = 3;

struct Handle {
    DbEnvHandle env = nullptr;
    DbHandle db = nullptr;
    NodePool pool{};
    explicit Handle(const std::string& path, bool create = false) {
        pool_init(&pool, 512);
        EXPECT_EQ(0u, env_start(256, nullptr, &env));
        if (create)
            EXPECT_EQ(0u, db_create(env, path.c_str(), nullptr, 0, nullptr, kSchema, nullptr, &db));
        else
            EXPECT_EQ(0u, db_open(env, path.c_str(), nullptr, 0, &db, nullptr));
    }
    ~Handle() {
        pool_free(&pool);
        db_close(&db);
        env_end(&env);
    }
    // Adds an item of folder 1 with the name; returns its record number.
    // flags 0: inside a transaction the caller began.
    uint32_t add(const std::string& name, uint16_t flags = 0x0100 | 10) {
        ErrorCode e = 0;
        Node* root = node_create(&pool, TAG_ITEM, 0, &e);
        Node* parent = node_create(&pool, TAG_PARENT, 0, &e);
        node_add_child(root, parent, 32767);
        node_set_context(&pool, parent, 1);
        Node* n = node_create(&pool, TAG_NAME, 0, &e);
        node_add_child(root, n, 32767);
        node_set_text(&pool, n, name.c_str());
        uint32_t number = 0;
        EXPECT_EQ(0u, record_add(db, 0, kData, &number, root, flags)) << name;
        pool_reset(&pool, nullptr);
        return number;
    }
    void remove(uint32_t number) {
        EXPECT_EQ(0u, record_delete(db, 0, kData, number, 0x0100 | 10));
    }
};

std::string name_of(Node* record) {
    Node* n = node_find(1, record, TAG_NAME, 1);
    if (!n) return "?";
    char buf[1024] = {};
    uint16_t size = sizeof buf;
    if (node_get_text(n, buf, &size)) return "?";
    return buf;
}

// A directory of the test's own under the temporary directory, emptied
// when made and removed when the test ends (an assertion that fails too).
struct TempDir {
    std::string path;
    explicit TempDir(const std::string& stem)
        : path(std::filesystem::temp_directory_path() / (stem + std::to_string(getpid()))) {
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
};

std::string item(int i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "item%04d", i);
    return buf;
}

class CursorResumeTest : public ::testing::TestWithParam<uint16_t> {
  protected:
    void SetUp() override {
        std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& ch : test) // parameterised names carry a slash
            if (ch == '/') ch = '_';
        dir_ = std::filesystem::temp_directory_path() /
               ("cursor_resume_" + std::to_string(getpid()) + "_" + test);
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        path_ = dir_ + "/resume.db";
        a_ = std::make_unique<Handle>(path_, true);
        // Every other name, so that new ones fit between.
        for (int i = 0; i < 60; i += 2)
            numbers_.push_back(a_->add(item(i)));
        ASSERT_EQ(0u, cursor_init(a_->db, 0, kData, &c_));
        if (GetParam() == kByName) {
            const uint32_t folder = 1;
            cursor_add_field(c_, TAG_PARENT);
            cursor_add_op(c_, 21);
            cursor_add_value(c_, 4, &folder, 0);
        } else {
            cursor_add_field(c_, TAG_NAME);
        }
        ASSERT_EQ(0u, cursor_config(c_, GetParam(), 1));
    }
    void TearDown() override {
        cursor_free(&c_);
        a_.reset();
        std::filesystem::remove_all(dir_);
    }
    // Moves the cursor on n times (first when starting); the names it gave.
    std::vector<std::string> moves(int n, bool first = false) {
        std::vector<std::string> out;
        for (int i = 0; i < n; ++i) {
            Node* rec = nullptr;
            ErrorCode e = first && i == 0 ? cursor_first(c_, &rec, &a_->pool)
                                          : cursor_next(c_, &rec, &a_->pool);
            out.push_back(e ? "end" : name_of(rec));
            pool_reset(&a_->pool, nullptr);
            if (e) break;
        }
        return out;
    }
    // Adds or deletes through a second handle of this process.
    void in_second_handle(const std::function<void(Handle&)>& change) {
        Handle b(path_);
        change(b);
    }
    // The same in a child process.
    void in_child(const std::function<void(Handle&)>& change) {
        pid_t child = fork();
        ASSERT_NE(-1, child);
        if (child == 0) {
            int code = 0;
            {
                Handle b(path_);
                change(b);
                code = ::testing::Test::HasFailure() ? 1 : 0;
            }
            _exit(code);
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }

    std::string dir_, path_;
    std::unique_ptr<Handle> a_;
    CursorHandle c_ = nullptr;
    std::vector<uint32_t> numbers_; // of item0000, item0002, ...
};

// With the name index the order is by name; without an index by record
// number, which is the same order for names added in order. New names sort
// after the position only in the index order, so the table differs there.
TEST_P(CursorResumeTest, ChangesOfTheCursorsOwnHandleShowInTheNextMove) {
    EXPECT_EQ((std::vector<std::string>{"item0000", "item0002"}), moves(2, true));
    a_->remove(numbers_[2]); // item0004
    a_->remove(numbers_[1]); // the current record
    EXPECT_EQ((std::vector<std::string>{"item0006"}), moves(1));
    const uint32_t added = a_->add(GetParam() == kByName ? item(7) : item(99));
    (void)added;
    EXPECT_EQ((std::vector<std::string>{GetParam() == kByName ? "item0007" : "item0008"}),
              moves(1));
}

TEST_P(CursorResumeTest, ASecondHandlesCommitShowsInTheNextMove) {
    EXPECT_EQ((std::vector<std::string>{"item0000", "item0002", "item0004"}), moves(3, true));
    in_second_handle([&](Handle& b) {
        b.remove(numbers_[3]); // item0006
        b.add(item(5));
    });
    if (GetParam() == kByName)
        EXPECT_EQ((std::vector<std::string>{"item0005", "item0008"}), moves(2));
    else
        EXPECT_EQ((std::vector<std::string>{"item0008", "item0010"}), moves(2));
    // The current record deleted under the cursor: the walk goes on after it.
    in_second_handle([&](Handle& b) { b.remove(numbers_[GetParam() == kByName ? 4 : 5]); });
    EXPECT_EQ((std::vector<std::string>{GetParam() == kByName ? "item0010" : "item0012"}),
              moves(1));
}

TEST_P(CursorResumeTest, AnotherProcesssCommitShowsInTheNextMove) {
    EXPECT_EQ((std::vector<std::string>{"item0000", "item0002"}), moves(2, true));
    in_child([&](Handle& b) {
        b.remove(numbers_[2]); // item0004
        b.add(item(3));
    });
    EXPECT_EQ((std::vector<std::string>{GetParam() == kByName ? "item0003" : "item0006"}),
              moves(1));
    in_child([&](Handle& b) { b.remove(numbers_[3]); }); // item0006
    EXPECT_EQ((std::vector<std::string>{"item0008"}), moves(1));
    // Walk to the end: every record is still there once.
    std::vector<std::string> rest = moves(100);
    EXPECT_EQ("end", rest.back());
    EXPECT_EQ(GetParam() == kByName ? 26u : 27u, rest.size()) << rest.size();
}

// Enough new records to give both trees new roots: the next move must not
// use the logical files the cursor found before.
TEST_P(CursorResumeTest, AnotherProcessGrowingTheTreesShowsInTheNextMove) {
    EXPECT_EQ((std::vector<std::string>{"item0000", "item0002"}), moves(2, true));
    in_child([&](Handle& b) {
        TransHandle t = nullptr;
        ASSERT_EQ(0u, trans_begin(b.db, 0, TRANS_TYPE_UPDATE, 10, &t));
        for (int i = 1000; i < 1600; ++i)
            b.add(item(i), 0);
        ASSERT_EQ(0u, trans_commit(&t));
    });
    std::vector<std::string> rest = moves(1000);
    ASSERT_EQ(28u + 600u + 1u, rest.size());
    EXPECT_EQ("item0004", rest.front());
    EXPECT_EQ("item1599", rest[rest.size() - 2]);
    EXPECT_EQ("end", rest.back());
}

// An empty container has no tree; the cursor must not keep believing so once
// another process gave it one.
TEST(CursorFiles, AnotherProcesssFirstRecordShowsInAnEmptyContainer) {
    const TempDir tmp("cursor_files_");
    const std::string& dir = tmp.path;
    const std::string path = dir + "/empty.db";
    {
        Handle a(path, true);
        CursorHandle c = nullptr;
        ASSERT_EQ(0u, cursor_init(a.db, 0, kData, &c));
        cursor_add_field(c, TAG_NAME);
        ASSERT_EQ(0u, cursor_config(c, kNoIndex, 1));
        Node* rec = nullptr;
        EXPECT_EQ(ERR_EOF, cursor_first(c, &rec, &a.pool));
        pid_t child = fork();
        ASSERT_NE(-1, child);
        if (child == 0) {
            int code = 1;
            {
                Handle b(path);
                b.add(item(1));
                code = ::testing::Test::HasFailure() ? 1 : 0;
            }
            _exit(code);
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        ASSERT_EQ(0u, cursor_first(c, &rec, &a.pool));
        EXPECT_EQ("item0001", name_of(rec));
        cursor_free(&c);
    }
}

// An index walk reads each record from the container leaf of the record it
// read before: the next ones in number order, records further on or below
// in the same leaf, records of other leaves, and records long enough to take
// several elements must all come back whole.
TEST(CursorReads, RecordsInAnOrderFarFromTheirNumbersComeBackWhole) {
    const TempDir tmp("cursor_reads_");
    const std::string& dir = tmp.path;
    {
        Handle a(dir + "/reads.db", true);
        // order[k]: the record (by adding position) whose name sorts k-th.
        constexpr int N = 500;
        std::vector<int> order;
        for (int i = 0; i < 60; ++i) // neighbours in number order
            order.push_back(i);
        for (int i : {70, 61, 60, 62, 66, 65, 80, 79, 63, 64, 67, 68, 69})
            order.push_back(i); // a few on, then back, within a leaf
        std::vector<int> rest;
        for (int i = 71; i < N; ++i)
            if (i != 79 && i != 80) rest.push_back(i);
        uint32_t r = 12345; // a fixed shuffle: records of other leaves
        for (size_t i = rest.size(); i > 1; --i) {
            r = r * 1103515245u + 12345u;
            std::swap(rest[i - 1], rest[(r >> 8) % i]);
        }
        order.insert(order.end(), rest.begin(), rest.end());
        ASSERT_EQ(size_t(N), order.size());
        std::vector<std::string> names(N);
        for (int k = 0; k < N; ++k) {
            const int i = order[size_t(k)];
            names[size_t(i)] = item(k) + (i % 7 == 3 ? std::string(700, char('a' + i % 26)) : "");
        }
        TransHandle t = nullptr;
        ASSERT_EQ(0u, trans_begin(a.db, 0, TRANS_TYPE_UPDATE, 10, &t));
        for (int i = 0; i < N; ++i)
            a.add(names[size_t(i)], 0);
        ASSERT_EQ(0u, trans_commit(&t));

        CursorHandle c = nullptr;
        ASSERT_EQ(0u, cursor_init(a.db, 0, kData, &c));
        const uint32_t folder = 1;
        cursor_add_field(c, TAG_PARENT);
        cursor_add_op(c, 21);
        cursor_add_value(c, 4, &folder, 0);
        ASSERT_EQ(0u, cursor_config(c, kByName, 1));
        Node* rec = nullptr;
        ErrorCode e = cursor_first(c, &rec, &a.pool);
        int k = 0;
        for (; e == 0; ++k, e = cursor_next(c, &rec, &a.pool)) {
            ASSERT_LT(k, N);
            Node* n = node_find(1, rec, TAG_NAME, 1);
            ASSERT_NE(nullptr, n);
            char buf[1024] = {};
            uint16_t size = sizeof buf;
            ASSERT_EQ(0u, node_get_text(n, buf, &size));
            EXPECT_EQ(names[size_t(order[size_t(k)])], buf) << k;
            pool_reset(&a.pool, nullptr);
        }
        EXPECT_EQ(ERR_EOF, e);
        EXPECT_EQ(N, k);
        cursor_free(&c);
    }
}

// A scan judged on stored fields passes over the records the query turns
// down, many leaves of them in one move, and stops on the others: records
// it takes, records of several elements (judged where the walk stops), and
// records added by another handle between two moves.
TEST(CursorReads, AScanPassesOverTurnedDownRecordsAndKeepsTheRest) {
    const TempDir tmp("cursor_pass_");
    const std::string& dir = tmp.path;
    {
        const std::string path = dir + "/pass.db";
        Handle a(path, true);
        constexpr int N = 4000;
        std::vector<std::string> names(N);
        for (int i = 0; i < N; ++i) {
            // Runs of turned-down records over many leaves (none from 1000 to
            // 2999), and long records holding the text only far in.
            const bool cat = i < 1000 ? i % 9 == 4 : i >= 3000 && i % 5 == 0;
            names[size_t(i)] = item(i) + (cat ? "cat" : "dog");
            if (i % 97 == 5) names[size_t(i)] += std::string(600, 'x') + (i % 2 ? "Cat" : "cow");
        }
        std::vector<uint32_t> numbers(N);
        TransHandle t = nullptr;
        ASSERT_EQ(0u, trans_begin(a.db, 0, TRANS_TYPE_UPDATE, 10, &t));
        for (int i = 0; i < N; ++i)
            numbers[size_t(i)] = a.add(names[size_t(i)], 0);
        ASSERT_EQ(0u, trans_commit(&t));
        const auto wanted = [](const std::string& name) {
            std::string low = name;
            for (char& ch : low)
                ch = char(std::tolower(static_cast<unsigned char>(ch)));
            return low.find("cat") != std::string::npos;
        };

        CursorHandle c = nullptr;
        ASSERT_EQ(0u, cursor_init(a.db, 0, kData, &c));
        const char* pattern = "*cat*";
        cursor_add_field(c, TAG_NAME);
        cursor_add_op(c, 24);
        cursor_add_value(c, 12, pattern, uint32_t(std::strlen(pattern)));
        ASSERT_EQ(0u, cursor_config(c, kNoIndex, 1));
        std::vector<std::string> expected, got;
        for (const std::string& name : names)
            if (wanted(name)) expected.push_back(name);
        Node* rec = nullptr;
        ErrorCode e = cursor_first(c, &rec, &a.pool);
        for (; e == 0; e = cursor_next(c, &rec, &a.pool)) {
            got.push_back(name_of(rec));
            pool_reset(&a.pool, nullptr);
            // Past the first run, another handle adds a record the query
            // takes, far on, and deletes one it would have taken.
            if (got.size() == 50) {
                Handle b(path);
                names.push_back("late cat");
                b.add(names.back());
                b.remove(numbers[3005]);
                expected.erase(std::find(expected.begin(), expected.end(), names[3005]));
                expected.push_back(names.back());
            }
        }
        EXPECT_EQ(ERR_EOF, e);
        EXPECT_EQ(expected, got);
        cursor_free(&c);
    }
}

// A damaged file whose chain of container leaves turns back to an earlier
// leaf ends a walk in record order with ERR_BLOCK_CORRUPT, whether each move
// takes the next record or a query passes over every record: the walk
// never goes round the ring.
TEST(CursorReads, ALeafChainTurningBackEndsTheWalk) {
    const TempDir tmp("cursor_ring_");
    const std::string& dir = tmp.path;
    const std::string path = dir + "/ring.db";
    constexpr int N = 400;
    constexpr uint32_t B = 2048;
    {
        DbEnvHandle env = nullptr;
        ASSERT_EQ(0u, env_start(256, nullptr, &env));
        CreateParams p{};
        p.blockSize = B;
        p.logBlocks = 8;
        p.extBlocks = 16;
        p.noKey = 1; // blocks stored as they are, to be changed here
        p.version = 200;
        DbHandle db = nullptr;
        ASSERT_EQ(0u, db_create(env, path.c_str(), nullptr, 0, nullptr, kSchema, &p, &db));
        ASSERT_EQ(0u, db_close(&db));
        env_end(&env);
        Handle a(path);
        TransHandle t = nullptr;
        ASSERT_EQ(0u, trans_begin(a.db, 0, TRANS_TYPE_UPDATE, 10, &t));
        for (int i = 0; i < N; ++i)
            a.add(item(i), 0);
        ASSERT_EQ(0u, trans_commit(&t));
    }
    // The container's leaves in chain order; the third one's next link is
    // pointed back at the first.
    std::vector<uint8_t> file;
    {
        FILE* f = std::fopen(path.c_str(), "rb");
        ASSERT_NE(nullptr, f);
        uint8_t buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
            file.insert(file.end(), buf, buf + n);
        std::fclose(f);
    }
    std::vector<uint32_t> leaves;
    std::vector<uint32_t> nexts;
    for (uint32_t at = 2048; at + B <= file.size(); at += B) {
        const uint8_t* b = file.data() + at;
        if ((b[BLOCK_KIND] & 0x0F) == BT_KIND_LEAF && b[BLOCK_LEVEL] == 0 &&
            le_get16(b + BLOCK_OWNER) == kData) {
            leaves.push_back(at);
            nexts.push_back(le_get32(b + BLOCK_NEXT));
        }
    }
    ASSERT_GE(leaves.size(), 4u);
    std::vector<uint32_t> chain;
    for (uint32_t l : leaves)
        if (std::find(nexts.begin(), nexts.end(), l) == nexts.end()) chain.push_back(l);
    ASSERT_EQ(1u, chain.size()); // the first leaf
    while (chain.size() < leaves.size()) {
        const size_t k = size_t(std::find(leaves.begin(), leaves.end(), chain.back()) -
                                leaves.begin());
        chain.push_back(nexts[k]);
    }
    uint8_t* third = file.data() + chain[2];
    le_put32(third + BLOCK_NEXT, chain[0]);
    block_checksum_set(third, B);
    {
        FILE* f = std::fopen(path.c_str(), "r+b");
        ASSERT_NE(nullptr, f);
        ASSERT_EQ(0, std::fseek(f, long(chain[2]), SEEK_SET));
        ASSERT_EQ(size_t(B), std::fwrite(third, 1, B, f));
        std::fclose(f);
    }
    {
        Handle a(path);
        for (const char* pattern : {static_cast<const char*>(nullptr), "*nothing*"}) {
            CursorHandle c = nullptr;
            ASSERT_EQ(0u, cursor_init(a.db, 0, kData, &c));
            if (pattern) {
                cursor_add_field(c, TAG_NAME);
                cursor_add_op(c, 24);
                cursor_add_value(c, 12, pattern, 0);
            }
            ASSERT_EQ(0u, cursor_config(c, kNoIndex, 1));
            Node* rec = nullptr;
            ErrorCode e = cursor_first(c, &rec, &a.pool);
            int steps = 0;
            for (; e == 0 && steps < 4 * N; ++steps) {
                pool_reset(&a.pool, nullptr);
                e = cursor_next(c, &rec, &a.pool);
            }
            pool_reset(&a.pool, nullptr);
            EXPECT_EQ(ERR_BLOCK_CORRUPT, e) << (pattern ? pattern : "no query");
            EXPECT_LT(steps, N) << (pattern ? pattern : "no query");
            cursor_free(&c);
        }
    }
}

// Records read in ascending number order a few leaves apart are found from
// the parent element of the last one's leaf: strides within a leaf, across
// a few leaves, past what the parent block can lead to, and back down, in a
// container three levels deep, with records of several elements. Another
// process's commit between two moves (records deleted and added, so that
// leaves and their parents change) and this handle's own change must show
// as a search from the root would show them.
TEST(CursorReads, RecordsAFewLeavesApartComeBackAsAfterASearch) {
    const TempDir tmp("cursor_strides_");
    const std::string& dir = tmp.path;
    {
        const std::string path = dir + "/strides.db";
        Handle a(path, true);
        constexpr int N = 9000;
        std::vector<int> order; // order[k]: the record (by adding position) whose name sorts k-th
        std::vector<bool> used(N, false);
        auto run = [&](int from, int step, int count) {
            for (int i = from, n = 0; i < N && n < count; i += step, ++n)
                if (!used[size_t(i)]) {
                    used[size_t(i)] = true;
                    order.push_back(i);
                }
        };
        run(0, 1, 30);
        run(40, 7, 40);
        run(400, 45, 60);
        run(3200, 333, 12);
        run(20, 1, 10); // back down
        run(7000, 1500, 2);
        run(3201, 60, 80);
        std::vector<int> rest;
        for (int i = 0; i < N; ++i)
            if (!used[size_t(i)]) rest.push_back(i);
        // Every third of the rest ascending, the others shuffled.
        uint32_t r = 777;
        for (size_t i = rest.size(); i > 1; --i) {
            r = r * 1103515245u + 12345u;
            if (i % 3) std::swap(rest[i - 1], rest[(r >> 8) % i]);
        }
        order.insert(order.end(), rest.begin(), rest.end());
        ASSERT_EQ(size_t(N), order.size());
        std::vector<std::string> names(N);
        for (int k = 0; k < N; ++k) {
            const int i = order[size_t(k)];
            char buf[16];
            std::snprintf(buf, sizeof buf, "n%05d", k);
            names[size_t(i)] = buf + (i % 97 == 5 ? std::string(600, char('a' + i % 26)) : "");
        }
        std::vector<uint32_t> numbers(N);
        TransHandle t = nullptr;
        ASSERT_EQ(0u, trans_begin(a.db, 0, TRANS_TYPE_UPDATE, 10, &t));
        for (int i = 0; i < N; ++i)
            numbers[size_t(i)] = a.add(names[size_t(i)], 0);
        ASSERT_EQ(0u, trans_commit(&t));

        CursorHandle c = nullptr;
        ASSERT_EQ(0u, cursor_init(a.db, 0, kData, &c));
        const uint32_t folder = 1;
        cursor_add_field(c, TAG_PARENT);
        cursor_add_op(c, 21);
        cursor_add_value(c, 4, &folder, 0);
        ASSERT_EQ(0u, cursor_config(c, kByName, 1));
        std::vector<std::string> expected;
        for (int k = 0; k < N; ++k)
            expected.push_back(names[size_t(order[size_t(k)])]);
        std::vector<std::string> got;
        auto step = [&](bool first) {
            Node* rec = nullptr;
            const ErrorCode e =
                first ? cursor_first(c, &rec, &a.pool) : cursor_next(c, &rec, &a.pool);
            if (e) {
                EXPECT_EQ(ERR_EOF, e);
                return false;
            }
            Node* n = node_find(1, rec, TAG_NAME, 1);
            char buf[1024] = {};
            uint16_t size = sizeof buf;
            EXPECT_TRUE(n && node_get_text(n, buf, &size) == 0);
            got.push_back(buf);
            pool_reset(&a.pool, nullptr);
            return true;
        };
        ASSERT_TRUE(step(true));
        for (int k = 1; k < 100; ++k)
            ASSERT_TRUE(step(false));
        // Another process deletes records the walk has still to read, among
        // them neighbours of the next ones, and adds records that sort last.
        std::vector<int> gone;
        for (int k = 101; k < 300; k += 3)
            gone.push_back(order[size_t(k)]);
        pid_t child = fork();
        ASSERT_NE(-1, child);
        if (child == 0) {
            int code = 1;
            {
                Handle b(path);
                TransHandle tb = nullptr;
                EXPECT_EQ(0u, trans_begin(b.db, 0, TRANS_TYPE_UPDATE, 10, &tb));
                for (int i : gone)
                    EXPECT_EQ(0u, record_delete(b.db, 0, kData, numbers[size_t(i)], 0));
                for (int i = 0; i < 300; ++i)
                    b.add("z" + std::to_string(1000 + i), 0);
                EXPECT_EQ(0u, trans_commit(&tb));
                code = ::testing::Test::HasFailure() ? 1 : 0;
            }
            _exit(code);
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        for (int i : gone)
            expected.erase(std::find(expected.begin(), expected.end(), names[size_t(i)]));
        for (int i = 0; i < 300; ++i)
            expected.push_back("z" + std::to_string(1000 + i));
        for (int k = 0; k < 200; ++k)
            ASSERT_TRUE(step(false));
        // This handle's own change: a record ahead deleted.
        const int ahead = order[400];
        a.remove(numbers[size_t(ahead)]);
        expected.erase(std::find(expected.begin(), expected.end(), names[size_t(ahead)]));
        while (step(false)) {
        }
        EXPECT_EQ(expected.size(), got.size());
        EXPECT_TRUE(expected == got);
        for (size_t k = 0; k < std::min(expected.size(), got.size()); ++k)
            if (expected[k] != got[k]) {
                ADD_FAILURE() << "first difference at " << k << ": " << got[k];
                break;
            }
        cursor_free(&c);
    }
}

INSTANTIATE_TEST_SUITE_P(IndexAndRecordOrder, CursorResumeTest,
                         ::testing::Values(kByName, kNoIndex),
                         [](const ::testing::TestParamInfo<uint16_t>& i) {
                             return std::string(i.param == kByName ? "ByName" : "ByNumber");
                         });

} // namespace
