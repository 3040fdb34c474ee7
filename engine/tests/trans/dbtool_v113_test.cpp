// A version 113 database through the whole tool: the gallery's definitions
// (without the blob area, which such files cannot define), many records,
// index order, a scan, the unique refusal, deletes, shrinking and the check.
// These files keep container roots and next numbers in the log header and
// have none of the reserved containers 32002-32005.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "helpers.h"
#include "tool_run.h"

namespace transtest {
namespace {

using enginetest::dbtool_path;
using enginetest::run_dbtool;
using enginetest::ToolRun;

std::string write_file(const std::string& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
    return "'" + file + "'";
}

// The gallery's schema up to its area definition.
std::string schema_without_area() {
    std::ifstream in(std::filesystem::path(ENGINE_TESTS_DIR) / "dict" /
                     "fixtures" / "gallery_schema.txt", std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    const std::string text = all.str();
    const size_t area = text.find("0 @40@ area");
    return area == std::string::npos ? text : text.substr(0, area);
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST_F(TransTest, DbtoolVersion113Gallery) {
    if (access(dbtool_path().c_str(), X_OK) != 0) GTEST_SKIP() << "build the dbtool target first";
    const std::string file = path("old.pmd");
    const std::string g = "'" + file + "'";
    ToolRun r = run_dbtool("create " + g + " --version 113 --dict " +
                           write_file(path("schema.txt"), schema_without_area()));
    ASSERT_EQ(0, r.status) << r.out;
    r = run_dbtool("info " + g);
    EXPECT_NE(std::string::npos, r.out.find("version: 1.13")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("key: no")) << r.out;

    r = run_dbtool("put " + g + " < " +
                   write_file(path("f.txt"), "0 FolderRec\n  1 ParentFolderId 0\n  1 Name \"Photos\"\n"));
    ASSERT_EQ(0, r.status) << r.out;
    ASSERT_EQ("1\n", r.out);
    // Enough items for a tree of many blocks; names go in backwards so that
    // index order and number order differ.
    const int items = 3000;
    std::string media;
    for (int i = items - 1; i >= 0; --i) {
        char name[16];
        snprintf(name, sizeof name, "n%05d.qlg", i);
        media += "0 MediaRec\n  1 ParentFolderId 1\n  1 Name \"" + std::string(name) +
                 "\"\n  1 Keywords \"" + (i % 7 == 0 ? "cat" : "dog") + "\"\n";
    }
    r = run_dbtool("load " + g + " < " + write_file(path("m.txt"), media));
    ASSERT_EQ(0, r.status) << r.out.substr(0, 200);
    ASSERT_EQ(size_t(items), count(r.out, "\n"));
    EXPECT_EQ(0, run_dbtool("check " + g).status);

    // Children in name order through the (parent, name) index.
    r = run_dbtool("find " + g + " 'ParentFolderId = 1 and Name >= \"n02997\"'");
    ASSERT_EQ(0, r.status) << r.out;
    const size_t a = r.out.find("n02997"), b = r.out.find("n02998"), c = r.out.find("n02999");
    ASSERT_TRUE(a != std::string::npos && b != std::string::npos && c != std::string::npos) << r.out;
    EXPECT_TRUE(a < b && b < c) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("3 records")) << r.out;
    r = run_dbtool("find " + g + " --index none 'Keywords matches \"*cat*\"'");
    EXPECT_NE(std::string::npos, r.out.find("429 records")) << r.out.substr(r.out.size() - 40);

    // Refusals leave the file as it was: a second name in the folder, and the
    // reserved containers these files do not have.
    r = run_dbtool("put " + g + " < " +
                   write_file(path("d.txt"), "0 MediaRec\n  1 ParentFolderId 1\n  1 Name \"n00005.qlg\"\n"));
    EXPECT_NE(std::string::npos, r.out.find("0xC03E")) << r.out;
    r = run_dbtool("put " + g + " --container 32002 < " +
                   write_file(path("x.txt"), "0 FolderRec\n  1 Name \"x\"\n"));
    EXPECT_NE(std::string::npos, r.out.find("0xC008")) << r.out;

    // Delete all but the folder and the last 200 items, then shrink.
    std::string numbers;
    for (int n = 2; n <= items + 1 - 200; ++n)
        numbers += " " + std::to_string(n);
    r = run_dbtool("delete " + g + numbers);
    ASSERT_EQ(0, r.status) << r.out;
    const auto before = std::filesystem::file_size(file);
    r = run_dbtool("shrink " + g);
    ASSERT_EQ(0, r.status) << r.out;
    EXPECT_LT(std::filesystem::file_size(file) * 2, before) << r.out;
    r = run_dbtool("check " + g);
    EXPECT_EQ("ok\n", r.out);
    r = run_dbtool("find " + g + " 'ParentFolderId = 1'");
    EXPECT_NE(std::string::npos, r.out.find("200 records")) << r.out.substr(r.out.size() - 40);
    r = run_dbtool("get " + g + " " + std::to_string(items + 1));
    EXPECT_NE(std::string::npos, r.out.find("\"n00000.qlg\"")) << r.out;
}

} // namespace
} // namespace transtest
