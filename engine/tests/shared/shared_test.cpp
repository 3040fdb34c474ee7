// Shared dictionaries: imported into a main database, taken up by its store
// files, and kept in step when they change.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "core/frame.h"
#include "dict/compiled.h"
#include "dict/shared.h"
#include "engine/engine.h"
#include "engine/shared_dict.h"
#include "engine/store.h"
#include "file/trans.h"
#include "record/record.h"
#include "store/store.h"
#include "tool_run.h"

namespace {

// Builds a main database from dictionary text in a temporary directory, attaches a store file that
// takes up shared dictionary 32050, then changes or damages one side and checks what the other
// reports. The registry record of a shared dictionary holds its version and compiled form, and the
// store's catalog record holds the version it last took up; the store is outdated while the two
// differ. The main database has to be created first, then the store, then its documents. The
// numbers in this enum are the ones written between @ signs in the dictionary texts.
enum : uint16_t { F_TITLE = 1, T_DOC = 2, F_NOTE = 3, C_DOCS = 60, AREA = 40, SD = 32050 };

// The leading number of a line is its level, and deeper lines belong to the entry above them.
// Fields 1 and 2, container 60 and index 20 are therefore inside dictionary 32050, while area 40
// stays local to the main database. Container 60 has the highest number inside the dictionary, and
// a later test counts on that when it expects 61 for the next definition.
const char kMain[] = "0 @40@ area Stores\n"
                     "0 @32050@ dict Common\n"
                     " 1 @1@ field Title\n  2 type text\n"
                     " 1 @2@ field Doc\n  2 type context\n"
                     " 1 @60@ container Docs\n"
                     " 1 @20@ index TitleIx\n  2 container 60\n  2 key\n   3 field 1\n";
// The store's own index over a field of the shared dictionary.
const char kStoreOwn[] = "0 @30@ index UniqueTitle\n 1 container 60\n 1 key\n  2 field 1\n"
                         "  2 unique\n";

// One main database is open at a time, through db_, and create() overwrites that handle, so a test
// that loops over cases closes it first. The helpers that create, open, read and write return the
// engine's status instead of asserting, which lets tests expect refusals.
class Shared : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/engine_shared_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        dir_ = tmpl;
        path_ = dir_ + "/main.db";
        params_.blockSize = 1024;
        params_.logBlocks = 8;
        params_.version = 200;
        pool_init(&pool_, 1024);
        ASSERT_EQ(0u, env_start(0, nullptr, &env_));
    }
    void TearDown() override {
        pool_free(&pool_);
        // The database is closed before the environment it was opened in ends. The handle is
        // tested because a test may stop while the database is closed.
        if (db_) db_close(&db_);
        env_end(&env_);
        (void)!std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    // The version is stored in params_, which make_store() passes on too, so a store is created
    // with the same version as its main database.
    ErrorCode create(const char* text, uint16_t version = 200) {
        params_.version = version;
        return db_create(env_, path_.c_str(), nullptr, 0, nullptr, text, &params_, &db_);
    }
    ErrorCode reopen(uint32_t flags) {
        if (db_) db_close(&db_);
        return db_open(env_, path_.c_str(), nullptr, flags, &db_, nullptr);
    }
    // The store is known by the number of its container, 60, in later calls. With the defaults it
    // takes up dictionary 32050 and adds its own unique index on top.
    ErrorCode make_store(const char* own = kStoreOwn, uint32_t dict = SD) {
        return store_create_shared(db_, C_DOCS, "docs.db", AREA, nullptr, own, &params_, dict);
    }
    // Runs fn in a frame of the main database (an update when asked).
    ErrorCode in_main(bool update, const std::function<ErrorCode(CallFrame*)>& fn) {
        CallFrame f;
        uint32_t implicit = 0;
        ErrorCode e = call_enter(db_, 0, update ? NEED_UPDATE : NEED_READ, ENTER_IN_TRANSACTION,
                                 update ? 5 | TFLAG_IMPLICIT : TFLAG_IMPLICIT, &implicit, &f);
        // fn is skipped when entering failed, but both closing calls still run and receive the
        // error. The status returned is the one left after them, so a failure while ending the
        // implicit transaction is seen as well.
        if (!e) e = fn(&f);
        e = call_end_implicit(&f, implicit, e);
        call_exit(&f, &e);
        return e;
    }
    ErrorCode registry(SharedRecord* rec, uint16_t number = SD) {
        return in_main(false, [&](CallFrame* f) { return shared_record_read(f, number, rec); });
    }
    // Rewrites a record of a reserved container of the main database.
    ErrorCode put(uint16_t container, uint32_t number, Node* root) {
        // Goes straight to record_write instead of through an import, so a test can store a record
        // that no import would produce. A null root is passed on unchanged; the NO_CATALOG case
        // uses it to take the record away.
        return in_main(true, [&](CallFrame* f) {
            LogicalFile lf{};
            ErrorCode e = logical_file_find(f, container, &lf);
            return e ? e : record_write(f, &lf, root, number, 0, nullptr);
        });
    }
    // The nodes come from pool_ and stay valid until TearDown frees it, so a caller may add
    // further children to the returned tree before storing it.
    Node* doc(const char* title) {
        ErrorCode e = 0;
        Node* root = node_create(&pool_, T_DOC, 0, &e);
        Node* n = node_create(&pool_, F_TITLE, 0, &e);
        EXPECT_EQ(0u, node_set_text(&pool_, n, title));
        EXPECT_NE(nullptr, node_add_child(root, n, 32767));
        return root;
    }
    // The first C_DOCS selects the store and the second the container inside it; calls on the main
    // database itself pass 0 first. The assigned number is dropped, and tests count on the first
    // document being number 1.
    ErrorCode add_doc(const char* title) {
        uint32_t n = 0;
        return record_add(db_, C_DOCS, C_DOCS, &n, doc(title), 5 | TFLAG_IMPLICIT);
    }
    ErrorCode read_doc(uint32_t number) {
        RecordBuffer b;
        record_buffer_init(&b, 0);
        // The list of wanted record numbers is closed by a 0.
        const uint32_t numbers[] = {number, 0};
        ErrorCode e = record_read(db_, C_DOCS, C_DOCS, numbers, &b);
        record_buffer_free(&b);
        return e;
    }
    uint32_t catalog_version() {
        // Starts at a value no test expects, so a failed catalog read cannot pass for a real
        // version.
        uint32_t v = 0xFFFFFFFF;
        EXPECT_EQ(0u, in_main(false, [&](CallFrame* f) {
                      StoreEntry entry{};
                      ErrorCode e = store_catalog_read(f, C_DOCS, &entry);
                      if (!e) v = entry.version;
                      return e;
                  }));
        return v;
    }

    // dbtool check over the main database (closed for the run, then reopened).
    int run_check() {
        if (db_) db_close(&db_);
        enginetest::ToolRun r = enginetest::run_dbtool("check '" + path_ + "'");
        // A failed check is only recorded, so the database is still reopened and the caller can go
        // on using db_.
        EXPECT_EQ(0, r.status) << r.out;
        EXPECT_EQ(0u, reopen(0));
        return r.status;
    }

    std::string dir_, path_;
    // Block and log sizes are set once in SetUp; the version changes with each create().
    CreateParams params_{};
    DbEnvHandle env_ = nullptr;
    DbHandle db_ = nullptr;
    NodePool pool_{};
};

