// The registry: key and value semantics (in memory and through the file),
// values shared between processes, concurrent writers, damaged files.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/registry.h"

namespace {

// Runs the registry calls against a tree held in memory and against one kept in the file that
// PLATFORM_REGISTRY names. RegistryTest goes through one test body in both modes, switched by its
// bool parameter, while RegistryFileTest always uses a file and forks child processes as other
// writers. Both fixtures set up the variable before their first registry call and unset it before
// the next test. slurp and spit read and replace the file's bytes without going through the
// registry calls, which is how the damage test plants its bad files and proves they stay
// untouched.
std::string slurp(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Truncation drops the old content, so a shorter text leaves no tail of a longer one. The stream
// closes on return, which puts the bytes in the file before the next registry call looks at it.
void spit(const std::string& p, const std::string& bytes) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << bytes;
}

// Uses EXPECT because the ASSERT macros return without a value and cannot stand in a function with
// a result. If the query fails, the caller's own comparison still runs, normally on the initial 0.
DWORD get_dword(HKEY k, const char* name) {
    DWORD v = 0, type = 0, size = 4;
    EXPECT_EQ(ERROR_SUCCESS,
              RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size));
    EXPECT_EQ(DWORD(REG_DWORD), type);
    return v;
}

// The parameter picks the store: true names a file in a fresh directory, false leaves the variable
// unset so the tree stays in memory.
class RegistryTest : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        // mkdtemp rewrites the X characters in place, so the template has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/regtestXXXXXX";
        dir_ = mkdtemp(tmpl);
        file_ = dir_ + "/registry.dat";
        if (GetParam())
            setenv("PLATFORM_REGISTRY", file_.c_str(), 1);
        else
            unsetenv("PLATFORM_REGISTRY");
        // The in-memory tree lives as long as the process: start from a clean branch.
        RegDeleteTree("Software\\RegTest");
    }
    // The branch is deleted while PLATFORM_REGISTRY still has the test's setting, so the cleanup
    // reaches the same store the test wrote to.
    void TearDown() override {
        RegDeleteTree("Software\\RegTest");
        unsetenv("PLATFORM_REGISTRY");
        std::system(("rm -rf " + dir_).c_str());
    }
    // Deletes depth first, because RegDeleteKeyA refuses a key that still has sub-keys. A missing
    // key ends the call at once, which is the normal case in SetUp.
    static void RegDeleteTree(const std::string& path) {
        HKEY k;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_ALL_ACCESS, &k) != ERROR_SUCCESS)
            return;
        char name[256];
        // Index 0 is asked for each time: the recursive call removes the first child and the next
        // one moves into its place. Counting upwards would skip children.
        for (;;) {
            // The size goes in as capacity and comes back as the name's length, so it must be set
            // again on each pass.
            DWORD n = sizeof name;
            if (RegEnumKeyExA(k, 0, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            RegDeleteTree(path + "\\" + name);
        }
        RegCloseKey(k);
        RegDeleteKeyA(HKEY_CURRENT_USER, path.c_str());
    }
    std::string dir_, file_;
};

