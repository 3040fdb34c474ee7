// The database tool's blob commands: files written as blobs and read back by
// their printed references or from a record field, and the errors a user meets.
#include <sstream>

#include "media_db.h"
#include "tool_run.h"

namespace mediadb {
namespace {

using enginetest::run_dbtool;

class BlobTool : public MediaDb {
  protected:
    void SetUp() override {
        MediaDb::SetUp();
        make(false);
        ASSERT_EQ(0u, db_close(&db_)); // the tool opens the file itself
        write_file(dir_ + "/small.bin", text_bytes(700, 1));
        write_file(dir_ + "/large.bin", random_bytes(100000, 2));
        write_file(dir_ + "/empty.bin", {});
    }
    std::string q(const std::string& name) const { return "'" + dir_ + "/" + name + "'"; }
    std::string db() const { return "'" + file() + "'"; }
    // The lines of the tool's output.
    static std::vector<std::string> lines(const std::string& text) {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string l; std::getline(in, l);)
            out.push_back(l);
        return out;
    }
    // blob get into a file; the bytes it wrote (the tool's output in *run).
    std::vector<uint8_t> get(const std::string& args, enginetest::ToolRun* run = nullptr) {
        const std::string out = dir_ + "/out.bin";
        std::remove(out.c_str());
        enginetest::ToolRun r =
            run_dbtool("blob get " + db() + " " + args + " --out '" + out + "'");
        if (run) *run = r;
        return read_file(out);
    }
};

TEST_F(BlobTool, PutPrintsReferencesThatGetReadsBack) {
    auto r = run_dbtool("blob put " + db() + " FileArea " + q("small.bin") + " " + q("large.bin") +
                        " " + q("empty.bin"));
    ASSERT_EQ(0, r.status) << r.out;
    const auto refs = lines(r.out);
    ASSERT_EQ(3u, refs.size()) << r.out;
    // Small blobs travel inside the reference (kind 1); the large one has a file (kind 2).
    EXPECT_EQ("1C01", refs[0].substr(0, 4));
    EXPECT_EQ("1C02", refs[1].substr(0, 4));
    EXPECT_EQ(1u, count_blob_files(dir_));
    EXPECT_EQ(text_bytes(700, 1), get(refs[0]));
    EXPECT_EQ(random_bytes(100000, 2), get(refs[1]));
    enginetest::ToolRun g;
    EXPECT_TRUE(get(refs[2], &g).empty());
    EXPECT_EQ(0, g.status) << g.out;
    // Lower-case digits read the same; standard output carries the bytes too.
    std::string lower = refs[1];
    for (char& ch : lower)
        ch = char(std::tolower(uint8_t(ch)));
    EXPECT_EQ(random_bytes(100000, 2), get(lower));
    auto s = run_dbtool("blob get " + db() + " " + refs[0] + " > " + q("stdout.bin"));
    EXPECT_EQ(0, s.status) << s.out;
    EXPECT_EQ(text_bytes(700, 1), read_file(dir_ + "/stdout.bin"));
}

TEST_F(BlobTool, AreaByNumberAndStandardInput) {
    auto r = run_dbtool("blob put " + db() + " 41 < " + q("large.bin"));
    ASSERT_EQ(0, r.status) << r.out;
    ASSERT_EQ(1u, lines(r.out).size());
    EXPECT_EQ(random_bytes(100000, 2), get(lines(r.out)[0]));
    // The thumbnail area (threshold 65000) keeps 20000 bytes inside the reference.
    write_file(dir_ + "/words.bin", text_bytes(20000, 3));
    r = run_dbtool("blob put " + db() + " BlobArea " + q("words.bin"));
    ASSERT_EQ(0, r.status) << r.out;
    EXPECT_EQ("1C01", r.out.substr(0, 4));
    EXPECT_EQ(text_bytes(20000, 3), get(lines(r.out)[0]));
}

TEST_F(BlobTool, AReferenceStoredInARecordFieldReadsBack) {
    auto r = run_dbtool("blob put " + db() + " FileArea " + q("large.bin"));
    ASSERT_EQ(0, r.status) << r.out;
    const std::string ref = lines(r.out)[0];
    write_file(dir_ + "/rec.txt", std::vector<uint8_t>());
    {
        std::ofstream rec(dir_ + "/rec.txt");
        rec << "0 MediaRec\n  1 Name \"large\"\n  1 PrivateData " << ref << "\n";
    }
    r = run_dbtool("put " + db() + " --container 100 < " + q("rec.txt"));
    ASSERT_EQ(0, r.status) << r.out;
    const std::string number = lines(r.out)[0];
    EXPECT_EQ(random_bytes(100000, 2),
              get("--container 100 --record " + number + " --field PrivateData"));
    EXPECT_EQ(random_bytes(100000, 2), get("--container 100 --record " + number + " --field 16"));
    // The record's text shows the same reference.
    r = run_dbtool("get " + db() + " --container 100 " + number);
    EXPECT_NE(std::string::npos, r.out.find(ref)) << r.out;

    enginetest::ToolRun g;
    EXPECT_TRUE(get("--container 100 --record " + number + " --field Thumbnail", &g).empty());
    EXPECT_EQ(1, g.status);
    EXPECT_NE(std::string::npos, g.out.find("ERR_NOT_FOUND")) << g.out;
    EXPECT_TRUE(get("--container 100 --record " + number + " --field Name", &g).empty());
    EXPECT_NE(std::string::npos, g.out.find("ERR_WRONG_TYPE")) << g.out;
    EXPECT_TRUE(get("--container 100 --record 999 --field PrivateData", &g).empty());
    EXPECT_NE(std::string::npos, g.out.find("ERR_NOT_FOUND")) << g.out;
}

TEST_F(BlobTool, ErrorsNameTheEngineStatus) {
    auto r = run_dbtool("blob put " + db() + " FileArea " + q("large.bin"));
    ASSERT_EQ(0, r.status) << r.out;
    const std::string ref = lines(r.out)[0];
    ASSERT_GT(ref.size(), 2u * 60);

    // The name inside a stored reference must be a plain name in its area:
    // "../" in front is refused, and nothing is written.
    std::string escaped = ref;
    escaped.replace(2 * 48, 6, "2E2E2F");
    enginetest::ToolRun g;
    EXPECT_TRUE(get(escaped, &g).empty());
    EXPECT_EQ(1, g.status);
    EXPECT_NE(std::string::npos, g.out.find("0xC056 ERR_BAD_FILE_NAME")) << g.out;
    EXPECT_FALSE(file_exists(dir_ + "/out.bin"));

    struct Bad {
        std::string args;
        int status;
        const char* says;
    };
    const Bad bad[] = {
        {"blob put " + db() + " NoSuchArea " + q("small.bin"), 1, "ERR_NO_AREA"},
        {"blob put " + db() + " 77 " + q("small.bin"), 1, "ERR_NO_AREA"},
        {"blob put " + db() + " FileArea " + q("missing.bin"), 1, "cannot open"},
        {"blob put " + q("none.db") + " FileArea " + q("small.bin"), 1, "error 0x"},
        {"blob get " + db() + " " + ref.substr(0, 40), 1, "ERR_BLOB_CORRUPT"},
        {"blob get " + db() + " 1C09" + ref.substr(4), 1, "ERR_BLOB_CORRUPT"},
        {"blob get " + db() + " xyz", 2, "hex digits"},
        {"blob get " + db() + " " + ref + "0", 2, "hex digits"},
        {"blob get " + db(), 2, "blob get takes"},
        {"blob get " + db() + " --record 1", 2, "--field"},
        {"blob put " + db(), 2, "blob put takes"},
        {"blob frob " + db(), 2, "no subcommand"},
        {"blob", 2, "put or get"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.args);
        r = run_dbtool(b.args);
        EXPECT_EQ(b.status, r.status) << r.out;
        EXPECT_NE(std::string::npos, r.out.find(b.says)) << r.out;
    }
    // A file that went missing is the file layer's error.
    ASSERT_EQ(1u, count_blob_files(dir_));
    (void)!std::system(("rm '" + dir_ + "'/*.blb").c_str());
    EXPECT_TRUE(get(ref, &g).empty());
    EXPECT_EQ(1, g.status);
    EXPECT_NE(std::string::npos, g.out.find("error 0x82")) << g.out;

    r = run_dbtool("blob --help");
    EXPECT_EQ(0, r.status);
    EXPECT_NE(std::string::npos, r.out.find("dbtool blob put FILE AREA")) << r.out;
}

} // namespace
} // namespace mediadb