TEST_F(Shared, ImportKeepsContainerAndCompiledForm) {
    ASSERT_EQ(0u, create(kMain));
    SharedRecord rec;
    ASSERT_EQ(0u, registry(&rec));
    EXPECT_EQ("Common", rec.name);
    EXPECT_EQ(1u, rec.version);
    ErrorCode e = 0;
    // The registry keeps the compiled form as a byte stream, and lookups need it decoded first.
    const CompiledDict* d = shared_compiled(rec.stream, &e);
    ASSERT_NE(nullptr, d);
    EXPECT_TRUE(dict_defines(d, F_TITLE));
    EXPECT_TRUE(dict_defines(d, 20));
    EXPECT_TRUE(dict_defines(d, C_DOCS));
    // The definitions live in container 32050, not in the local dictionary.
    EXPECT_EQ(0u, in_main(false, [&](CallFrame* f) {
                  LogicalFile lf{};
                  // A definition found here would mean the import had also copied the shared
                  // fields into the main database's own dictionary.
                  EXPECT_FALSE(dict_defines(dict_frame_local(f), F_TITLE));
                  return logical_file_find(f, SD, &lf);
              }));
}

TEST_F(Shared, ALargeCompiledFormSpansSeveralPcodFields) {
    std::string text = "0 @32051@ dict Big\n";
    // Each round adds one field, so i = 7 gives field F7 with number 7. A thousand of them make
    // the compiled form large enough to need splitting.
    for (int i = 1; i <= 1000; ++i)
        text +=
            " 1 @" + std::to_string(i) + "@ field F" + std::to_string(i) + "\n  2 type number\n";
    ASSERT_EQ(0u, create(text.c_str()));
    SharedRecord rec;
    ASSERT_EQ(0u, registry(&rec, 32051));
    // More than twice PCOD_MAX cannot fit in two fields, so this proves the split that the test is
    // about.
    ASSERT_GT(rec.stream.size(), 2 * PCOD_MAX); // three fields
    // Read back in order, the fields make one stream that decodes.
    ErrorCode e = 0;
    const CompiledDict* d = shared_compiled(rec.stream, &e);
    ASSERT_NE(nullptr, d) << std::hex << e;
    // Looks up the last field defined, so the decoded dictionary has to reach the end of the text
    // and not just its first part.
    EXPECT_TRUE(dict_defines(d, 1000));
    EXPECT_EQ(0, run_check());
}

