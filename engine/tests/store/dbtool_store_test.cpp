// dbtool store create: a store file made from the command line, records put
// into it through the parent, and the errors a user meets.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/engine.h"
#include "tool_run.h"

namespace {

using enginetest::dbtool_path;
using enginetest::run_dbtool;
using enginetest::ToolRun;

// The parent knows the fields (the tool parses record text with its
// dictionary); the store defines the container it holds.
const char kParentDict[] = "0 @1@ field Name\n 1 type text\n"
                           "0 @2@ field Item\n 1 type context\n"
                           "0 @10@ container Own\n0 @40@ area Stores\n";
const char kStoreDict[] = "0 @1@ field Name\n 1 type text\n"
                          "0 @2@ field Item\n 1 type context\n"
                          "0 @50@ container Pictures\n";

class DbtoolStore : public ::testing::Test {
  protected:
    void SetUp() override {
        if (access(dbtool_path().c_str(), X_OK) != 0) GTEST_SKIP() << "build dbtool first";
        char tmpl[] = "/tmp/dbtool_store_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        dir_ = tmpl;
        write("parent.txt", kParentDict);
        write("store.txt", kStoreDict);
        ToolRun r = run_dbtool("create " + q("main.db") + " --dict " + q("parent.txt"));
        ASSERT_EQ(0, r.status) << r.out;
    }
    void TearDown() override {
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }
    void write(const std::string& name, const std::string& text) {
        std::ofstream(dir_ + "/" + name, std::ios::binary) << text;
    }
    std::string q(const std::string& name) const { return "'" + dir_ + "/" + name + "'"; }
    bool exists(const std::string& name) const {
        return std::filesystem::exists(dir_ + "/" + name);
    }
    // Opens main.db through the engine, reads one record and gives the text
    // of its first field tagged `tag`; a failure shows in place of the text.
    std::string field_text(uint32_t store, uint16_t container, uint32_t number, uint16_t tag) {
        DbEnvHandle env = nullptr;
        DbHandle db = nullptr;
        std::string out;
        if (ErrorCode e = env_start(0, nullptr, &env)) return "env_start " + std::to_string(e);
        ErrorCode e = db_open(env, (dir_ + "/main.db").c_str(), nullptr, 0, &db, nullptr);
        RecordBuffer b;
        record_buffer_init(&b, 0);
        const uint32_t list[] = {number, 0};
        if (!e) e = record_read(db, store, container, list, &b);
        Node* field = !e && b.tree ? node_find(1, b.tree, tag, 1) : nullptr;
        char text[256] = {};
        uint16_t size = sizeof text;
        if (e) out = "error " + std::to_string(e);
        else if (!field) out = "no field";
        else if (node_get_text(field, text, &size) != 0) out = "not text";
        else out = text;
        record_buffer_free(&b);
        if (db) db_close(&db);
        env_end(&env);
        return out;
    }

