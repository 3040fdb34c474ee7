// The database tool as a program: create, info, check, and a refusal.
#include <climits>
#include <cstdio>
#include <fstream>

#include "helpers.h"

namespace transtest {
namespace {

struct ToolRun {
    int status;
    std::string out;
};

// The dbtool program beside this test program.
std::string dbtool_path() {
    char self[PATH_MAX] = {};
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string dir = n > 0 ? std::string(self, size_t(n)) : std::string();
    return dir.substr(0, dir.rfind('/')) + "/dbtool";
}

ToolRun run(const std::string& args) {
    ToolRun r{-1, {}};
    FILE* p = popen((dbtool_path() + " " + args + " 2>&1").c_str(), "r");
    if (!p) return r;
    char line[512];
    while (fgets(line, sizeof line, p))
        r.out += line;
    int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

TEST_F(TransTest, DbtoolCreateInfoCheck) {
    if (access(dbtool_path().c_str(), X_OK) != 0) GTEST_SKIP() << "build the dbtool target first";
    const std::string p = path("tool.db");
    ToolRun r = run("create '" + p + "' --block-size 1024 --log-blocks 4");
    ASSERT_EQ(0, r.status) << r.out;
    r = run("info '" + p + "'");
    EXPECT_EQ(0, r.status) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("block size: 1024")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("transaction number: 1")) << r.out;
    r = run("check '" + p + "'");
    EXPECT_EQ(0, r.status) << r.out;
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
            if (i++ < 40) {
                ASSERT_EQ(0u, free_block(&fr.f, b.first));
            }
        }
    }
    ASSERT_EQ(0u, db_close(&db));
    r = run("check '" + p + "'");
    EXPECT_EQ(0, r.status) << r.out;
    EXPECT_EQ("ok\n", r.out);

    auto data = read_file(p);
    const uint32_t damaged = blocks.rbegin()->first;
    data[damaged + 40] ^= 0x55;                                     // a data byte: checksum
    le_put32(data.data() + LOG_HEADER_AT_200 + LOG_FREE_COUNT, 39); // the header's count
    log_header_checksums_set(data.data() + LOG_HEADER_AT_200);
    {
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    }
    r = run("check '" + p + "'");
    EXPECT_EQ(1, r.status) << r.out;
    EXPECT_NE(std::string::npos,
              r.out.find("block " + std::to_string(damaged) + ": checksum wrong"))
        << r.out;
    EXPECT_NE(std::string::npos, r.out.find("2 problems")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("free list: 40 blocks, header says 39")) << r.out;

    const std::string junk = path("junk.db");
    std::ofstream(junk) << std::string(4096, 'x');
    r = run("check '" + junk + "'");
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.out.find("error 0xC03F ERR_NOT_A_DATABASE")) << r.out;
}

} // namespace
} // namespace transtest