TEST_F(Shared, AStoreUsesSharedFieldsAndIndexes) {
    ASSERT_EQ(0u, create(kMain));
    ASSERT_EQ(0u, make_store());
    EXPECT_EQ(1u, catalog_version());
    SharedRecord rec;
    ASSERT_EQ(0u, registry(&rec));
    // Creating the store also enters its container number in the registry record of the dictionary
    // it uses.
    ASSERT_EQ(1u, rec.children.size());
    EXPECT_EQ(C_DOCS, rec.children[0]);
    ASSERT_EQ(0u, add_doc("first"));
    ASSERT_EQ(0u, add_doc("second"));
    // The store's unique index over the shared field takes keys.
    EXPECT_EQ(ERR_NOT_UNIQUE, add_doc("first"));
    EXPECT_EQ(0u, read_doc(1));
    EXPECT_EQ(0, run_check());
}

TEST_F(Shared, AChangedSharedDictionaryReachesTheStore) {
    ASSERT_EQ(0u, create(kMain));
    ASSERT_EQ(0u, make_store());
    ASSERT_EQ(0u, add_doc("first"));
    // The text gives no name for 32050 and adds only field 3. The import merges into the existing
    // dictionary: the version goes from 1 to 2 and the name Common stays.
    ASSERT_EQ(0u,
              db_import_dictionary(db_, 0, "0 @32050@ dict\n 1 @3@ field Note\n  2 type number\n",
                                   5 | TFLAG_IMPLICIT));
    SharedRecord rec;
    ASSERT_EQ(0u, registry(&rec));
    EXPECT_EQ(2u, rec.version);
    EXPECT_EQ("Common", rec.name);
    // A read of the open store is refused until an update takes the change up.
    EXPECT_EQ(ERR_SHARED_OUTDATED, read_doc(1));
    Node* d = doc("with a note");
    ErrorCode e = 0;
    Node* note = node_create(&pool_, F_NOTE, 0, &e);
    ASSERT_EQ(0u, node_set_u32(&pool_, note, 7));
    ASSERT_NE(nullptr, node_add_child(d, note, 32767));
    uint32_t n = 0;
    // This update brings the open store up to date before it writes, so the new field 3 is already
    // known for the record being added, and the catalog version becomes 2.
    ASSERT_EQ(0u, record_add(db_, C_DOCS, C_DOCS, &n, d, 5 | TFLAG_IMPLICIT));
    EXPECT_EQ(2u, catalog_version());
    EXPECT_EQ(0u, read_doc(n));

    // Read-only: refused, then fine once synchronised.
    ASSERT_EQ(0u, db_import_dictionary(db_, 0, "0 @32050@ dict\n 1 @4@ field More\n",
                                       5 | TFLAG_IMPLICIT));
    // The import made version 3 while the catalog still says 2. A read-only database cannot write
    // the catch-up, so the read has to be refused.
    ASSERT_EQ(0u, reopen(DB_OPEN_READ_ONLY));
    EXPECT_EQ(ERR_SHARED_OUTDATED, read_doc(1));
    ASSERT_EQ(0u, reopen(0));
    // Takes up the change without adding or altering a document; it needs the database open for
    // writing, hence the reopen before it.
    ASSERT_EQ(0u, store_synchronise(db_, C_DOCS));
    EXPECT_EQ(3u, catalog_version());
    ASSERT_EQ(0u, reopen(DB_OPEN_READ_ONLY));
    EXPECT_EQ(0u, read_doc(1));
    ASSERT_EQ(0u, reopen(0));
    EXPECT_EQ(0, run_check());
}

