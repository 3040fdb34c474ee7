// Creating database files: the bytes of a new file and the refusals.
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "file/block.h"
#include "file/header.h"
#include "fixture.h"

namespace {

using filetest::DbFileTest;

TEST(BlockSizeRound, RoundsUpToAPowerOfTwoWithinLimits) {
    struct {
        uint32_t requested;
        uint16_t rounded;
    } cases[] = {{0, 1024},    {100, 1024},  {1024, 1024},  {1025, 2048},   {2048, 2048},
                 {3000, 4096}, {8192, 8192}, {9000, 16384}, {40000, 16384}, {65535, 16384}};
    for (const auto& c : cases)
        EXPECT_EQ(c.rounded, block_size_round(c.requested)) << c.requested;
}

TEST_F(DbFileTest, DefaultDatabaseLayout) {
    const std::string p = path("gallery.pmd");
    make(p);
    auto f = read_file(p);
    ASSERT_EQ(22528u, f.size());
    EXPECT_EQ(0xFF, f[0]);
    EXPECT_EQ("QLC", std::string(f.begin() + 1, f.begin() + 4));
    EXPECT_EQ(16u, le_get32(&f[4]));
    EXPECT_EQ("KAVRO", std::string(f.begin() + 1876, f.begin() + 1881));
    EXPECT_EQ("2.00", std::string(f.begin() + 1881, f.begin() + 1885));
    const uint8_t* r = &f[HDR_RECORD];
    EXPECT_EQ(2048, le_get16(r + REC_BLOCK_SIZE));
    EXPECT_EQ(6144u, le_get32(r + REC_LOG_AREA));
    EXPECT_EQ(16384u, le_get32(r + REC_LOG_AREA_SIZE));
    EXPECT_EQ(32768u, le_get32(r + REC_EXT_SIZE));
    EXPECT_EQ(2048u, le_get32(r + REC_FIRST_BLOCK));
    EXPECT_EQ(4096u, le_get32(r + REC_SECOND_BLOCK));
    EXPECT_EQ(512, le_get16(r + REC_PASSWORD_VERSION)); // keyed with the default value
    // Store link record of a main database: 0, 0, 1.
    EXPECT_EQ(0u, le_get32(&f[1866]));
    EXPECT_EQ(0, le_get16(&f[1870]));
    EXPECT_EQ(1u, le_get32(&f[1872]));
    const uint8_t* lh = &f[16];
    EXPECT_EQ(22528u, le_get32(lh + LOG_END_OF_FILE));
    EXPECT_EQ(6144u, le_get32(lh + LOG_WRITE_ADDRESS));
    EXPECT_EQ(0xFFFFFFFFu, le_get32(lh + LOG_FREE_HEAD));
    EXPECT_TRUE(log_header_checksums_ok(lh));
    // The first two blocks: addressed, unlinked, typed, checksummed, and
    // enciphered (the key is the default value). The first holds the entries
    // of the six reserved containers, the second the compiled dictionary.
    for (uint32_t at : {2048u, 4096u}) {
        const uint8_t* b = &f[at];
        EXPECT_EQ(at, le_get32(b) & ~0xFFu);
        EXPECT_EQ(0xFFFFFFFFu, le_get32(b + BLOCK_PREVIOUS));
        EXPECT_EQ(0xFFFFFFFFu, le_get32(b + BLOCK_NEXT));
        EXPECT_EQ(at == 2048 ? 4 : 5, b[BLOCK_KIND]);
        if (at == 2048) EXPECT_EQ(32 + 6 * 32, le_get16(b + BLOCK_END));
        else EXPECT_GT(le_get16(b + BLOCK_END), 32);
        EXPECT_EQ(1, b[BLOCK_SCRAMBLED]);
        EXPECT_NE(0, b[0] | b[31]);
        EXPECT_TRUE(block_checksum_ok(b, 2048));
    }
    // The create's update is over: nothing waits in the log.
    EXPECT_EQ(0, lh[LOG_UPDATE_IN_PROGRESS]);
}

TEST_F(DbFileTest, LayoutFollowsTheParameters) {
    struct {
        uint16_t blockSize, logBlocks, extBlocks, version;
        uint32_t size, logArea, logSize, extSize, logHeaderAt;
    } cases[] = {
        // No log area: the file ends after the first two blocks.
        {2048, 0, 0, 200, 6144, 0, 0, 0, 16},
        // Small blocks: the log area still starts at 6144, behind two zeroed blocks.
        {1024, 4, 0, 200, 6144 + 4096, 6144, 4096, 8192, 16},
        // A log of 1 block is raised to 2; extensions of 1 to 2.
        {4096, 1, 1, 200, 10240 + 8192, 10240, 8192, 8192, 16},
        {3000, 8, 16, 113, 10240 + 32768, 10240, 32768, 65536, 1364},
        {2048, 8, 16, 999, 22528, 6144, 16384, 32768, 16},
    };
    for (const auto& c : cases) {
        CreateParams cp{};
        cp.blockSize = c.blockSize;
        cp.logBlocks = c.logBlocks;
        cp.extBlocks = c.extBlocks;
        cp.version = c.version;
        const std::string p = path("db" + std::to_string(&c - cases) + ".db");
        DbHandle db = nullptr;
        DbOpenInfo info{};
        ASSERT_EQ(0u, db_create(env_, p.c_str(), nullptr, 0, nullptr, nullptr, &cp, &db));
        ASSERT_EQ(0u, db_close(&db));
        auto f = read_file(p);
        EXPECT_EQ(c.size, f.size()) << p;
        const uint8_t* r = &f[HDR_RECORD];
        EXPECT_EQ(c.logArea, le_get32(r + REC_LOG_AREA)) << p;
        EXPECT_EQ(c.logSize, le_get32(r + REC_LOG_AREA_SIZE)) << p;
        EXPECT_EQ(c.extSize, le_get32(r + REC_EXT_SIZE)) << p;
        EXPECT_EQ(c.logHeaderAt, le_get32(&f[4])) << p;
        EXPECT_EQ(c.size, le_get32(&f[c.logHeaderAt + LOG_END_OF_FILE])) << p;
        ASSERT_EQ(0u, db_open(env_, p.c_str(), nullptr, 0, &db, &info)) << p;
        EXPECT_EQ(block_size_round(c.blockSize), +info.params.blockSize);
        EXPECT_EQ(c.version == 113 ? 113 : 200, +info.params.version);
        ASSERT_EQ(0u, db_close(&db));
    }
}

TEST_F(DbFileTest, KeysFollowPasswordVersionAndNoKeyFlag) {
    struct {
        const char* password;
        uint16_t version;
        uint8_t noKey;
        uint16_t passwordVersion;
    } cases[] = {
        {nullptr, 200, 0, 512}, // the default value keys it
        {nullptr, 200, 1, 0},   {"pw", 200, 1, 512}, {nullptr, 113, 0, 0}, {"pw", 113, 0, 512},
    };
    for (const auto& c : cases) {
        CreateParams cp{};
        cp.blockSize = 2048;
        cp.logBlocks = 8;
        cp.version = c.version;
        cp.noKey = c.noKey;
        const std::string p = path("k" + std::to_string(&c - cases) + ".db");
        make(p, &cp, c.password);
        auto f = read_file(p);
        EXPECT_EQ(c.passwordVersion, le_get16(&f[HDR_RECORD + REC_PASSWORD_VERSION])) << p;
        EXPECT_EQ(c.passwordVersion ? 1 : 0, f[2048 + BLOCK_SCRAMBLED]) << p;
        EXPECT_EQ(c.version == 113 ? "1.13" : "2.00",
                  std::string(f.begin() + 1881, f.begin() + 1885));
    }
}

TEST_F(DbFileTest, CreateRefusals) {
    DbHandle db = nullptr;
    EXPECT_EQ(ERR_NO_PATH, db_create(env_, nullptr, nullptr, 0, nullptr, nullptr, nullptr, &db));
    EXPECT_EQ(ERR_NO_PATH, db_create(env_, "", nullptr, 0, nullptr, nullptr, nullptr, &db));
    EXPECT_EQ(ERR_MEMORY,
              db_create(nullptr, path("a.db").c_str(), nullptr, 0, nullptr, nullptr, nullptr, &db));
    EXPECT_EQ(ERR_BAD_FILE_NAME,
              db_create(env_, path("a.123").c_str(), nullptr, 0, nullptr, nullptr, nullptr, &db));
    // A dictionary that cannot be read leaves no file behind.
    EXPECT_EQ(DICT_SYNTAX_LINE,
              db_create(env_, path("d.db").c_str(), nullptr, 0, nullptr, "cont X 1", nullptr, &db));
    EXPECT_NE(0u, db_create(env_, path("d.db").c_str(), nullptr, 0, path("missing.txt").c_str(),
                            nullptr, nullptr, &db));
    EXPECT_TRUE(read_file(path("d.db")).empty());
    EXPECT_EQ(access(path("d.db").c_str(), F_OK), -1);
    EXPECT_EQ(nullptr, db);
}

TEST_F(DbFileTest, CreateNeverOverwritesAnExistingFile) {
    const std::string p = path("keep.db");
    write_file(p, {1, 2, 3});
    DbHandle db = nullptr;
    EXPECT_EQ(ERR_IO_ACCESS,
              db_create(env_, p.c_str(), nullptr, 0, nullptr, nullptr, nullptr, &db));
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), read_file(p));
    // Nor over a database that is open.
    const std::string q = path("open.db");
    make(q);
    DbHandle keep = nullptr;
    ASSERT_EQ(0u, open(q, nullptr, 0, &keep));
    auto before = read_file(q);
    EXPECT_EQ(ERR_IO_ACCESS,
              db_create(env_, q.c_str(), nullptr, 0, nullptr, nullptr, nullptr, &db));
    EXPECT_EQ(before, read_file(q));
    EXPECT_EQ(0u, db_close(&keep));
}

