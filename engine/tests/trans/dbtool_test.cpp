// The database tool as a program: create, info, check, and a refusal.
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "helpers.h"
#include "tool_run.h"

namespace transtest {
namespace {

using enginetest::dbtool_path;
using enginetest::run_dbtool;
using enginetest::ToolRun;


// The tool and the engine library take turns on one file. The tool creates it, the library fills
// it through db_, and the tool checks it again; then the test edits the raw bytes to see what
// check reports. Each side must finish with the file before the other starts.
TEST_F(TransTest, DbtoolCreateInfoCheck) {
    if (access(dbtool_path().c_str(), X_OK) != 0) GTEST_SKIP() << "build the dbtool target first";
    const std::string p = path("tool.db");
    ToolRun r = run_dbtool("create '" + p + "' --block-size 1024 --log-blocks 4");
    ASSERT_EQ(0, r.status) << r.out;
    r = run_dbtool("info '" + p + "'");
    EXPECT_EQ(0, r.status) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("block size: 1024")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("transaction number: 1")) << r.out;
    r = run_dbtool("check '" + p + "'");
    EXPECT_EQ(0, r.status) << r.out;
    // The whole output is compared, and it includes standard error, so even a stray warning beside
    // the "ok" fails here.
    EXPECT_EQ("ok\n", r.out);

    // A database with blocks, free ones and markers checks clean; damage shows.
    DbHandle db = nullptr;
    ASSERT_EQ(0u, db_open(env_, p.c_str(), nullptr, 0, &db, nullptr));
    Blocks blocks;
    {
        Frame fr(db, NEED_UPDATE, 0);
        ASSERT_EQ(0u, add_blocks(&fr.f, 45, 1, &blocks));
    }
    {
        Frame fr(db, NEED_UPDATE, 0);
        int i = 0;
        for (auto& b : blocks) {
            // The post-increment lets 0 to 39 through, so the first 40 of the 45 blocks are freed
            // and the last five in the map stay in use.
            if (i++ < 40) {
                ASSERT_EQ(0u, free_block(&fr.f, b.first));
            }
        }
    }
    // The tool is another process and reads the file itself, so the database is closed here before
    // check runs.
    ASSERT_EQ(0u, db_close(&db));
    r = run_dbtool("check '" + p + "'");
    EXPECT_EQ(0, r.status) << r.out;
    EXPECT_EQ("ok\n", r.out);

    auto data = read_file(p);
    // The loop above freed blocks without erasing them from the map. The last entry is one of the
    // five still in use, so its content is still subject to the checksum test.
    const uint32_t damaged = blocks.rbegin()->first;
    // XOR with a nonzero value changes the byte whatever it held, and the block's checksum is
    // deliberately left as it was.
    data[damaged + 40] ^= 0x55;                                     // a data byte: checksum
    le_put32(data.data() + LOG_HEADER_AT_200 + LOG_FREE_COUNT, 39); // the header's count
    // With the header's checksums made to match again, the false count of 39 is the only thing
    // wrong in the header, and check can get as far as comparing it with the 40 blocks on the
    // list.
    log_header_checksums_set(data.data() + LOG_HEADER_AT_200);
    {
        // The inner scope closes the stream, which flushes the damaged image to disk before the
        // tool opens it.
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    }
    r = run_dbtool("check '" + p + "'");
    EXPECT_EQ(1, r.status) << r.out;
    EXPECT_NE(std::string::npos,
              r.out.find("block " + std::to_string(damaged) + ": checksum wrong"))
        << r.out;
    // One problem for the block and one for the count: neither damage may be missed or reported
    // twice.
    EXPECT_NE(std::string::npos, r.out.find("2 problems")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("free list: 40 blocks, header says 39")) << r.out;

    const std::string junk = path("junk.db");
    std::ofstream(junk) << std::string(4096, 'x');
    r = run_dbtool("check '" + junk + "'");
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.out.find("error 0xC03F ERR_NOT_A_DATABASE")) << r.out;
}

// Writes text to a file in the test's directory and gives its quoted path.
std::string input(const std::string& file, const std::string& text) {
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // shell opens the file. An existing file is replaced, which lets the loop over bad inputs
    // reuse one name.
    std::ofstream(file, std::ios::binary) << text;
    return "'" + file + "'";
}