TEST_F(Shared, OpeningAnOutdatedStoreSynchronisesIt) {
    ASSERT_EQ(0u, create(kMain));
    ASSERT_EQ(0u, make_store());
    ASSERT_EQ(0u, add_doc("first"));
    // Closes the store along with the main database, so that the import below happens while the
    // store is not open.
    ASSERT_EQ(0u, reopen(0));
    ASSERT_EQ(0u, db_import_dictionary(db_, 0, "0 @32050@ dict\n 1 @3@ field Note\n",
                                       5 | TFLAG_IMPLICIT));
    // Reopening leaves the store closed until its first use. That is the difference from the
    // previous test, where an already open store refused the read.
    ASSERT_EQ(0u, reopen(0));
    // The store is opened by this read: it synchronises and reads again.
    EXPECT_EQ(0u, read_doc(1));
    EXPECT_EQ(2u, catalog_version());
}

TEST_F(Shared, AnAbortedImportLeavesNothing) {
    // Starts without any shared dictionary, so whatever is found after the abort can only come
    // from the aborted import.
    ASSERT_EQ(0u, create("0 @1@ field A\n"));
    TransHandle t = nullptr;
    ASSERT_EQ(0u, trans_begin(db_, 0, 1, 5, &t));
    // Flags of 0 make the import part of the transaction begun above; with the implicit flag used
    // elsewhere it would bring its own.
    ASSERT_EQ(0u, db_import_dictionary(db_, 0, kMain, 0));
    ASSERT_EQ(0u, trans_abort(&t));
    SharedRecord rec;
    EXPECT_EQ(ERR_SHARED_MISSING, registry(&rec));
    EXPECT_EQ(ERR_BAD_INDEX, in_main(false, [&](CallFrame* f) {
                  LogicalFile lf{};
                  return logical_file_find(f, SD, &lf);
              }));
    EXPECT_EQ(0, run_check());
}

// A store definition whose number the engine assigns passes over the numbers
// the shared dictionary uses (1 and 2 here) instead of failing on them.
TEST_F(Shared, AssignedNumbersSkipSharedOnes) {
    ASSERT_EQ(0u, create(kMain));
    // The definition has no number between @ signs, so the engine picks one: 1 is Title and 2 is
    // Doc in the shared dictionary, which leaves 3 for Mine.
    ASSERT_EQ(0u, make_store("0 field Mine\n 1 type text\n"));
    // Definitions are records too, so reading a number from the store's LOCAL_DICTIONARY tells
    // whether the store itself defines it.
    const auto read_def = [&](uint32_t number) {
        RecordBuffer b;
        record_buffer_init(&b, 0);
        const uint32_t numbers[] = {number, 0};
        ErrorCode e = record_read(db_, C_DOCS, LOCAL_DICTIONARY, numbers, &b);
        record_buffer_free(&b);
        return e;
    };
    EXPECT_NE(0u, read_def(1));
    EXPECT_NE(0u, read_def(2));
    EXPECT_EQ(0u, read_def(3));
}

