// The file layer: error mapping, dispositions and share modes, short reads and
// writes, truncation, moves and copies, path limits, temporary names, the
// generator and the bounded file lock.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/fileio.h"
#include "core/heap.h"
#include "temp_dir.h"

namespace {

using FileLayer = TempDirTest;

// Runs the file layer against real files in a temporary directory and checks statuses, sizes and
// contents; paths, temporary names, the generator and the string buffer are tested without that
// directory. A helper writes a small file, the test works on it through handles, and this one
// reads it back whole, giving "<missing>" when the file cannot be opened. The last argument of
// file_open is 1 for the open form and 0 for the create form. The sleep hook and the injected
// faults belong to no handle, so a test that sets one in its own process removes it again.
std::string read_all(const std::string& p) {
    FileHandle fh;
    if (file_open(p.c_str(), FILE_READ_ONLY, &fh, 1)) return "<missing>";
    uint32_t size = 0;
    file_size(&fh, &size);
    std::string s(size, '\0');
    // A single read counts its bytes in 16 bits, so longer files are read in pieces: 90010 bytes
    // come as 32768, 32768 and 24474.
    for (uint32_t off = 0; off < size; off += 32768) {
        uint16_t got = 0;
        uint32_t n = size - off < 32768 ? size - off : 32768;
        file_read(&fh, int32_t(off), uint16_t(n), s.data() + off, &got);
    }
    file_close(&fh);
    return s;
}

// Replaces whatever the file held. The content goes out in a single write with a 16-bit count, so
// it must stay below 65536 bytes.
void write_file(const std::string& p, const std::string& content) {
    FileHandle fh;
    ASSERT_EQ(0u, file_create_truncate(p.c_str(), 0x0022, &fh));
    uint16_t put = 0;
    ASSERT_EQ(0u, file_write(&fh, 0, 0, uint16_t(content.size()), content.data(), &put));
    file_close(&fh);
}

TEST(ErrorMap, TableOfOsCodes) {
    // Many system codes fold into one status. 99999 stands for codes without an entry of their
    // own, which become the general ERR_IO.
    struct {
        uint32_t os;
        ErrorCode code;
    } table[] = {{0, 0},
                 {2, ERR_IO_PATH_NOT_FOUND}, {3, ERR_IO_PATH_NOT_FOUND}, {15, ERR_IO_PATH_NOT_FOUND},
                 {53, ERR_IO_PATH_NOT_FOUND}, {161, ERR_IO_PATH_NOT_FOUND}, {267, ERR_IO_PATH_NOT_FOUND},
                 {1203, ERR_IO_PATH_NOT_FOUND}, {4, ERR_IO_TOO_MANY_FILES}, {5, ERR_IO_ACCESS},
                 {32, ERR_IO_ACCESS}, {80, ERR_IO_ACCESS}, {183, ERR_IO_ACCESS}, {6, ERR_IO_BAD_HANDLE},
                 {114, ERR_IO_BAD_HANDLE}, {130, ERR_IO_BAD_HANDLE}, {16, ERR_IO_DIRECTORY},
                 {145, ERR_IO_DIRECTORY}, {18, ERR_IO_NO_MORE_FILES}, {113, ERR_IO_NO_MORE_FILES},
                 {25, ERR_IO_SEEK}, {131, ERR_IO_SEEK}, {132, ERR_IO_SEEK}, {33, ERR_IO_LOCKED},
                 {167, ERR_IO_LOCKED}, {38, ERR_IO_END_OF_FILE}, {39, ERR_IO_DISK_FULL},
                 {112, ERR_IO_DISK_FULL}, {82, ERR_IO_CANNOT_MAKE}, {110, ERR_IO_OPEN},
                 {111, ERR_IO_PATH_TOO_LONG}, {206, ERR_IO_PATH_TOO_LONG}, {1117, ERR_IO},
                 {1, ERR_IO}, {99999, ERR_IO}};
    for (auto& t : table) EXPECT_EQ(t.code, os_error_map(t.os)) << "OS code " << t.os;
}

TEST_F(FileLayer, OpenAndCreateDispositions) {
    FileHandle fh;
    EXPECT_EQ(ERR_IO_PATH_NOT_FOUND, file_open(path("missing").c_str(), 0x0422, &fh, 1));
    EXPECT_FALSE(file_is_open(&fh));
    EXPECT_EQ(ERR_IO_PATH_NOT_FOUND, file_open(path("nodir/x").c_str(), 0x043E, &fh, 0));
    // Create with read-only fails before touching the disk.
    EXPECT_EQ(ERR_IO_ACCESS, file_open(path("ro").c_str(), 0x0001, &fh, 0));
    // The refused create must leave no file behind, which only a look at the disk can show.
    uint8_t attr;
    EXPECT_EQ(ERR_IO_PATH_NOT_FOUND, file_attributes(path("ro").c_str(), &attr));

    // Create new, then create-new again refuses; the open form with 0x0004 creates.
    ASSERT_EQ(0u, file_open(path("a").c_str(), 0x043E, &fh, 0));
    EXPECT_EQ(path("a"), std::string(fh.path));
    // The stored length counts the terminating zero.
    EXPECT_EQ(path("a").size() + 1, fh.pathLength);
    file_close(&fh);
    EXPECT_EQ(nullptr, fh.path);
    EXPECT_EQ(0u, file_close(&fh)) << "closing a closed handle is no error";
    EXPECT_EQ(ERR_IO_ACCESS, file_open(path("a").c_str(), 0x0030, &fh, 0));
    ASSERT_EQ(0u, file_open(path("b").c_str(), 0x0026, &fh, 1));
    file_close(&fh);

    // Truncate on open empties an existing file; create always replaces.
    write_file(path("a"), "hello");
    // 0x002A is 0x0022 with 0x0008 added, and that bit is what empties the file. The size starts
    // at 1 below so that the zero must come from file_size.
    ASSERT_EQ(0u, file_open(path("a").c_str(), 0x002A, &fh, 1));
    uint32_t size = 1;
    file_size(&fh, &size);
    EXPECT_EQ(0u, size);
    file_close(&fh);
    write_file(path("a"), "hello");
    // Without the 0x0008 bit the five bytes survive, even though the last argument is 0.
    ASSERT_EQ(0u, file_open(path("a").c_str(), 0x0022, &fh, 0)) << "open always keeps the content";
    file_size(&fh, &size);
    EXPECT_EQ(5u, size);
    file_close(&fh);
}

TEST_F(FileLayer, ShareModesBetweenHandles) {
    write_file(path("s"), "x");
    // The low bits tell a reader (0x0021) from a writer (0x0022), and the bits from 0x0100 up say
    // what is shared. With 0x0222 held, 0x0021 gets in and 0x0022 does not; adding 0x0400 to the
    // holder lets the writer in as well.
    struct {
        uint32_t first, second;
        ErrorCode result;
    } cases[] = {
        {0x0122, 0x0422, ERR_IO_ACCESS},  // exclusive holder refuses a shared open
        {0x0422, 0x0122, ERR_IO_ACCESS},  // an exclusive open is refused while shared
        {0x0422, 0x0422, 0},              // shared with shared
        {0x0422, 0x0021, 0},              // a reader joins a shared writer
        {0x0222, 0x0021, 0},              // share-read holder admits a reader
        {0x0222, 0x0022, ERR_IO_ACCESS},  // ... but not a writer
        {0x0622, 0x0022, 0},              // 0x0200 with 0x0400: read and write shared
    };
    for (auto& c : cases) {
        FileHandle a, b;
        ASSERT_EQ(0u, file_open(path("s").c_str(), c.first, &a, 1));
        EXPECT_EQ(c.result, file_open(path("s").c_str(), c.second, &b, 1))
            << std::hex << c.first << " then " << c.second;
        // The second handle is closed even when its open was refused, since closing a handle that
        // is not open is no error.
        file_close(&b);
        file_close(&a);
    }
}

TEST_F(FileLayer, ShortReadsAndWrites) {
    write_file(path("r"), std::string(200, 'r'));
    FileHandle fh;
    ASSERT_EQ(0u, file_open(path("r").c_str(), 0x0422, &fh, 1));
    char buf[100];
    uint16_t got = 0;
    // The file has 200 bytes, so a read of 100 at 160 delivers the 40 that are left and still
    // reports the end of the file. A caller has to look at the count as well as the status.
    EXPECT_EQ(ERR_IO_END_OF_FILE, file_read(&fh, 160, 100, buf, &got));
    EXPECT_EQ(40u, got);
    // -1 reads on from the current position.
    EXPECT_EQ(0u, file_read(&fh, 0, 10, buf, &got));
    EXPECT_EQ(0u, file_read(&fh, -1, 10, buf, &got));
    uint32_t pos = 0;
    // A seek by 0 from the current position only reports it: two reads of 10 bytes from the start
    // leave it at 20, which is where the next write lands.
    file_seek(&fh, 0, 1, &pos);
    EXPECT_EQ(20u, pos);
    // Origin 1 with offset 0 writes at the current position without positioning.
    uint16_t put = 0;
    EXPECT_EQ(0u, file_write(&fh, 1, 0, 3, "abc", &put));
    EXPECT_EQ(0u, file_write(&fh, 2, 0, 3, "end", &put)) << "origin 2 appends";
    file_close(&fh);
    std::string s = read_all(path("r"));
    EXPECT_EQ("abc", s.substr(20, 3));
    // Overwriting bytes 20 to 22 adds no length; only the three appended bytes take the file from
    // 200 to 203.
    EXPECT_EQ(203u, s.size());
    EXPECT_EQ("end", s.substr(200));
}

TEST_F(FileLayer, TruncateNeverGrows) {
    write_file(path("t"), std::string(100, 't'));
    FileHandle fh;
    ASSERT_EQ(0u, file_open(path("t").c_str(), 0x0422, &fh, 1));
    // One byte more than the file holds is already refused, and the size must be the same
    // afterwards.
    EXPECT_EQ(ERR_IO_TRUNCATE, file_truncate(&fh, 101));
    uint32_t size = 0;
    file_size(&fh, &size);
    EXPECT_EQ(100u, size);
    EXPECT_EQ(0u, file_truncate(&fh, 40));
    file_size(&fh, &size);
    EXPECT_EQ(40u, size);
    file_close(&fh);
}

TEST_F(FileLayer, MoveCopyAndCopyFallbackAcrossDevices) {
    write_file(path("m"), "move me");
    EXPECT_EQ(0u, file_move(path("m").c_str(), path("n").c_str()));
    EXPECT_EQ("move me", read_all(path("n")));
    EXPECT_EQ(ERR_IO_PATH_NOT_FOUND, file_move(path("m").c_str(), path("o").c_str()));
    // The earlier move took the file away, so it is made again; now source and target both exist.
    write_file(path("m"), "other");
    EXPECT_EQ(ERR_IO_ACCESS, file_move(path("m").c_str(), path("n").c_str())) << "a move never replaces";
    EXPECT_EQ(0u, file_copy(path("m").c_str(), path("n").c_str())) << "a copy overwrites";
    EXPECT_EQ("other", read_all(path("n")));
    // A copy reports a missing source as ERR_IO_OPEN, while a move reports ERR_IO_PATH_NOT_FOUND.
    EXPECT_EQ(ERR_IO_OPEN, file_copy(path("absent").c_str(), path("x").c_str()));

    struct stat a {}, b {};
    // The last part needs a writable directory on another device, because a rename cannot cross
    // file systems and the move has to copy and then delete. Where both paths share a device that
    // route would not be taken, so the rest is skipped.
    if (stat("/dev/shm", &a) != 0 || stat(dir_.c_str(), &b) != 0 || a.st_dev == b.st_dev ||
        access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no second file system to move across";
    // The process number keeps test runs that overlap from using the same name. The file lies
    // outside the temporary directory, so the test removes it itself.
    std::string far = "/dev/shm/engine_move_" + std::to_string(getpid());
    EXPECT_EQ(0u, file_move(path("n").c_str(), far.c_str()));
    EXPECT_EQ("other", read_all(far));
    EXPECT_EQ("<missing>", read_all(path("n"))) << "the source is removed after the copy";
    unlink(far.c_str());
}

TEST_F(FileLayer, CopyRangeInChunks) {
    // Longer than a 16-bit count can express, so the source is written in two halves of 50000, and
    // the 90000-byte copy cannot be done in a single transfer.
    std::string data(100000, '\0');
    // The pattern runs through all 256 byte values before it repeats, so data taken from a
    // slightly wrong offset would not match.
    for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 7);
    FileHandle src, dst;
    ASSERT_EQ(0u, file_open(path("src").c_str(), 0x043E, &src, 0));
    for (size_t off = 0; off < data.size(); off += 50000) {
        uint16_t put;
        ASSERT_EQ(0u, file_write(&src, 0, uint32_t(off), 50000, data.data() + off, &put));
    }
    ASSERT_EQ(0u, file_open(path("dst").c_str(), 0x043E, &dst, 0));
    uint32_t copied = 0;
    EXPECT_EQ(0u, file_copy_range(&src, 1000, 90000, &dst, 10, &copied));
    EXPECT_EQ(90000u, copied);
    // 99000 + 5000 goes past the 100000 bytes of the source. The comparison below also shows that
    // this failed copy, aimed at offset 0, left the bytes from 10 on as they were.
    EXPECT_EQ(ERR_IO_COPY, file_copy_range(&src, 99000, 5000, &dst, 0, &copied))
        << "reading past the end of the source";
    file_close(&src);
    file_close(&dst);
    std::string out = read_all(path("dst"));
    ASSERT_EQ(90010u, out.size());
    // Compared as a plain truth value, so that a failure does not print 90000 bytes.
    EXPECT_TRUE(data.substr(1000, 90000) == out.substr(10)) << "copied bytes differ";
}

TEST(Paths, LimitsLeaveTheBufferUnchanged) {
    char buf[PATH_BUFFER];
    std::string base(250, 'd');
    std::strcpy(buf, base.c_str());
    char* end = buf + base.size();
    // The separator counts too: 250 characters, one backslash and five more make 256.
    EXPECT_EQ(0u, path_append(buf, "abcde", &end)) << "256 characters fit";
    EXPECT_EQ(256u, std::strlen(buf));
    std::string before = buf;
    // A refused append must leave the end pointer alone as well as the text, so that the caller
    // can go on with both.
    char* endBefore = end;
    EXPECT_EQ(ERR_IO_PATH_TOO_LONG, path_append(buf, "x", &end)) << "257 characters do not";
    EXPECT_EQ(before, std::string(buf));
    EXPECT_EQ(endBefore, end);

    char out[PATH_BUFFER];
    // Null parts are skipped without leaving an empty step, and a separator is added only where
    // the part before does not already end in one.
    EXPECT_EQ(0u, path_join("C:\\data", "sub", nullptr, "f.db", out));
    EXPECT_STREQ("C:\\data\\sub\\f.db", out);
    EXPECT_EQ(0u, path_join("C:\\data\\", nullptr, nullptr, "f.db", out));
    EXPECT_STREQ("C:\\data\\f.db", out);
    // Slashes and colons in the second part become backslashes, and its leading slash does not
    // double the separator.
    EXPECT_EQ(0u, path_build("D:\\data", "/x/y:z", out));
    EXPECT_STREQ("D:\\data\\x\\y\\z", out);
    EXPECT_EQ(ERR_IO_PATH_TOO_LONG, path_join(base.c_str(), "sub", nullptr, "name", out));

    char dir[PATH_BUFFER], name[PATH_BUFFER];
    // A colon splits like a slash but is dropped, so "C:main.db" gives "C" and "main.db". "C:" has
    // nothing after the colon and counts wholly as a name.
    struct {
        const char* path;
        const char* dir;
        const char* name;
    } splits[] = {{"C:\\data\\main.db", "C:\\data", "main.db"}, {"main.db", "", "main.db"},
                  {"C:main.db", "C", "main.db"}, {"C:", "", "C:"}, {"/tmp/x.db", "/tmp", "x.db"}};
    for (auto& s : splits) {
        ASSERT_EQ(0u, path_split(s.path, dir, name)) << s.path;
        EXPECT_STREQ(s.dir, dir) << s.path;
        EXPECT_STREQ(s.name, name) << s.path;
    }
    EXPECT_EQ(ERR_IO_BAD_PATH, path_split("", dir, name));
    EXPECT_EQ(ERR_IO_BAD_PATH, path_split(nullptr, dir, name));
    EXPECT_EQ(0u, path_file_name("a\\b\\c.txt", name));
    EXPECT_STREQ("c.txt", name);

    std::string longPath(300, 'p');
    std::strcpy(out, "unchanged");
    uint32_t isDir = 7;
    EXPECT_EQ(ERR_IO_PATH_TOO_LONG, path_is_directory(out, longPath.c_str(), &isDir));
    EXPECT_STREQ("unchanged", out);
    EXPECT_EQ(0u, path_is_directory(out, "/tmp", &isDir));
    EXPECT_EQ(1u, isDir);
    EXPECT_EQ(ERR_IO_PATH_NOT_FOUND, path_is_directory(out, "/no/such/thing", &isDir));
}

TEST(Paths, NullAndOverlongInputsGiveStatuses) {
    FileHandle fh;
    std::string longPath(300, 'p');
    EXPECT_EQ(ERR_IO_PATH_NOT_FOUND, file_open(nullptr, 0x0422, &fh, 1));
    EXPECT_EQ(ERR_IO_PATH_NOT_FOUND, file_open("", 0x0422, &fh, 1));
    EXPECT_EQ(ERR_IO_PATH_TOO_LONG, file_open(longPath.c_str(), 0x0422, &fh, 1));
    EXPECT_EQ(ERR_IO_BAD_HANDLE, file_read(nullptr, 0, 1, nullptr, nullptr));
    // Every open above failed, so this handle is not null but was never opened, and it must give
    // the same status.
    EXPECT_EQ(ERR_IO_BAD_HANDLE, file_write(&fh, 0, 0, 1, "x", nullptr));
    EXPECT_EQ(ERR_IO_BAD_HANDLE, file_lock(nullptr, 0));
    EXPECT_EQ(ERR_IO_PATH_NOT_FOUND, file_delete(nullptr));
    EXPECT_EQ(ERR_IO_PATH_NOT_FOUND, file_move(nullptr, "x"));
    uint8_t a;
    EXPECT_EQ(ERR_IO_PATH_NOT_FOUND, file_attributes("", &a));
}

TEST(TempNames, BothModes) {
    uint32_t counter = 0;
    // Eight characters, a dot, three more and the terminating zero make 13.
    char a[13], b[13], c[13];
    ASSERT_EQ(0u, temp_name_make(&counter, a, "blb", 0, 1));
    ASSERT_EQ(0u, temp_name_make(&counter, b, "blb", 0, 1));
    EXPECT_EQ(12u, std::strlen(a));
    EXPECT_EQ('.', a[8]);
    EXPECT_EQ(0, std::strncmp(a + 9, "bl", 2)) << "mode 1 keeps two extension characters";
    EXPECT_NE(a[11], b[11]) << "consecutive mode-1 names differ in the last character";
    EXPECT_EQ(0, std::memcmp(a, b, 8)) << "... and nowhere else within the same second";
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(a[i])) && !std::isupper(a[i]));

    uint32_t before = counter;
    // Here the given letter takes the first place and the extension is kept whole; a null
    // extension becomes "000".
    ASSERT_EQ(0u, temp_name_make(&counter, c, "tmp", 'x', 0));
    EXPECT_EQ(before + 32, counter) << "other modes step by 32";
    EXPECT_EQ('x', c[0]);
    EXPECT_STREQ(".tmp", c + 8);
    ASSERT_EQ(0u, temp_name_make(&counter, c, nullptr, 0, 0));
    EXPECT_STREQ(".000", c + 8);
}