// The gallery's schema as a dictionary, records as text in and out, and the
// refusals that leave the database as it was.
TEST_F(TransTest, DbtoolDictionaryAndRecords) {
    if (access(dbtool_path().c_str(), X_OK) != 0) GTEST_SKIP() << "build the dbtool target first";
    const std::string schema =
        (std::filesystem::path(ENGINE_TESTS_DIR) / "dict" / "fixtures" /
         "gallery_schema.txt")
            .string();
    // The quotes are part of the string, so it can be joined into each command as it is.
    const std::string g = "'" + path("g.pmd") + "'";
    ToolRun r = run_dbtool("create " + g + " --dict '" + schema + "'");
    ASSERT_EQ(0, r.status) << r.out;
    r = run_dbtool("dict " + g);
    ASSERT_EQ(0, r.status) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("0 @30@ index \"FolderIx\"\n  1 type \"compound\"\n"
                                            "  1 unique\n  1 field \"2\"\n  1 field \"3\"\n"))
        << r.out;
    // What dict prints, create --dict reads back to the same dictionary.
    const std::string printed = r.out;
    const std::string copy = "'" + path("copy.pmd") + "'";
    ASSERT_EQ(0, run_dbtool("create " + copy + " --dict " + input(path("d.txt"), printed)).status);
    EXPECT_EQ(printed, run_dbtool("dict " + copy).out);

    r = run_dbtool("put " + g + " < " +
            input(path("f.txt"), "0 FolderRec\n  1 ParentFolderId 0\n  1 Name \"Photos\"\n"));
    ASSERT_EQ(0, r.status) << r.out;
    // put prints the number of the new record. The media records below name this folder by that
    // number, 1.
    EXPECT_EQ("1\n", r.out);
    const std::string media = "0 MediaRec\n  1 ParentFolderId 1\n  1 Name \"cat.qlg\"\n"
                              "  1 Keywords \"cat animal\"\n  1 Size 1234\n"
                              "  1 TimeStamp 2026-12-13 10:11:12.13\n"
                              "0 MediaRec\n  1 ParentFolderId 1\n  1 Name \"dog.qlg\"\n";
    r = run_dbtool("load " + g + " < " + input(path("m.txt"), media));
    ASSERT_EQ(0, r.status) << r.out;
    EXPECT_EQ("2\n3\n", r.out);
    r = run_dbtool("get " + g + " 2");
    ASSERT_EQ(0, r.status) << r.out;
    // The text is not a plain echo of the input: the record now carries its own number, and the
    // folder reference 1 comes back as @1@.
    EXPECT_EQ("0 @2@ MediaRec\n  1 ParentFolderId @1@\n  1 Name \"cat.qlg\"\n"
              "  1 Keywords \"cat animal\"\n  1 Size 1234\n"
              "  1 TimeStamp 2026-12-13 10:11:12.13\n",
              r.out);

    // A second item of the same name in the same folder: refused, nothing added.
    r = run_dbtool("load " + g + " < " +
            input(path("dup.txt"), "0 MediaRec\n  1 ParentFolderId 1\n  1 Name \"new.qlg\"\n"
                                   "0 MediaRec\n  1 ParentFolderId 1\n  1 Name \"dog.qlg\"\n"));
    // Only the second record clashes, with record 3. The first, new.qlg, is acceptable alone and
    // would have become number 4, so the lookup of 4 below shows that the load is undone as a
    // whole.
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.out.find("error 0xC03E ERR_NOT_UNIQUE")) << r.out;
    EXPECT_NE(std::string::npos, run_dbtool("get " + g + " 4").out.find("0xC006")) << "nothing added";
    // Input that does not fit the dictionary.
    struct {
        const char* text;
        const char* status;
    } bad[] = {{"0 MediaRec\n  1 NoSuchField 1\n", "0xC034"},
               {"0 MediaRec\n  1 Size lots\n", "0xC019"},
               {"0 MediaRec\n  1 TimeStamp 2026-02-30 10:00:00.00\n", "0xC01D"}};
    for (const auto& b : bad) {
        r = run_dbtool("put " + g + " < " + input(path("bad.txt"), b.text));
        EXPECT_EQ(1, r.status) << b.text;
        EXPECT_NE(std::string::npos, r.out.find(b.status)) << b.text << r.out;
    }
    // Status 2 is for a command whose argument makes no sense, here a record number that is no
    // number; a refusal by the database gives 1.
    EXPECT_EQ(2, run_dbtool("get " + g + " x").status);

    // Readable queries through the cursor, forward and backward.
    r = run_dbtool("find " + g + " 'ParentFolderId = 1 and Name >= \"d\"'");
    EXPECT_EQ(0, r.status) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("dog.qlg")) << r.out;
    EXPECT_EQ(std::string::npos, r.out.find("cat.qlg")) << r.out;
    // Record 2 meets both conditions, with "animal" in its keywords and size 1234. Records 1 and 3
    // have neither field, so exactly one record is found.
    r = run_dbtool("find " + g + " --index none --backward 'Keywords matches \"*anim*\" or Size > 1000'");
    EXPECT_EQ(0, r.status) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("0 @2@ MediaRec")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("1 record")) << r.out;
    EXPECT_EQ(2, run_dbtool("find " + g + " 'NoSuchField = 1'").status);
    EXPECT_EQ(1, run_dbtool("find " + g + " 'Name = = 1'").status) << "the cursor refuses it";

    r = run_dbtool("delete " + g + " 2 3");
    EXPECT_EQ(0, r.status) << r.out;
    EXPECT_NE(std::string::npos, run_dbtool("get " + g + " 3").out.find("error 0xC006 ERR_NOT_FOUND"));
    // Deleting a missing record refuses the whole command.
    r = run_dbtool("delete " + g + " 1 3");
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(0, run_dbtool("get " + g + " 1").status) << "record 1 stays";
    r = run_dbtool("check " + g);
    EXPECT_EQ(0, r.status) << r.out;
    EXPECT_EQ("ok\n", r.out);
}

} // namespace
} // namespace transtest