TEST_F(DbFileTest, BlockTooLargeForTheCacheLeavesNoFile) {
    DbEnvHandle small = nullptr;
    ASSERT_EQ(0u, env_start(16, nullptr, &small)); // accepts blocks up to 3276 bytes
    CreateParams cp{};
    cp.blockSize = 4096;
    cp.logBlocks = 8;
    cp.version = 200;
    DbHandle db = nullptr;
    const std::string p = path("big.db");
    EXPECT_EQ(0xC010u, db_create(small, p.c_str(), nullptr, 0, nullptr, nullptr, &cp, &db));
    EXPECT_EQ(access(p.c_str(), F_OK), -1);
    cp.blockSize = 2048;
    EXPECT_EQ(0u, db_create(small, p.c_str(), nullptr, 0, nullptr, nullptr, &cp, &db));
    EXPECT_EQ(0u, db_close(&db));
    env_end(&small);
}

TEST_F(DbFileTest, FailedWriteRemovesTheHalfMadeFile) {
    const std::string p = path("half.db");
    for (uint32_t nth : {1u, 3u, 6u}) {
        file_fault_set(FAULT_WRITE, nth, ERR_IO_DISK_FULL, false);
        DbHandle db = nullptr;
        EXPECT_EQ(ERR_IO_DISK_FULL,
                  db_create(env_, p.c_str(), nullptr, 0, nullptr, nullptr, nullptr, &db));
        file_fault_clear();
        EXPECT_EQ(nullptr, db);
        EXPECT_EQ(access(p.c_str(), F_OK), -1) << nth;
    }
    // The path is free again for a good create.
    make(p);
    EXPECT_EQ(0u, open(p));
}

} // namespace