TEST_P(RegistryTest, KeysAndValuesBehaveAsWindowsDoes) {
    HKEY k, again;
    DWORD disp = 0;
    // One call creates the whole path: A did not exist either, and is opened as a key of its own
    // further down.
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\RegTest\\A\\B", 0,
                                             nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, &disp));
    EXPECT_EQ(DWORD(REG_CREATED_NEW_KEY), disp);
    // The same path in lower case must reach the existing key. The second handle then serves to
    // read what is written through k.
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, "software\\regtest\\a\\b", 0,
                                             nullptr, 0, KEY_ALL_ACCESS, nullptr, &again, &disp));
    EXPECT_EQ(DWORD(REG_OPENED_EXISTING_KEY), disp);

    const char text[] = "Hello";
    DWORD num = 0xA0000000;
    // The size of 6 counts the five letters and the terminator. The null name here and the empty
    // name in the queries below mean the same default value.
    ASSERT_EQ(ERROR_SUCCESS,
              RegSetValueExA(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), 6));
    ASSERT_EQ(ERROR_SUCCESS,
              RegSetValueExA(k, "Attributes", 0, REG_DWORD, reinterpret_cast<BYTE*>(&num), 4));
    EXPECT_EQ(0xA0000000u, get_dword(again, "ATTRIBUTES"));

    char buf[16];
    // Three bytes cannot hold the six stored, so the call reports ERROR_MORE_DATA and puts the
    // needed size into size. It has to be reset to the buffer's capacity before the second try.
    DWORD size = 3, type = 0;
    EXPECT_EQ(ERROR_MORE_DATA,
              RegQueryValueExA(again, "", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size));
    EXPECT_EQ(6u, size);
    size = sizeof buf;
    ASSERT_EQ(ERROR_SUCCESS,
              RegQueryValueExA(again, "", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size));
    EXPECT_EQ(DWORD(REG_SZ), type);
    EXPECT_STREQ("Hello", buf);
    EXPECT_EQ(ERROR_FILE_NOT_FOUND,
              RegQueryValueExA(k, "Missing", nullptr, nullptr, nullptr, &size));

    // Starting at 9 shows that both counts are really written, since an untouched variable would
    // match neither 1 nor 0.
    DWORD subs = 9, values = 9;
    HKEY a;
    ASSERT_EQ(ERROR_SUCCESS,
              RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\RegTest\\A", 0, KEY_READ, &a));
    ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyA(a, nullptr, nullptr, nullptr, &subs, nullptr, nullptr,
                                              &values, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(1u, subs);
    EXPECT_EQ(0u, values);
    char name[32];
    DWORD n = sizeof name;
    ASSERT_EQ(ERROR_SUCCESS, RegEnumKeyExA(a, 0, name, &n, nullptr, nullptr, nullptr, nullptr));
    EXPECT_STREQ("B", name); // the case it was created with
    n = sizeof name;
    EXPECT_EQ(ERROR_NO_MORE_ITEMS,
              RegEnumKeyExA(a, 1, name, &n, nullptr, nullptr, nullptr, nullptr));

    // A key with sub-keys is refused; an emptied one goes, and open handles see it gone.
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\RegTest\\A"));
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteValueA(k, "attributes"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteValueA(k, "attributes"));
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyA(a, "B"));
    // k still refers to the deleted B. The write must fail and must not bring the key back, which
    // the open below confirms.
    EXPECT_EQ(ERROR_KEY_DELETED,
              RegSetValueExA(k, "x", 0, REG_DWORD, reinterpret_cast<BYTE*>(&num), 4));
    HKEY gone;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExA(a, "B", 0, KEY_READ, &gone));
    // Handles stay valid for closing after their key is deleted, so k and again have to be
    // released like a. The address of a local variable, in contrast, must be recognised as no
    // handle.
    for (HKEY h : {k, again, a})
        EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(h));
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(reinterpret_cast<HKEY>(&num)));
}

INSTANTIATE_TEST_SUITE_P(MemoryAndFile, RegistryTest, ::testing::Values(false, true));

class RegistryFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/regfileXXXXXX";
        dir_ = mkdtemp(tmpl);
        file_ = dir_ + "/registry.dat";
        setenv("PLATFORM_REGISTRY", file_.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("PLATFORM_REGISTRY");
        std::system(("rm -rf " + dir_).c_str());
    }
    // Runs body in a child process and returns its exit code.
    template <class F> static int in_child(F body) {
        // _exit ends the child without running exit handlers or the parent's copy of the test
        // program. A child killed by a signal gives -1, which no exit code can equal.
        pid_t pid = fork();
        if (pid == 0) _exit(body());
        int st = 0;
        waitpid(pid, &st, 0);
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    // A failed ASSERT in here leaves only this helper, not the calling test, which goes on to its
    // own checks.
    static void set_dword(const char* key, const char* name, DWORD v) {
        HKEY k;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(HKEY_LOCAL_MACHINE, key, &k));
        ASSERT_EQ(ERROR_SUCCESS,
                  RegSetValueExA(k, name, 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4));
        RegCloseKey(k);
    }
    std::string dir_, file_;
};