    std::string dir_;
};

TEST_F(DbtoolStore, RecordsPutForTheContainerGoIntoTheStore) {
    ToolRun r = run_dbtool("store create " + q("main.db") + " 50 40 pics.db --dict " +
                           q("store.txt"));
    ASSERT_EQ(0, r.status) << r.out;
    ASSERT_TRUE(exists("pics.db"));

    write("rec.txt", "0 Item\n  1 Name \"kept-in-the-store\"\n");
    r = run_dbtool("put " + q("main.db") + " --container 50 < " + q("rec.txt"));
    ASSERT_EQ(0, r.status) << r.out;
    EXPECT_EQ("1\n", r.out);
    // The parent's own containers still take records the same way.
    write("own.txt", "0 Item\n  1 Name \"kept-in-the-parent\"\n");
    r = run_dbtool("put " + q("main.db") + " --container 10 < " + q("own.txt"));
    ASSERT_EQ(0, r.status) << r.out;

    // The parent checks clean (a store file opens only through its parent).
    r = run_dbtool("check " + q("main.db"));
    EXPECT_EQ(0, r.status) << r.out;
    EXPECT_EQ("ok\n", r.out);

    // Read back through the engine: the record is found through the catalog,
    // and the parent does not hold container 50 itself (0xC008: no such
    // container in this file).
    EXPECT_EQ("kept-in-the-store", field_text(50, 50, 1, 1));
    EXPECT_EQ("error " + std::to_string(0xC008), field_text(0, 50, 1, 1));
    EXPECT_EQ("kept-in-the-parent", field_text(0, 10, 1, 1)); // the parent's own container
}

TEST_F(DbtoolStore, PasswordComesFromTheEnvironment) {
    ::setenv("DBTOOL_TEST_STORE_PW", "s3cret-store", 1);
    ToolRun r = run_dbtool("store create " + q("main.db") + " 50 40 locked.db --dict " +
                           q("store.txt") + " --password-env DBTOOL_TEST_STORE_PW");
    ::unsetenv("DBTOOL_TEST_STORE_PW");
    ASSERT_EQ(0, r.status) << r.out;
    // The catalog keeps the variable's value as the store's password...
    EXPECT_EQ("s3cret-store", field_text(0, 32005, 50, 32166));
    // ...and the store opens with it.
    write("rec.txt", "0 Item\n  1 Name \"secret\"\n");
    r = run_dbtool("put " + q("main.db") + " --container 50 < " + q("rec.txt"));
    EXPECT_EQ(0, r.status) << r.out;
    EXPECT_EQ("1\n", r.out);
    // Nothing on the command line carries it: the tool's help names the variables only.
    r = run_dbtool("store --help");
    EXPECT_NE(std::string::npos, r.out.find("--password-env VAR")) << r.out;
}

TEST_F(DbtoolStore, ErrorsNameTheStatusAndLeaveNothingBehind) {
    struct Case {
        std::string args;
        int status;
        const char* says;
        const char* leftOut; // a file that must not exist afterwards, or ""
    } cases[] = {
        // The parent's own container.
        {"50 40 a.db", 0, "", ""},
        {"50 40 b.db", 1, "ERR_EXISTS", "b.db"},
        {"10 40 c.db", 1, "ERR_EXISTS", "c.db"},
        // Names reaching outside the area's directory, or too long.
        {"60 40 ../d.db", 1, "ERR_BAD_FILE_NAME", "../d.db"},
        {"60 40 sub/e.db", 1, "ERR_BAD_FILE_NAME", ""},
        {"60 40 waytoolongname.db", 1, "ERR_BUFFER_TOO_SMALL", "waytoolongname.db"},
        // Usage errors: no number, system containers, area 0, unset variable.
        {"x 40 f.db", 2, "CONTAINER", "f.db"},
        {"32001 40 f.db", 2, "CONTAINER", "f.db"},
        {"60 0 f.db", 2, "AREA", "f.db"},
        {"60 40 f.db --password-env DBTOOL_TEST_UNSET_VAR", 2, "DBTOOL_TEST_UNSET_VAR", "f.db"},
    };
    ::unsetenv("DBTOOL_TEST_UNSET_VAR");
    for (const Case& c : cases) {
        ToolRun r = run_dbtool("store create " + q("main.db") + " " + c.args + " --dict " +
                               q("store.txt"));
        EXPECT_EQ(c.status, r.status) << c.args << ": " << r.out;
        EXPECT_NE(std::string::npos, r.out.find(c.says)) << c.args << ": " << r.out;
        if (*c.leftOut) {
            EXPECT_FALSE(exists(c.leftOut)) << c.args;
        }
    }
    // No such database: the open's status.
    ToolRun r = run_dbtool("store create " + q("none.db") + " 60 40 g.db");
    EXPECT_EQ(1, r.status) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("error 0x")) << r.out;
    r = run_dbtool("store");
    EXPECT_EQ(2, r.status) << r.out;
    r = run_dbtool("check " + q("main.db"));
    EXPECT_EQ("ok\n", r.out);
}

} // namespace