namespace {

// A process that dies while creating leaves a file that every later open
// reports as damaged (after the retries a file still being written gets),
// never one that passes for a database: the version is written last.
TEST_F(DbFileTest, CreateCutShortByACrashNeverOpens) {
    struct {
        uint32_t dieAtWrite; // 1 header, 2-3 first blocks, 4-11 log area, 12 version,
                             // 13 the log header of the create's transaction
        ErrorCode status;
    } cases[] = {{1, ERR_NOT_A_DATABASE}, {3, ERR_DATA_ERROR}, {12, ERR_DATA_ERROR}};
    for (const auto& c : cases) {
        const std::string p = path("crash" + std::to_string(c.dieAtWrite) + ".db");
        pid_t child = fork();
        ASSERT_NE(-1, child);
        if (child == 0) {
            DbEnvHandle env = nullptr;
            if (env_start(0, nullptr, &env)) _exit(1);
            file_fault_set(FAULT_WRITE, c.dieAtWrite, 0, true);
            DbHandle db = nullptr;
            db_create(env, p.c_str(), nullptr, 0, nullptr, nullptr, nullptr, &db);
            _exit(0); // not reached when the fault fires
        }
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(86, WEXITSTATUS(status)) << c.dieAtWrite;
        filetest::sleeps().clear();
        EXPECT_EQ(c.status, open(p)) << c.dieAtWrite;
        EXPECT_EQ(14u, filetest::sleeps().size()) << c.dieAtWrite;
    }
    // Write 13 is the first of the create's update, which builds the initial
    // dictionary: when it fails the half-made file goes.
    file_fault_set(FAULT_WRITE, 13, ERR_IO_DISK_FULL, false);
    DbHandle db = nullptr;
    EXPECT_EQ(ERR_IO_DISK_FULL,
              db_create(env_, path("whole.db").c_str(), nullptr, 0, nullptr, nullptr, nullptr, &db));
    file_fault_clear();
    EXPECT_NE(0, access(path("whole.db").c_str(), F_OK));
}

} // namespace