TEST_F(RegistryFileTest, ValuesWrittenByAnotherProcessAreRead) {
    // The child neither closes the key nor runs exit handlers, so the value must have reached the
    // file by the time RegSetValueExA returns. Exit codes 1 and 2 tell which call failed.
    EXPECT_EQ(0, in_child([] {
                  HKEY k;
                  DWORD v = 42;
                  if (RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\Shared", &k) != ERROR_SUCCESS)
                      return 1;
                  return RegSetValueExA(k, "Answer", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v),
                                        4) == ERROR_SUCCESS
                             ? 0
                             : 2;
              }));
    HKEY k;
    ASSERT_EQ(ERROR_SUCCESS,
              RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Shared", 0, KEY_READ, &k));
    EXPECT_EQ(42u, get_dword(k, "Answer"));
    RegCloseKey(k);
    // Without the file the process sees its own (empty) tree.
    unsetenv("PLATFORM_REGISTRY");
    EXPECT_EQ(ERROR_FILE_NOT_FOUND,
              RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Shared", 0, KEY_READ, &k));
}

TEST_F(RegistryFileTest, TwoProcessesWritingAtOnceLoseNothing) {
    constexpr int kPerChild = 150;
    pid_t pids[2];
    for (int c = 0; c < 2; ++c) {
        pids[c] = fork();
        if (pids[c] == 0) {
            for (int i = 0; i < kPerChild; ++i) {
                HKEY k;
                // Child 0 writes 0 to 149 and child 1 writes 1000 to 1149, all under different
                // names. An update that overwrote the other process's work would therefore leave
                // fewer than 300 values.
                DWORD v = DWORD(c * 1000 + i);
                std::string name = "v" + std::to_string(c) + "_" + std::to_string(i);
                if (RegCreateKeyA(HKEY_CURRENT_USER, "Software\\Race", &k) != ERROR_SUCCESS)
                    _exit(1);
                if (RegSetValueExA(k, name.c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4) !=
                    ERROR_SUCCESS)
                    _exit(2);
                RegCloseKey(k);
            }
            _exit(0);
        }
    }
    for (pid_t p : pids) {
        int st = 0;
        waitpid(p, &st, 0);
        ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    }
    HKEY k;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Race", 0, KEY_READ, &k));
    DWORD values = 0;
    RegQueryInfoKeyA(k, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr,
                     nullptr, nullptr, nullptr);
    EXPECT_EQ(DWORD(2 * kPerChild), values);
    // The last value of child 1 is 1000 + 150 - 1 = 1149, stored as v1_149.
    EXPECT_EQ(1000u + kPerChild - 1, get_dword(k, ("v1_" + std::to_string(kPerChild - 1)).c_str()));
    RegCloseKey(k);
}

TEST_F(RegistryFileTest, DamagedFileGivesBadDbAndIsNeverOverwritten) {
    set_dword("Software\\Kept", "Value", 7);
    const std::string good = slurp(file_);
    // Guards the edits below: cutting nine bytes off and changing the byte at offset 12 both need
    // a file longer than that.
    ASSERT_GT(good.size(), 40u);
    struct Case {
        const char* what;
        std::string bytes;
    };
    std::string flipped = good;
    // XOR with a nonzero mask changes the byte whatever it was.
    flipped[good.size() / 2] ^= 0x5A;
    std::string hugeCount = good;
    hugeCount[8 + 4 + 0] = char(0xFF); // first root's name length becomes enormous
    const Case cases[] = {{"cut short", good.substr(0, good.size() - 9)},
                          {"one byte changed", flipped},
                          {"length beyond the end", hugeCount},
                          {"not a registry file", std::string(100, 'x')},
                          {"empty", ""}};
    // Opening and creating must both fail, and the byte comparison shows that the create call
    // wrote nothing. An empty file counts as damaged, unlike the missing file this test started
    // from.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        spit(file_, c.bytes);
        HKEY k;
        EXPECT_EQ(ERROR_BADDB,
                  RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Kept", 0, KEY_READ, &k));
        EXPECT_EQ(ERROR_BADDB, RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\New", &k));
        EXPECT_EQ(c.bytes, slurp(file_));
    }
    // Once repaired, everything is there again; a stale temporary file from a
    // crash during a save is simply replaced.
    spit(file_, good);
    spit(file_ + ".tmp", "half-written");
    set_dword("Software\\Kept", "Second", 8);
    HKEY k;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Kept", 0, KEY_READ, &k));
    EXPECT_EQ(7u, get_dword(k, "Value"));
    EXPECT_EQ(8u, get_dword(k, "Second"));
    RegCloseKey(k);
}

TEST_F(RegistryFileTest, DumpShowsKeysAndTypedValues) {
    set_dword("Software\\Dump", "Flags", 0xA0000000);
    HKEY k;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\Dump\\Sub", &k));
    RegSetValueExA(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>("text"), 5);
    RegCloseKey(k);
    // The value with the null name is printed as @, and the sub-key follows its parent under its
    // full path.
    EXPECT_EQ("[HKEY_LOCAL_MACHINE\\Software\\Dump]\n"
              "  \"Flags\" = REG_DWORD 0xa0000000\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Dump\\Sub]\n"
              "  @ = REG_SZ \"text\"\n",
              platform::registry_dump(HKEY_LOCAL_MACHINE, "Software\\Dump"));
    EXPECT_EQ(HKEY_DYN_DATA, platform::registry_root("hkey_dyn_data"));
    EXPECT_EQ(nullptr, platform::registry_root("HKEY_NOWHERE"));
}

} // namespace
