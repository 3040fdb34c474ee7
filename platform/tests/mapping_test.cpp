// File mappings: views follow the file's writes, in this process and in a
// forked one, and the calls refuse what they cannot do.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/kernel.h"
#include "platform/mapping.h"

namespace {

// Tests that map a file into memory and compare what the view shows with what file calls read and
// write. SetUp creates a file of 8192 bytes, all 'a', and keeps it open in file_. Tests change it
// through put or through a view, and look for the change on the other side. Offsets and sizes in
// the tests rest on that length. TearDown closes whichever handle file_ holds by then, so a test
// that closes it has to open another.
class MappingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/mappingXXXXXX";
        dir_ = mkdtemp(tmpl);
        path_ = dir_ + "/m.dat";
        file_ = CreateFileA(path_.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, file_);
        put(0, std::string(8192, 'a'));
    }
    void TearDown() override {
        CloseHandle(file_);
        std::system(("rm -rf " + dir_).c_str());
    }
    // Seeks and then writes, so the file pointer ends up behind the bytes written; a test that
    // reads through file_ has to seek first.
    void put(LONG at, const std::string& bytes) {
        DWORD n = 0;
        SetFilePointer(file_, at, nullptr, FILE_BEGIN);
        ASSERT_TRUE(WriteFile(file_, bytes.data(), DWORD(bytes.size()), &n, nullptr));
    }
    std::string dir_, path_;
    HANDLE file_ = INVALID_HANDLE_VALUE;
};