// Statuses of creation and import, each from a dictionary text.
TEST_F(Shared, RefusedImportsAndStores) {
    // When own is null the expected status is that of create(), and dict is not used. Otherwise
    // create() has to succeed and the expected status is that of make_store().
    struct Case {
        const char* main;
        uint16_t version;
        const char* own; // store's own text, or null for no store
        uint32_t dict;
        ErrorCode expected;
    } cases[] = {
        {"0 @100@ dict X\n 1 @1@ field A\n", 200, nullptr, 0, ERR_NOT_SHARED_NUMBER},
        {"0 @32000@ dict X\n 1 @1@ field A\n", 200, nullptr, 0, ERR_NOT_SHARED_NUMBER},
        {"0 @32050@ dict X\n 1 @1@ field A\n", 113, nullptr, 0, ERR_DICT_VERSION},
        {"0 @32050@ dict X\n 1 @40000@ field A\n", 200, nullptr, 0, ERR_BAD_DEFINITION_NUMBER},
        {kMain, 200, kStoreOwn, 500, ERR_NOT_A_DICTIONARY},
        {kMain, 200, kStoreOwn, 32051, ERR_SHARED_MISSING},
        {kMain, 200, "0 @1@ field Mine\n", SD, ERR_NUMBER_IN_SHARED},
        {kMain, 200, "0 @2@ reserved\n", SD, ERR_RESERVED_IN_SHARED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.main);
        if (db_) db_close(&db_);
        // Each case needs a path without a file. The result is ignored because there is nothing to
        // remove in the first round.
        std::remove(path_.c_str());
        ErrorCode e = create(c.main, c.version);
        if (c.own) {
            ASSERT_EQ(0u, e);
            e = make_store(c.own, c.dict);
            // A refused store leaves no file and no catalog entry.
            EXPECT_NE(0, access((dir_ + "/docs.db").c_str(), F_OK));
            // Reads the record of 32050 even when the case named another dictionary, so a refused
            // store must not be listed there either.
            SharedRecord rec;
            if (registry(&rec) == 0) {
                EXPECT_TRUE(rec.children.empty());
            }
        }
        EXPECT_EQ(c.expected, e) << std::hex << e;
    }
}

// Damaged registry and catalog records, met when a store's transaction binds.
TEST_F(Shared, DamagedRecordsAreReported) {
    // The first three values damage the registry record of the shared dictionary, the last two the
    // store's catalog record.
    enum What { PCOD_GARBAGE, NO_VERS, NO_PCOD, CATALOG_NO_VERS, NO_CATALOG };
    const struct {
        What what;
        ErrorCode expected;
    } cases[] = {{PCOD_GARBAGE, ERR_BAD_COMPILED_DICT},
                 {NO_VERS, ERR_SHARED_MISSING},
                 {NO_PCOD, ERR_SHARED_MISSING},
                 {CATALOG_NO_VERS, 0xC009},
                 {NO_CATALOG, ERR_NO_SUCH_CONTAINER}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.what));
        if (db_) db_close(&db_);
        (void)!std::system(("rm -f '" + dir_ + "'/*").c_str());
        ASSERT_EQ(0u, create(kMain));
        ASSERT_EQ(0u, make_store());
        ASSERT_EQ(0u, add_doc("first")); // the store is open
        SharedRecord rec;
        // The intact record is read before it is replaced, because its version and stream fill the
        // parts that a case leaves undamaged.
        ASSERT_EQ(0u, registry(&rec));
        ErrorCode e = 0;
        if (c.what == NO_CATALOG) {
            ASSERT_EQ(0u, put(32005, C_DOCS, nullptr));
        } else if (c.what == CATALOG_NO_VERS) {
            // Rebuilds the catalog record with the same file name, area and dictionary number that
            // make_store() used, so the missing version is the only damage.
            Node* root = node_create(&pool_, 32165, 0, &e);
            Node* name = node_create(&pool_, 32133, 0, &e);
            ASSERT_EQ(0u, node_set_text(&pool_, name, "docs.db"));
            node_add_child(root, name, 32767);
            Node* area = node_create(&pool_, 32117, 0, &e);
            ASSERT_EQ(0u, node_set_u32(&pool_, area, AREA));
            node_add_child(root, area, 32767);
            Node* dict = node_create(&pool_, 32154, 0, &e);
            ASSERT_EQ(0u, node_set_u32(&pool_, dict, SD));
            node_add_child(root, dict, 32767);
            ASSERT_EQ(0u, put(32005, C_DOCS, root));
        } else {
            Node* root = node_create(&pool_, TAG_SDIC, 0, &e);
            if (c.what != NO_VERS) {
                Node* v = node_create(&pool_, TAG_VERS, 0, &e);
                ASSERT_EQ(0u, node_set_u32(&pool_, v, rec.version));
                node_add_child(root, v, 32767);
            }
            if (c.what != NO_PCOD) {
                Node* p = node_create(&pool_, TAG_PCOD, 0, &e);
                const uint8_t junk[] = {99, 0, 1, 0, 5, 0, 0, 1, 2, 3, 4, 5};
                // The length has to follow the same choice as the data. The real stream is written
                // only for NO_VERS, where the absent version is then the sole fault.
                const bool garbage = c.what == PCOD_GARBAGE;
                ASSERT_EQ(0u, node_set_binary(&pool_, p, garbage ? junk : rec.stream.data(),
                                              garbage ? uint16_t(sizeof junk)
                                                      : uint16_t(rec.stream.size())));
                node_add_child(root, p, 32767);
            }
            ASSERT_EQ(0u, put(SHARED_REGISTRY, SD, root));
        }
        // The store was opened while the records were whole, so this read meets the damage when it
        // binds to the dictionary again.
        EXPECT_EQ(c.expected, read_doc(1));
    }
}

