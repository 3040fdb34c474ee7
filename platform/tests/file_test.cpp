// Windows file semantics over POSIX: dispositions, share modes and lock ranges,
// between handles of this process and between processes.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/kernel.h"

namespace {

// Tests that open files with CreateFileA and check what a second open, lock, copy or move may do
// while the first stands. Each test works in its own temporary directory, made in SetUp and
// removed in TearDown. Rules that must also hold between processes are tried from a forked child,
// which reports only through its exit code, since a failed expectation there would not reach the
// parent's results.
class FileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/platformXXXXXX";
        dir_ = mkdtemp(tmpl);
    }
    void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
    std::string path(const char* name) const { return dir_ + "/" + name; }
    std::string dir_;
};

TEST_F(FileTest, DispositionsAndErrors) {
    std::string p = path("a.dat");
    // The share mode 3, used throughout, is FILE_SHARE_READ and FILE_SHARE_WRITE together, so that
    // sharing plays no part in these results.
    EXPECT_EQ(INVALID_HANDLE_VALUE, CreateFileA(p.c_str(), GENERIC_READ, 3, nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_EQ(DWORD(ERROR_FILE_NOT_FOUND), GetLastError());
    // CREATE_ALWAYS may create the file but not the directory above it, so the error names the
    // path and not the file.
    std::string missingDir = path("nodir\\b.dat");
    EXPECT_EQ(INVALID_HANDLE_VALUE, CreateFileA(missingDir.c_str(), GENERIC_WRITE, 3, nullptr, CREATE_ALWAYS, 0, nullptr));
    EXPECT_EQ(DWORD(ERROR_PATH_NOT_FOUND), GetLastError());

    HANDLE h = CreateFileA(p.c_str(), GENERIC_READ | GENERIC_WRITE, 3, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, "hello", 5, &n, nullptr));
    EXPECT_EQ(5u, n);
    EXPECT_EQ(5u, GetFileSize(h, nullptr));
    CloseHandle(h);
    EXPECT_EQ(INVALID_HANDLE_VALUE, CreateFileA(p.c_str(), GENERIC_READ, 3, nullptr, CREATE_NEW, 0, nullptr));
    EXPECT_EQ(DWORD(ERROR_FILE_EXISTS), GetLastError());

    h = CreateFileA(p.c_str(), GENERIC_READ | GENERIC_WRITE, 3, nullptr, OPEN_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    // The open succeeds and still sets an error code: that is how OPEN_ALWAYS tells an existing
    // file from one it has just created. The size of 5 shows that the contents were kept.
    EXPECT_EQ(DWORD(ERROR_ALREADY_EXISTS), GetLastError());
    EXPECT_EQ(5u, GetFileSize(h, nullptr));
    CloseHandle(h);
    h = CreateFileA(p.c_str(), GENERIC_READ | GENERIC_WRITE, 3, nullptr, TRUNCATE_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    EXPECT_EQ(0u, GetFileSize(h, nullptr));
    // A read-only handle may not write.
    HANDLE r = CreateFileA(p.c_str(), GENERIC_READ, 3, nullptr, OPEN_EXISTING, 0, nullptr);
    // h is still open for writing; this handle is let in because both share reading and writing.
    ASSERT_NE(INVALID_HANDLE_VALUE, r);
    EXPECT_FALSE(WriteFile(r, "x", 1, &n, nullptr));
    EXPECT_EQ(DWORD(ERROR_ACCESS_DENIED), GetLastError());
    CloseHandle(r);
    CloseHandle(h);
}

TEST_F(FileTest, ShareModesInThisProcess) {
    std::string p = path("s.dat");
    // (first access, first share, second access, second share, second admitted)
    struct Case {
        // The second open is admitted only if each side's access is covered by the other's share
        // mode. A writer that shares reading admits a reader that shares 3, but not a second
        // writer. The second row fails the other way round: the newcomer shares nothing while the
        // first handle is reading and writing.
        DWORD a1, s1, a2, s2;
        bool ok;
    } cases[] = {
        {GENERIC_READ | GENERIC_WRITE, 0, GENERIC_READ, 3, false},
        {GENERIC_READ | GENERIC_WRITE, 3, GENERIC_READ, 0, false},
        {GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, true},
        {GENERIC_READ, FILE_SHARE_READ, GENERIC_READ | GENERIC_WRITE, 3, false},
        {GENERIC_READ | GENERIC_WRITE, 3, GENERIC_READ | GENERIC_WRITE, 3, true},
        {GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, GENERIC_READ, 3, true},
        {GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, GENERIC_READ | GENERIC_WRITE, 3, false},
        {GENERIC_READ, 3, GENERIC_READ, FILE_SHARE_READ, true},
    };
    for (const auto& c : cases) {
        // OPEN_ALWAYS creates the file in the first round and opens the same one in later rounds.
        HANDLE a = CreateFileA(p.c_str(), c.a1, c.s1, nullptr, OPEN_ALWAYS, 0, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, a);
        HANDLE b = CreateFileA(p.c_str(), c.a2, c.s2, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_EQ(c.ok, b != INVALID_HANDLE_VALUE) << c.a1 << "/" << c.s1 << " then " << c.a2 << "/" << c.s2;
        // Both handles are closed before the next row, because one left open would take part in
        // that row's sharing check.
        if (b != INVALID_HANDLE_VALUE) CloseHandle(b);
        else EXPECT_EQ(DWORD(ERROR_SHARING_VIOLATION), GetLastError());
        CloseHandle(a);
    }
}

TEST_F(FileTest, ExclusiveOpenRefusedToAnotherProcess) {
    std::string p = path("x.dat");
    HANDLE a = CreateFileA(p.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, a);
    pid_t pid = fork();
    if (pid == 0) {
        // The child itself shares everything, so only the parent's share mode of 0 can be the
        // reason for the refusal.
        HANDLE b = CreateFileA(p.c_str(), GENERIC_READ, 3, nullptr, OPEN_EXISTING, 0, nullptr);
        _exit(b == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION ? 0 : 1);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    // The first check keeps a child killed by a signal from passing for one that exited with 0.
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    CloseHandle(a);
}

TEST_F(FileTest, LockRangesConflictBetweenHandlesAndProcesses) {
    std::string p = path("l.dat");
    HANDLE a = CreateFileA(p.c_str(), GENERIC_READ | GENERIC_WRITE, 3, nullptr, CREATE_NEW, 0, nullptr);
    HANDLE b = CreateFileA(p.c_str(), GENERIC_READ | GENERIC_WRITE, 3, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, a);
    ASSERT_NE(INVALID_HANDLE_VALUE, b);
    // The arguments are offset low and high, then length low and high, so this locks the single
    // byte 0. The file is empty: a range may lie past its end.
    ASSERT_TRUE(LockFile(a, 0, 0, 1, 0));
    // POSIX record locks belong to the process and would grant both this request and the one
    // through b, so they alone cannot give these results.
    EXPECT_FALSE(LockFile(a, 0, 0, 1, 0)) << "a range is not locked twice through one handle";
    EXPECT_FALSE(LockFile(b, 0, 0, 1, 0));
    EXPECT_EQ(DWORD(ERROR_LOCK_VIOLATION), GetLastError());
    EXPECT_TRUE(LockFile(b, 1, 0, 1, 0)) << "the next byte is free";
    pid_t pid = fork();
    if (pid == 0) {
        // The child opens the file itself, so this refusal has to work across processes and not
        // just between the handles of one.
        HANDLE c = CreateFileA(p.c_str(), GENERIC_READ | GENERIC_WRITE, 3, nullptr, OPEN_EXISTING, 0, nullptr);
        bool refused = !LockFile(c, 0, 0, 1, 0) && GetLastError() == ERROR_LOCK_VIOLATION;
        _exit(refused ? 0 : 1);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    // b holds byte 1 and not byte 0, and a range can be released only through the handle that
    // locked it.
    EXPECT_FALSE(UnlockFile(b, 0, 0, 1, 0));
    EXPECT_EQ(DWORD(ERROR_NOT_LOCKED), GetLastError());
    ASSERT_TRUE(UnlockFile(a, 0, 0, 1, 0));
    EXPECT_TRUE(LockFile(b, 0, 0, 1, 0));
    CloseHandle(a);
    CloseHandle(b);
}

TEST_F(FileTest, PathsAcceptBackslashesAndDrives) {
    // Builds a path such as C:\tmp\platformAbC123\sub. The directory is then looked up under its
    // POSIX name, which shows that the drive stands for the root and the backslashes for slashes.
    std::string win = "C:" + dir_ + "\\sub";
    for (auto& c : win)
        if (c == '/') c = '\\';
    ASSERT_TRUE(CreateDirectoryA(win.c_str(), nullptr));
    EXPECT_EQ(FILE_ATTRIBUTE_DIRECTORY, GetFileAttributesA((dir_ + "/sub").c_str()));
    EXPECT_FALSE(CreateDirectoryA(win.c_str(), nullptr));
    EXPECT_EQ(DWORD(ERROR_ALREADY_EXISTS), GetLastError());
}

TEST_F(FileTest, MoveNeverReplacesAndCopyDoes) {
    std::string a = path("a"), b = path("b");
    HANDLE h = CreateFileA(a.c_str(), GENERIC_WRITE, 3, nullptr, CREATE_NEW, 0, nullptr);
    DWORD n;
    WriteFile(h, "abc", 3, &n, nullptr);
    CloseHandle(h);
    ASSERT_TRUE(CopyFileA(a.c_str(), b.c_str(), FALSE));
    // The last argument is the flag to fail if the target exists; with FALSE the copy may replace
    // it.
    EXPECT_FALSE(CopyFileA(a.c_str(), b.c_str(), TRUE));
    // POSIX rename would silently replace b, so an existing target has to be refused before or
    // instead of a plain rename.
    EXPECT_FALSE(MoveFileA(a.c_str(), b.c_str()));
    EXPECT_EQ(DWORD(ERROR_ALREADY_EXISTS), GetLastError());
    ASSERT_TRUE(DeleteFileA(b.c_str()));
    EXPECT_TRUE(MoveFileA(a.c_str(), b.c_str()));
    // The source must be gone, which tells a move from a copy.
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(a.c_str()));
}

} // namespace
