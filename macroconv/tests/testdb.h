// Helpers of the engine's tests: temporary folders, the sample database built by
// its own script, small databases written row by row, and running programs.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "basekit70/itemstore.h"
#include "macroconv/macroconv.h"

namespace mctest {

namespace fs = std::filesystem;

inline fs::path bin_dir() {
    return fs::read_symlink("/proc/self/exe").parent_path();
}

struct TempDir {
    fs::path path;
    TempDir() {
        path = fs::temp_directory_path() /
               ("mc-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
    std::string file(const char* name) const { return (path / name).string(); }
};

// Runs a shell command line; returns its standard output and sets status.
inline std::string run(const std::string& cmd, int& status) {
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) {
        status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    int st = ::pclose(p);
    status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

inline std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

inline std::string tool() {
    return (bin_dir() / "macroconv").string();
}

// The sample database, built from its text by its script with our program.
inline std::string build_sample(const TempDir& dir) {
    std::string db = dir.file("macros.db");
    int status = 0;
    run("MACROCONV=" + quote(tool()) + " " +
            quote(std::string(MACROCONV_SAMPLES_DIR) + "/build.sh") + " " + quote(db) + " 2>&1",
        status);
    EXPECT_EQ(status, 0) << "building the sample database";
    return db;
}

struct Row {
    std::string group, section, item, value;
};

// Writes rows (created in order) into a new store file.
inline void write_db(const std::string& file, const std::vector<Row>& rows) {
    BIFHANDLE h = BIFOpen(file.c_str());
    ASSERT_NE(h, 0u);
    for (const auto& r : rows) {
        WORD g = BIFExpCreateGroup(h, r.group.c_str());
        WORD s = BIFExpCreateSection(h, g, r.section.c_str());
        WORD i = BIFExpCreateItem(h, g, s, r.item.c_str());
        ASSERT_NE(i, BIF_NONE) << r.group << "/" << r.section << "/" << r.item;
        ASSERT_EQ(
            BIFExpWrite(h, g, s, i, BIF_TYPE_TEXT, DWORD(r.value.size() + 1), 0, r.value.c_str()),
            BIF_OK);
    }
    ASSERT_EQ(BIFClose(h), BIF_OK);
}

// Translates a command whose name is the text before its '('; a failure reads
// "error N".
inline std::string translate(const std::string& text) {
    std::string name = text.substr(0, text.find('('));
    name.erase(name.find_last_not_of(' ') + 1);
    const char* out = TranslateCommand(text.c_str(), name.c_str());
    if (!*out && GetTranslationError() != MC_OK)
        return "error " + std::to_string(GetTranslationError());
    return out;
}

} // namespace mctest