TEST_F(MappingTest, ViewFollowsWritesOfThisAndOtherProcesses) {
    // A maximum size of zero takes the current size of the file.
    HANDLE m = CreateFileMappingA(file_, nullptr, PAGE_READONLY, 0, 0, nullptr);
    ASSERT_NE(nullptr, m);
    // volatile makes every check read memory again; the changes come from file writes that the
    // compiler does not connect with this pointer.
    auto* v = static_cast<const volatile char*>(MapViewOfFile(m, FILE_MAP_READ, 0, 0, 4096));
    ASSERT_NE(nullptr, v);
    EXPECT_TRUE(CloseHandle(m)); // the view keeps the mapping
    EXPECT_EQ('a', v[100]);
    put(100, "b");
    EXPECT_EQ('b', v[100]);
    // Another process with its own handle of the file.
    pid_t child = fork();
    if (child == 0) {
        HANDLE h = CreateFileA(path_.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
        DWORD n = 0;
        SetFilePointer(h, 200, nullptr, FILE_BEGIN);
        _exit(h != INVALID_HANDLE_VALUE && WriteFile(h, "c", 1, &n, nullptr) ? 0 : 1);
    }
    int status = 0;
    // Waiting for the child comes before the look at byte 200; otherwise the check could run ahead
    // of the write.
    waitpid(child, &status, 0);
    ASSERT_EQ(0, WEXITSTATUS(status));
    EXPECT_EQ('c', v[200]);
    // The view outlives the file handle.
    CloseHandle(file_);
    // OPEN_EXISTING is needed here: CREATE_ALWAYS, as in SetUp, would cut the file to nothing
    // under the live view.
    file_ = CreateFileA(path_.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, OPEN_EXISTING, 0, nullptr);
    put(300, "d");
    EXPECT_EQ('d', v[300]);
    EXPECT_TRUE(UnmapViewOfFile(const_cast<const char*>(v)));
    // The first call removed the view, so its address is no longer known and is refused.
    EXPECT_FALSE(UnmapViewOfFile(const_cast<const char*>(v)));
    EXPECT_EQ(DWORD(ERROR_INVALID_ADDRESS), GetLastError());
}

TEST_F(MappingTest, WritableViewReachesTheFile) {
    HANDLE m = CreateFileMappingA(file_, nullptr, PAGE_READWRITE, 0, 0, nullptr);
    ASSERT_NE(nullptr, m);
    // A length of zero maps up to the end of the mapping, which puts offset 5000 within reach.
    auto* v = static_cast<char*>(MapViewOfFile(m, FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(nullptr, v);
    std::memcpy(v + 5000, "xyz", 3);
    // The address need not start a page: with pages of 4096 bytes, 5000 lies 904 bytes into the
    // second one. msync on Linux takes only page-aligned addresses, so the start has to be rounded
    // down.
    EXPECT_TRUE(FlushViewOfFile(v + 5000, 3));
    char got[3] = {};
    DWORD n = 0;
    SetFilePointer(file_, 5000, nullptr, FILE_BEGIN);
    ASSERT_TRUE(ReadFile(file_, got, 3, &n, nullptr));
    EXPECT_EQ(0, std::memcmp(got, "xyz", 3));
    EXPECT_TRUE(UnmapViewOfFile(v));
    EXPECT_TRUE(CloseHandle(m));
}

// A handle opened for reading maps for reading only.
TEST_F(MappingTest, ReadOnlyHandle) {
    HANDLE r = CreateFileA(path_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, r);
    EXPECT_EQ(nullptr, CreateFileMappingA(r, nullptr, PAGE_READWRITE, 0, 0, nullptr));
    EXPECT_EQ(DWORD(ERROR_ACCESS_DENIED), GetLastError());
    HANDLE m = CreateFileMappingA(r, nullptr, PAGE_READONLY, 0, 0, nullptr);
    ASSERT_NE(nullptr, m);
    auto* v = static_cast<const volatile char*>(MapViewOfFile(m, FILE_MAP_READ, 0, 0, 4096));
    ASSERT_NE(nullptr, v);
    // The mapping has to go on without the handle it was made from; the next write goes through
    // file_ and must still show in the view.
    CloseHandle(r);
    put(10, "z");
    EXPECT_EQ('z', v[10]);
    EXPECT_TRUE(UnmapViewOfFile(const_cast<const char*>(v)));
    EXPECT_TRUE(CloseHandle(m));
}

TEST_F(MappingTest, Refusals) {
    struct Case {
        // INVALID_HANDLE_VALUE is not simply a bad handle here: in Win32 it asks for memory
        // without a file, which is refused as unsupported, while null is an invalid handle.
        HANDLE file;
        DWORD protect;
        // Zero means the size of the file. 100000 goes beyond its 8192 bytes, and a read-only
        // mapping cannot make the file grow.
        DWORD sizeLow;
        LPCSTR name;
        DWORD error;
    } cases[] = {
        {nullptr, PAGE_READONLY, 0, nullptr, ERROR_INVALID_HANDLE},
        {INVALID_HANDLE_VALUE, PAGE_READONLY, 0, nullptr, ERROR_NOT_SUPPORTED},
        {file_, PAGE_READONLY, 0, "named", ERROR_NOT_SUPPORTED},
        {file_, 0x40, 0, nullptr, ERROR_INVALID_PARAMETER},
        {file_, PAGE_READONLY, 100000, nullptr, ERROR_INVALID_PARAMETER}, // past the end
    };
    for (const Case& c : cases) {
        EXPECT_EQ(nullptr, CreateFileMappingA(c.file, nullptr, c.protect, 0, c.sizeLow, c.name));
        EXPECT_EQ(c.error, GetLastError());
    }
    HANDLE m = CreateFileMappingA(file_, nullptr, PAGE_READONLY, 0, 0, nullptr);
    ASSERT_NE(nullptr, m);
    // The mapping's protection sets the limit, even though file_ itself was opened for writing.
    EXPECT_EQ(nullptr, MapViewOfFile(m, FILE_MAP_WRITE, 0, 0, 0));
    EXPECT_EQ(DWORD(ERROR_ACCESS_DENIED), GetLastError());
    EXPECT_EQ(nullptr, MapViewOfFile(m, FILE_MAP_READ, 0, 4096, 0)); // not on the granularity
    EXPECT_EQ(DWORD(ERROR_INVALID_PARAMETER), GetLastError());
    // 9000 bytes do not fit into the mapping's 8192.
    EXPECT_EQ(nullptr, MapViewOfFile(m, FILE_MAP_READ, 0, 0, 9000));
    EXPECT_EQ(DWORD(ERROR_ACCESS_DENIED), GetLastError());
    // The refused calls must leave the mapping usable.
    void* v = MapViewOfFile(m, FILE_MAP_READ, 0, 0, 0);
    ASSERT_NE(nullptr, v);
    EXPECT_TRUE(UnmapViewOfFile(v));
    EXPECT_TRUE(CloseHandle(m));
}

} // namespace