TEST(Random, ParkMillerSequenceAndRanges) {
    RandomState r;
    random_seed(&r, 1);
    int32_t v = 0;
    for (int i = 0; i < 10000; ++i) v = random_next(&r);
    // This is the known check value of the generator with multiplier 48271 and modulus 2^31-1: the
    // state after 10000 steps from seed 1.
    EXPECT_EQ(399268537, v);

    // Covers a single value, small spans, and spans wider than 16 bits up to nearly the
    // generator's whole range.
    struct {
        uint32_t low, high;
    } ranges[] = {{0, 0}, {5, 9}, {0, 255}, {100, 100 + (1u << 20)}, {0, 0x7FFFFFFE}, {7, 3000000}};
    random_seed(&r, 12345);
    for (auto& rg : ranges)
        for (int i = 0; i < 2000; ++i) {
            uint32_t x = random_range(&r, rg.low, rg.high);
            ASSERT_GE(x, rg.low);
            ASSERT_LE(x, rg.high);
        }
    // Out-of-range seeds move into 1 .. 2^31-2.
    struct {
        uint32_t seed, state;
    } seeds[] = {{0, 2147483646u}, {2147483647u, 1}, {2147483646u, 2147483646u}, {0xFFFFFFFFu, 3}};
    for (auto& s : seeds) {
        random_seed(&r, s.seed);
        EXPECT_EQ(s.state, r.state) << s.seed;
    }
}

