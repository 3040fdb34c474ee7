// Opening database files: version checks, retries, names, sharing, passwords,
// the kept shared state, and damaged files.
#include <sys/stat.h>

#include <cstring>

#include "core/registry.h"
#include "file/block.h"
#include "file/header.h"
#include "fixture.h"

namespace {

using filetest::DbFileTest;
using filetest::sleeps;

// Makes good files, changes chosen bytes on disk, and checks the status an open gives and how many
// retry pauses it took. The pauses go to the fixture's sleep hook, so a case with 14 of them costs
// no real time. The registry keeps the state of a closed file for a while, and an open that finds
// it does not read the header again. A test that needs the disk read must therefore let make() or
// registry_tidy with forget_time() drop that state first, or use a path not opened before.
CreateParams params_for(uint16_t version) {
    CreateParams cp{};
    cp.blockSize = 2048;
    cp.logBlocks = 8;
    cp.version = version;
    return cp;
}

TEST_F(DbFileTest, VersionField) {
    struct {
        uint16_t made;
        const char* text;
        ErrorCode status;
        size_t sleeps; // 15 retries, the first at once: 14 pauses when retried
    } cases[] = {
        {200, "0.00", ERR_DATA_ERROR, 14},
        {200, "9.99", 0xC057, 14},
        {200, "1.05", 0xC041, 0},
        {200, "1.25", 0xC029, 0},
        {200, "1.52", 0xC029, 0},
        {200, "1.14", ERR_DATA_ERROR, 0},
        {200, "1.30", ERR_DATA_ERROR, 0},
        {200, "0.50", ERR_DATA_ERROR, 0},
        {200, "2.01", 0xC03A, 0},
        {200, "3.00", 0xC03A, 0},
        {200, "2.x0", ERR_DATA_ERROR, 0},
        {200, "2.00", 0, 0},
        // A version 113 file (log header at 1364) opens as 1.10 to 1.13 ...
        {113, "1.10", 0, 0},
        {113, "1.11", 0, 0},
        {113, "1.12", 0, 0},
        {113, "1.13", 0, 0},
        // ... but not as 2.00, and a 2.00 file not as 1.13: the log header
        // offset no longer fits the version.
        {113, "2.00", ERR_DATA_ERROR, 0},
        {200, "1.13", ERR_DATA_ERROR, 0},
    };
    // The position in the table goes into the file name, so no case meets a file or kept state
    // from another.
    for (const auto& c : cases) {
        const std::string p = path("v" + std::to_string(&c - cases) + ".db");
        CreateParams cp = params_for(c.made);
        make(p, &cp);
        // The version is four characters at 1881, right behind the five-character engine signature
        // at 1876. make() has dropped the kept state, so the open sees the new text.
        patch(p, 1881, c.text);
        sleeps().clear();
        EXPECT_EQ(c.status, open(p)) << c.made << " " << c.text;
        EXPECT_EQ(c.sleeps, sleeps().size()) << c.made << " " << c.text;
        // Pauses have a fixed length of one second and do not grow from one retry to the next.
        for (uint32_t ms : sleeps())
            EXPECT_EQ(1000u, ms);
    }
}

// A file that another process finishes creating while we retry opens.
TEST_F(DbFileTest, RetriesUntilTheCreatorFinishes) {
    // The hook is a plain function pointer, so its lambda cannot capture; a static is how it
    // reaches the path.
    static std::string target;
    target = path("late.db");
    make(target);
    patch(target, 1881, "0.00");
    // n counts the pause just recorded. The version turns good during the third pause, the next
    // attempt succeeds, and no fourth pause follows.
    filetest::on_sleep() = [](size_t n) {
        if (n == 3) patch(target, 1881, "2.00");
    };
    EXPECT_EQ(0u, open(target));
    EXPECT_EQ(3u, sleeps().size());
}

TEST_F(DbFileTest, FileNamesWithThreeDigitExtensionsAreRefusedUntouched) {
    // Only an extension of exactly three digits, after the last dot of the file name itself, is
    // reserved: a.1.23 ends in two digits, a.0A1 has a letter, and dir.001 is a directory.
    struct {
        const char* name;
        bool reserved;
    } cases[] = {{"a.001", true},   {"a.999", true}, {"a.0A1", false},  {"a.01", false},
                 {"a.0001", false}, {"a.db", false}, {"a.1.23", false}, {"dir.001/a.db", false}};
    for (const auto& c : cases) {
        const std::string p = path(c.name);
        if (c.reserved) {
            // The file does not exist: a touch would have said "path not found".
            EXPECT_EQ(ERR_BAD_FILE_NAME, open(p)) << c.name;
            DbHandle db = nullptr;
            EXPECT_EQ(ERR_BAD_FILE_NAME,
                      db_create(env_, p.c_str(), nullptr, 0, nullptr, nullptr, nullptr, &db));
            // A refused create must not leave an empty file behind.
            EXPECT_EQ(access(p.c_str(), F_OK), -1);
        } else {
            // The directory has to exist before make() can put a file in it.
            if (std::strchr(c.name, '/')) mkdir(path("dir.001").c_str(), 0700);
            make(p);
            EXPECT_EQ(0u, open(p)) << c.name;
        }
    }
}

TEST_F(DbFileTest, ExclusiveOpensInOneProcess) {
    const std::string p = path("ex.db");
    make(p);
    DbHandle a = nullptr, b = nullptr;
    // This first open is shared and kept, which is enough to refuse an exclusive one, while a
    // second shared open joins it.
    ASSERT_EQ(0u, open(p, nullptr, 0, &a));
    EXPECT_EQ(ERR_IO_ACCESS, open(p, nullptr, DB_OPEN_EXCLUSIVE));
    ASSERT_EQ(0u, open(p, nullptr, 0, &b)); // shared opens share one state
    EXPECT_EQ(a->shared, b->shared);
    EXPECT_EQ(0u, db_close(&a));
    EXPECT_EQ(0u, db_close(&b));
    // Exclusive first: nobody else, shared or exclusive.
    ASSERT_EQ(0u, open(p, nullptr, DB_OPEN_EXCLUSIVE, &a));
    EXPECT_EQ(ERR_IO_ACCESS, open(p));
    EXPECT_EQ(ERR_IO_ACCESS, open(p, nullptr, DB_OPEN_EXCLUSIVE));
    EXPECT_EQ(0u, db_close(&a));
    // Once closed, the kept state no longer remembers the exclusive open.
    EXPECT_EQ(0u, open(p));
}

TEST_F(DbFileTest, ReadOnlyOpen) {
    const std::string p = path("ro.db");
    make(p);
    chmod(p.c_str(), 0400);
    DbHandle db = nullptr;
    // Root may write despite mode 0400, so the refusal of a normal open can only be checked for
    // other users.
    if (geteuid() != 0) {
        EXPECT_EQ(ERR_IO_ACCESS, open(p));
    }
    ASSERT_EQ(0u, open(p, nullptr, DB_OPEN_READ_ONLY, &db));
    EXPECT_TRUE(db->flags & DB_READ_ONLY);
    EXPECT_EQ(0u, db_close(&db));
}

TEST_F(DbFileTest, ClosedStateIsKeptForTheKeepTime) {
    const std::string p = path("keep.db");
    make(p);
    DbHandle db = nullptr;
    ASSERT_EQ(0u, open(p, nullptr, 0, &db));
    // Kept for comparison with the state of the reopen: the same address means the registry handed
    // back what it had.
    SharedDb* first = db->shared;
    ASSERT_EQ(0u, db_close(&db));
    // Damage the header on disk: a reopen within the keep time does not read
    // it again and still opens, with the same shared state.
    patch(p, 1876, "XXXXX");
    // With a time of 0 no state counts as old enough to drop, so this tidy must leave the closed
    // file's state in place.
    registry_tidy(env_->registry, 0);
    ASSERT_EQ(0u, open(p, nullptr, 0, &db));
    EXPECT_EQ(first, db->shared);
    ASSERT_EQ(0u, db_close(&db));
    // After the keep time the header is read again and found damaged.
    registry_tidy(env_->registry, forget_time());
    EXPECT_EQ(ERR_NOT_A_DATABASE, open(p));
}

TEST_F(DbFileTest, Passwords) {
    const std::string locked = path("locked.db"), plain = path("plain.db");
    make(locked, nullptr, "secret");
    make(plain);
    // An empty password counts as none, and a correct beginning such as "secre" is no better than
    // a wrong word.
    struct {
        const std::string* file;
        const char* password;
        ErrorCode status;
    } cases[] = {
        {&locked, "secret", 0},
        {&locked, "wrong", ERR_BAD_PASSWORD},
        {&locked, nullptr, ERR_BAD_PASSWORD},
        {&locked, "", ERR_BAD_PASSWORD},
        {&locked, "secre", ERR_BAD_PASSWORD},
        // Made without a password: the default value opens it, whatever is given.
        {&plain, nullptr, 0},
        {&plain, "", 0},
        {&plain, "anything", 0},
    };
    for (const auto& c : cases) {
        // Makes each case start from the header on disk and not from state that an earlier
        // successful open left.
        registry_tidy(env_->registry, forget_time());
        EXPECT_EQ(c.status, open(*c.file, c.password))
            << *c.file << " " << (c.password ? c.password : "(none)");
    }
}

TEST_F(DbFileTest, EverySecondOpenChecksThePassword) {
    const std::string p = path("locked.db");
    make(p, nullptr, "secret");
    DbHandle first = nullptr;
    // Held open through the test, so the later opens meet live shared state; having that state in
    // memory must not let them skip the check.
    ASSERT_EQ(0u, open(p, "secret", 0, &first));
    EXPECT_EQ(ERR_BAD_PASSWORD, open(p, nullptr));
    EXPECT_EQ(ERR_BAD_PASSWORD, open(p, "wrong"));
    EXPECT_EQ(0u, open(p, "secret"));
    EXPECT_EQ(0u, db_close(&first));
}

TEST_F(DbFileTest, PasswordsAreCutTo63Characters) {
    const std::string p = path("long.db");
    // With 70 characters given, the first 63 count. The 63-character form and one that differs
    // only from the 64th on both open the file; 62 characters are one too few.
    const std::string pw(70, 'p');
    make(p, nullptr, pw.c_str());
    EXPECT_EQ(0u, open(p, pw.substr(0, 63).c_str()));
    registry_tidy(env_->registry, forget_time());
    EXPECT_EQ(0u, open(p, (pw.substr(0, 63) + "different").c_str()));
    registry_tidy(env_->registry, forget_time());
    EXPECT_EQ(ERR_BAD_PASSWORD, open(p, pw.substr(0, 62).c_str()));
}

TEST_F(DbFileTest, DefaultValueComesFromTheSetting) {
    const std::string p = path("site.db");
    // With no password given, the create keys the file with this setting, and an open without a
    // password uses the setting in force at that moment.
    setenv("ENGINE_DEFAULT_KEY", "site7", 1);
    make(p);
    EXPECT_EQ(0u, open(p));
    unsetenv("ENGINE_DEFAULT_KEY");
    registry_tidy(env_->registry, forget_time());
    // The setting is gone and the built-in default does not match the file's key. Giving "site7"
    // as the password then works, so the file does not care where the value came from.
    EXPECT_EQ(ERR_BAD_PASSWORD, open(p));
    registry_tidy(env_->registry, forget_time());
    EXPECT_EQ(0u, open(p, "site7"));
    // A setting too long to be a key is refused, not cut.
    setenv("ENGINE_DEFAULT_KEY", "muchtoolong", 1);
    DbHandle db = nullptr;
    EXPECT_EQ(ERR_BAD_ARGUMENT,
              db_create(env_, path("x.db").c_str(), nullptr, 0, nullptr, nullptr, nullptr, &db));
}

TEST_F(DbFileTest, OpenInfoReportsTheParameters) {
    const std::string p = path("info.db");
    CreateParams cp = params_for(200);
    cp.blockSize = 4096;
    cp.ident[0] = 'I';
    cp.headerByte13 = 0x5A;
    cp.headerWord42 = 0x1234;
    make(p, &cp);
    DbHandle db = nullptr;
    DbOpenInfo info{};
    ASSERT_EQ(0u, db_open(env_, p.c_str(), nullptr, 0, &db, &info));
    // The unary plus hands EXPECT_EQ a promoted copy instead of a reference to the field, and
    // one-byte fields print as numbers.
    EXPECT_EQ(4096, +info.params.blockSize);
    // The shift is the power of two of the block size: 1 << 12 is 4096.
    EXPECT_EQ(12, +info.blockShift);
    EXPECT_EQ(8, +info.params.logBlocks);
    // The parameters left extBlocks at 0, which is filled in as twice the 8 log blocks.
    EXPECT_EQ(16, +info.params.extBlocks);
    EXPECT_EQ('I', +info.params.ident[0]);
    EXPECT_EQ(0x5A, +info.params.headerByte13);
    EXPECT_EQ(0x1234, +info.params.headerWord42);
    EXPECT_EQ(512, +info.passwordVersion);
    DbHeaderInfo h{};
    ASSERT_EQ(0u, db_header_info(db, &h));
    EXPECT_EQ(200, h.version);
    // Two 4096-byte blocks follow the header area of 2048 bytes: 2048 + 2 * 4096 = 10240. Eight
    // log blocks then bring the end to 43008.
    EXPECT_EQ(10240u, h.logAreaOffset);
    EXPECT_EQ(10240u + 8 * 4096, h.endOfFile);
    EXPECT_EQ(1u, h.transactionNumber) << "the create's own update transaction";
    EXPECT_EQ(0u, db_close(&db));
}

// Damaged files: each gives a status, none crashes or is changed.
TEST_F(DbFileTest, DamagedFiles) {
    const std::string good = path("good.db");
    make(good);
    const auto base = read_file(good);
    // Both helpers work on a copy of base, so a case carries just the one damage it names. flip
    // turns a single bit; with overwrites bytes and needs them to fit inside the file.
    auto flip = [&](size_t at) {
        auto d = base;
        d[at] ^= 0x10;
        return d;
    };
    auto with = [&](size_t at, std::vector<uint8_t> bytes) {
        auto d = base;
        std::copy(bytes.begin(), bytes.end(), d.begin() + long(at));
        return d;
    };
    std::vector<uint8_t> random(8192);
    // A fixed seed gives the same bytes on every run, so a failure can be repeated. 8192 bytes is
    // long enough not to count as a short file.
    uint32_t x = 12345;
    for (auto& b : random)
        b = uint8_t((x = x * 1103515245 + 12345) >> 16);
    // Damage that a writer at work could also cause, a short file or a failing block or log header
    // check, is retried; contradictory header fields fail at once. Multi-byte values are
    // little-endian: {0xB8, 0x0B} is 3000, not a power of two, and {0x01, 0x10} is 4097, beyond a
    // 2048-byte block. The second block offset goes from 4096 to 8192 by its second byte alone.
    struct {
        const char* name;
        std::vector<uint8_t> data;
        ErrorCode status;
        size_t sleeps;
    } cases[] = {
        {"empty", {}, ERR_NOT_A_DATABASE, 14},
        {"truncated", std::vector<uint8_t>(base.begin(), base.begin() + 2000), ERR_NOT_A_DATABASE,
         14},
        {"zeros", std::vector<uint8_t>(22528, 0), ERR_NOT_A_DATABASE, 0},
        {"random", random, ERR_NOT_A_DATABASE, 0},
        {"signature", with(1, {'Q', 'L', 'D'}), ERR_NOT_A_DATABASE, 0},
        {"engine signature", with(1876, {'k'}), ERR_NOT_A_DATABASE, 0},
        {"block size 3000", with(1876 + REC_BLOCK_SIZE, {0xB8, 0x0B}), ERR_NOT_A_DATABASE, 0},
        {"block size 0", with(1876 + REC_BLOCK_SIZE, {0, 0}), ERR_NOT_A_DATABASE, 0},
        {"log header offset", with(1876 + REC_LOG_HEADER, {17}), ERR_DATA_ERROR, 0},
        {"second block offset", with(1876 + REC_SECOND_BLOCK + 1, {0x20}), ERR_DATA_ERROR, 0},
        {"password record version", with(1876 + REC_PASSWORD_VERSION, {1, 2}),
         ERR_BAD_PASSWORD_FORMAT, 0},
        {"password record", flip(1876 + REC_PASSWORD + 5), ERR_BAD_PASSWORD, 0},
        {"log header, first range", flip(16 + LOG_END_OF_FILE), 0xC04F, 14},
        {"log header, change table", flip(16 + 300), 0xC04F, 14},
        {"first block checksum", flip(2048 + BLOCK_NEXT), 0xC04F, 14},
        {"second block end of data", with(4096 + BLOCK_END, {0x01, 0x10}), 0xC04F, 14},
        {"store link", with(1866, {7}), 0xC06E, 0},
    };
    for (const auto& c : cases) {
        const std::string p = path(std::string("bad") + std::to_string(&c - cases) + ".db");
        // Written directly under a new name, so there is no kept state that could hide the damage.
        write_file(p, c.data);
        sleeps().clear();
        EXPECT_EQ(c.status, open(p)) << c.name;
        EXPECT_EQ(c.sleeps, sleeps().size()) << c.name;
        // The bytes are compared after the open, so a refused file must not have been repaired or
        // stamped.
        EXPECT_EQ(c.data, read_file(p)) << c.name;
    }
    // Opened exclusively nobody can be writing it: a short file fails at once.
    const std::string shortFile = path("short.db");
    write_file(shortFile, std::vector<uint8_t>(base.begin(), base.begin() + 1024));
    sleeps().clear();
    EXPECT_EQ(ERR_NOT_A_DATABASE, open(shortFile, nullptr, DB_OPEN_EXCLUSIVE));
    EXPECT_TRUE(sleeps().empty());
    EXPECT_EQ(ERR_IO_PATH_NOT_FOUND, open(path("missing.db")));
}

TEST_F(DbFileTest, ChecksumsAbsentOrRight) {
    const std::string p = path("sums.db");
    make(p);
    auto f = read_file(p);
    // Log header checksums of 0xFFFF and 0 mean "none kept".
    for (uint16_t none : {0xFFFF, 0x0000}) {
        // Each round starts from the good bytes. The bit turned below raises the stored end of
        // file from 22528 to 88064, and the open still succeeds because no checksum is there to
        // contradict it.
        auto d = f;
        le_put16(&d[16 + LOG_CHECK_FIRST], none);
        le_put16(&d[16 + LOG_CHECK_SECOND], none);
        d[16 + LOG_END_OF_FILE + 2] ^= 1; // would break a kept checksum
        write_file(p, d);
        // The second round uses the same path, so without this it could open on state kept from
        // the first and never read the zero checksums.
        registry_tidy(env_->registry, forget_time());
        EXPECT_EQ(0u, open(p)) << none;
    }
}

} // namespace