TEST_F(Shared, SynchronisingWhileTheMainDatabaseIsInATransactionIsRefused) {
    ASSERT_EQ(0u, create(kMain));
    ASSERT_EQ(0u, make_store());
    ASSERT_EQ(0u, add_doc("first"));
    ASSERT_EQ(0u, db_import_dictionary(db_, 0, "0 @32050@ dict\n 1 @3@ field Note\n",
                                       5 | TFLAG_IMPLICIT));
    TransHandle t = nullptr;
    ASSERT_EQ(0u, trans_begin(db_, 0, 2, 5, &t));
    EXPECT_EQ(ERR_PARENT_IN_TRANS, store_synchronise(db_, C_DOCS));
    // Ending the transaction is all it takes: the same call then succeeds, so the refusal was
    // temporary.
    ASSERT_EQ(0u, trans_commit(&t));
    EXPECT_EQ(0u, store_synchronise(db_, C_DOCS));
}

} // namespace

namespace {

TEST_F(Shared, DefinitionsWrittenToTheSharedContainerGoThroughTheDictionaryPath) {
    ASSERT_EQ(0u, create(kMain));
    ErrorCode e = 0;
    // Builds by hand the tree of a text field named Extra, the same content a dictionary text
    // would give with a field line and a type line.
    Node* def = node_create(&pool_, TAG_FIELD, 0, &e);
    ASSERT_EQ(0u, node_set_text(&pool_, def, "Extra"));
    Node* type = node_create(&pool_, TAG_TYPE, 0, &e);
    ASSERT_EQ(0u, node_set_text(&pool_, type, "text"));
    ASSERT_NE(nullptr, node_add_child(def, type, 32767));
    uint32_t n = 0;
    ASSERT_EQ(0u, record_add(db_, 0, SD, &n, def, 5 | TFLAG_IMPLICIT));
    EXPECT_EQ(61u, n); // after the highest definition, the container 60
    SharedRecord rec;
    ASSERT_EQ(0u, registry(&rec));
    // A plain record_add on container 32050 raises the version and renews the compiled form just
    // as an import does, so stores will notice it.
    EXPECT_EQ(2u, rec.version);
    ErrorCode de = 0;
    EXPECT_TRUE(dict_defines(shared_compiled(rec.stream, &de), 61));
    // The rules of the local dictionary hold: a field keeps its type.
    ASSERT_EQ(0u, node_set_text(&pool_, type, "number"));
    EXPECT_EQ(0xC016u, record_modify(db_, 0, SD, n, def, 5 | TFLAG_IMPLICIT));
    EXPECT_EQ(0xC015u, record_delete(db_, 0, SD, n, 5 | TFLAG_IMPLICIT));
}

TEST_F(Shared, DbtoolPrintsSharedDictionariesAsTextItReadsBack) {
    ASSERT_EQ(0u, create(kMain));
    db_close(&db_);
    enginetest::ToolRun first = enginetest::run_dbtool("dict '" + path_ + "'");
    ASSERT_EQ(0, first.status) << first.out;
    EXPECT_NE(std::string::npos, first.out.find("0 @32050@ dict \"Common\"\n"));
    EXPECT_NE(std::string::npos, first.out.find(" 1 @1@ field \"Title\""));
    const std::string text = dir_ + "/dict.txt", copy = dir_ + "/copy.db";
    FILE* f = std::fopen(text.c_str(), "w");
    ASSERT_NE(nullptr, f);
    std::fputs(first.out.c_str(), f);
    std::fclose(f);
    enginetest::ToolRun made =
        enginetest::run_dbtool("create '" + copy + "' --dict '" + text + "'");
    ASSERT_EQ(0, made.status) << made.out;
    enginetest::ToolRun second = enginetest::run_dbtool("dict '" + copy + "'");
    // The two outputs are compared with each other and not with kMain, because the tool writes
    // names in quotes and kMain does not.
    EXPECT_EQ(first.out, second.out);
    ASSERT_EQ(0u, reopen(0));
}

} // namespace