// ---- the bounded file lock -----------------------------------------------------------

std::vector<uint32_t> g_sleeps;
// Only notes the length of the wait, so that a test can count the waits and compare them.
void record_sleep(uint32_t ms) { g_sleeps.push_back(ms); }

TEST_F(FileLayer, LockHeldThroughAnotherHandleFailsAfterOneSleep) {
    write_file(path("l"), "lock");
    FileHandle a, b;
    ASSERT_EQ(0u, file_open(path("l").c_str(), 0x0422, &a, 1));
    ASSERT_EQ(0u, file_open(path("l").c_str(), 0x0422, &b, 1));
    ASSERT_EQ(0u, file_lock(&a, 0));
    g_sleeps.clear();
    engine_set_sleep_hook(record_sleep);
    // Both handles belong to this process, and the second is still refused, so a lock belongs to a
    // handle and not to the process.
    EXPECT_EQ(ERR_IO_LOCKED, file_lock(&b, 0));
    // Removed before the next ASSERT, which would leave the test on failure with the hook still
    // set.
    engine_set_sleep_hook(nullptr);
    ASSERT_EQ(1u, g_sleeps.size());
    // The wait depends on the thread and lies between 10 and 106 ms. Thread 1000 would give 3000 %
    // 97 = 90, plus 10 is 100.
    EXPECT_EQ((GetCurrentThreadId() * 3u) % 97u + 10u, g_sleeps[0]);
    EXPECT_EQ(0u, file_unlock(&a));
    EXPECT_EQ(0u, file_lock(&b, 0));
    file_close(&a);
    file_close(&b);
}

TEST_F(FileLayer, LockHeldByAnotherProcess) {
    write_file(path("p"), "lock");
    int toChild[2], toParent[2];
    // One pipe for each direction: the child reports that it holds the lock, and the parent later
    // tells it to let go.
    ASSERT_EQ(0, pipe(toChild));
    ASSERT_EQ(0, pipe(toParent));
    pid_t pid = fork();
    if (pid == 0) {
        FileHandle c;
        // Each failing step has its own exit code. The child leaves by _exit so that it does not
        // run the parent's test cleanup.
        if (file_open(path("p").c_str(), 0x0422, &c, 1) || file_lock(&c, 0)) _exit(2);
        char x = 'L';
        if (write(toParent[1], &x, 1) != 1) _exit(3);
        // Hold the lock until told, then keep it a little longer before letting go.
        if (read(toChild[0], &x, 1) != 1) _exit(4);
        usleep(300 * 1000);
        file_unlock(&c);
        _exit(0);
    }
    char x;
    // Waits until the child has the lock; otherwise the refusal expected below would depend on
    // which process ran first.
    ASSERT_EQ(1, read(toParent[0], &x, 1));
    FileHandle fh;
    ASSERT_EQ(0u, file_open(path("p").c_str(), 0x0422, &fh, 1));
    g_sleeps.clear();
    engine_set_sleep_hook(record_sleep);
    EXPECT_EQ(ERR_IO_LOCKED, file_lock(&fh, 0));
    engine_set_sleep_hook(nullptr);
    EXPECT_EQ(1u, g_sleeps.size());
    // With a wait of a few seconds the lock comes once the holder lets go.
    ASSERT_EQ(1, write(toChild[1], "g", 1));
    // The child still holds the lock for about 0.3 seconds after the signal, so this call has to
    // wait, and three seconds leave ample room. The hook is already removed here.
    EXPECT_EQ(0u, file_lock(&fh, 3));
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    file_close(&fh);
}

TEST_F(FileLayer, InjectedFaultsHitTheNthCall) {
    write_file(path("f"), std::string(64, 'f'));
    FileHandle fh;
    ASSERT_EQ(0u, file_open(path("f").c_str(), 0x0422, &fh, 1));
    char buf[8];
    uint16_t n;
    // The second argument counts calls of this kind from now on: with 2, the first read succeeds,
    // the second fails and the third succeeds again.
    file_fault_set(FAULT_READ, 2, ERR_IO, false);
    EXPECT_EQ(0u, file_read(&fh, 0, 8, buf, &n));
    EXPECT_EQ(ERR_IO, file_read(&fh, 0, 8, buf, &n));
    EXPECT_EQ(0u, file_read(&fh, 0, 8, buf, &n)) << "only the nth call fails";
    file_fault_set(FAULT_WRITE, 1, ERR_IO_DISK_FULL, false);
    EXPECT_EQ(ERR_IO_DISK_FULL, file_write(&fh, 0, 0, 8, buf, &n));
    file_fault_set(FAULT_FLUSH, 1, ERR_IO, false);
    EXPECT_EQ(ERR_IO, file_flush(&fh));
    file_fault_set(FAULT_TRUNCATE, 1, ERR_IO_TRUNCATE, false);
    EXPECT_EQ(ERR_IO_TRUNCATE, file_truncate(&fh, 10));
    file_fault_clear();
    EXPECT_EQ(0u, file_truncate(&fh, 10));
    file_close(&fh);

    // A fault whose last argument is true ends the process, so it is set off in a child and judged
    // by the exit status.
    pid_t pid = fork();
    if (pid == 0) {
        FileHandle c;
        file_open(path("f").c_str(), 0x0422, &c, 1);
        file_fault_set(FAULT_WRITE, 2, 0, true);
        uint16_t k;
        file_write(&c, 0, 0, 1, "1", &k);
        file_write(&c, 0, 1, 1, "2", &k); // the process ends here
        _exit(0);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    // 86 is the status the fault ends with; 0 would mean that the second write returned and the
    // child reached its own exit.
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 86);
    // The file held only the letter f, so a "1" at offset 0 with an f still at offset 1 shows that
    // the first write arrived and the second did not.
    EXPECT_EQ("1ffffffff", read_all(path("f")).substr(0, 9)) << "the second write never happened";
}

TEST(Heap, StringReplaceGrowsTheBuffer) {
    char* buf = nullptr;
    ASSERT_EQ(0u, string_replace("short", &buf));
    EXPECT_STREQ("short", buf);
    ASSERT_EQ(0u, string_replace("a much longer text than before", &buf));
    EXPECT_STREQ("a much longer text than before", buf);
    // The capacity is noted after the long text. A short text must fit into the same buffer
    // without making it smaller.
    size_t cap = mem_size(buf);
    ASSERT_EQ(0u, string_replace("tiny", &buf));
    EXPECT_EQ(cap, mem_size(buf)) << "a large enough buffer is reused";
    mem_free(buf);
}

} // namespace
