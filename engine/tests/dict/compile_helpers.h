// Helpers of the compiler tests: compiling dictionary text, and comparing
// compiled dictionaries table by table.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dict/compile.h"
#include "engine/dict.h"

namespace dicttest {

// Supplies the compiler tests with input and with a comparison of results. Text goes through the
// dictionary text reader into nodes in the fixture's pool, and those nodes go to the compiler,
// which fills a CompiledDict or describes the failure in failure_. The comparison walks two
// compiled dictionaries table by table. ENGINE_TESTS_DIR has to come from the build, as the schema
// is read from the source tree.
inline std::string gallery_schema() {
    std::ifstream in(
        (std::filesystem::path(ENGINE_TESTS_DIR) / "dict" / "fixtures" / "gallery_schema.txt")
            .string(),
        std::ios::binary);
    // Binary mode keeps the line ends as they are in the file. If it can't be opened the result is
    // an empty string, not an error.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Reads every definition of a text into the pool (with a name table, as the
// initial dictionary does).
inline std::vector<Node*> read_definitions(NodePool* pool, const std::string& text) {
    // The source points into text without copying it and remembers how far reading has come, so
    // one source serves the whole loop.
    DictTextSource src{nullptr, text.data(), uint32_t(text.size())};
    DictNameTable names;
    dict_names_init(&names);
    std::vector<Node*> roots;
    for (;;) {
        Node* root = nullptr;
        ErrorCode e = dict_text_read(pool, &src, &root, &names);
        // Any error ends the loop, but only the end of the text is expected. Another one is
        // recorded as a test failure, and the definitions read so far are still returned.
        if (e) {
            EXPECT_EQ(ERR_END_OF_INPUT, e) << text;
            break;
        }
        roots.push_back(root);
    }
    dict_names_free(&names);
    return roots;
}

class CompileTest : public ::testing::Test {
  protected:
    void SetUp() override { pool_init(&pool_, 1024); }
    void TearDown() override { pool_free(&pool_); }

    ErrorCode compile(const std::string& text, CompiledDict* out, uint16_t version = 200) {
        // The nodes stay in the pool until TearDown, so a test can compile several texts in a row.
        std::vector<Node*> roots = read_definitions(&pool_, text);
        // Cleared so that a test never sees the failure of an earlier call.
        failure_ = {};
        return dict_compile_nodes(roots.data(), roots.size(), version, nullptr, out, &failure_);
    }

    NodePool pool_{};
    DictFailure failure_{};
};

// Two dictionaries hold the same tables.
inline void expect_same(const CompiledDict& a, const CompiledDict& b) {
    EXPECT_EQ(a.lowTag, b.lowTag);
    EXPECT_EQ(a.highTag, b.highTag);
    // Sizes are asserted, not just expected, because the loops index b by the length of a. A
    // failed assertion leaves this function only; the calling test goes on.
    ASSERT_EQ(a.fields.size(), b.fields.size());
    for (size_t i = 0; i < a.fields.size(); ++i) {
        EXPECT_EQ(a.fields[i].byte, b.fields[i].byte) << "field " << a.lowTag + i;
        EXPECT_EQ(a.fields[i].value, b.fields[i].value) << "field " << a.lowTag + i;
    }
    EXPECT_EQ(a.sharedIndexed, b.sharedIndexed);
    ASSERT_EQ(a.indexes.size(), b.indexes.size());
    for (size_t i = 0; i < a.indexes.size(); ++i) {
        const IndexDef &x = a.indexes[i], &y = b.indexes[i];
        EXPECT_EQ(x.number, y.number);
        EXPECT_EQ(x.container, y.container);
        EXPECT_EQ(x.language, y.language);
        EXPECT_EQ(x.flags, y.flags);
        // The extra data of an index sits at the same position in a table of its own.
        EXPECT_EQ(a.indexExtra[i].flags, b.indexExtra[i].flags);
        EXPECT_EQ(a.indexExtra[i].word, b.indexExtra[i].word);
        EXPECT_EQ(a.indexExtra[i].area, b.indexExtra[i].area);
        ASSERT_EQ(x.field_count, y.field_count);
        for (uint16_t k = 0; k < x.field_count; ++k) {
            EXPECT_EQ(x.fields[k].component, y.fields[k].component);
            EXPECT_EQ(x.fields[k].options, y.fields[k].options);
            // The path is stored as a start and a length, so both are copied into vectors to
            // compare the tags and not the addresses.
            EXPECT_EQ(
                std::vector<uint16_t>(x.fields[k].path, x.fields[k].path + x.fields[k].path_length),
                std::vector<uint16_t>(y.fields[k].path,
                                      y.fields[k].path + y.fields[k].path_length));
        }
    }
    EXPECT_EQ(a.containers, b.containers);
    ASSERT_EQ(a.templates.size(), b.templates.size());
    for (size_t i = 0; i < a.templates.size(); ++i) {
        EXPECT_EQ(a.templates[i].tag, b.templates[i].tag);
        // A template refers to its entries by position in templateEntries, so equal positions and
        // counts matter as much as the entries below.
        EXPECT_EQ(a.templates[i].first, b.templates[i].first);
        EXPECT_EQ(a.templates[i].count, b.templates[i].count);
        EXPECT_EQ(a.templates[i].words[0], b.templates[i].words[0]);
        EXPECT_EQ(a.templates[i].words[1], b.templates[i].words[1]);
    }
    ASSERT_EQ(a.templateEntries.size(), b.templateEntries.size());
    for (size_t i = 0; i < a.templateEntries.size(); ++i) {
        const TemplateEntry &x = a.templateEntries[i], &y = b.templateEntries[i];
        EXPECT_EQ(x.tag, y.tag);
        EXPECT_EQ(x.flags, y.flags);
        EXPECT_EQ(x.maxOccurs, y.maxOccurs);
        EXPECT_EQ(x.minOccurs, y.minOccurs);
    }
    ASSERT_EQ(a.areas.size(), b.areas.size());
    for (size_t i = 0; i < a.areas.size(); ++i) {
        const AreaDef &x = a.areas[i], &y = b.areas[i];
        EXPECT_EQ(x.number, y.number);
        EXPECT_EQ(x.base, y.base);
        EXPECT_EQ(x.threshold, y.threshold);
        EXPECT_EQ(x.options, y.options);
        EXPECT_EQ(x.subdirCount, y.subdirCount);
        // All four bytes count, including those after a shorter prefix.
        EXPECT_EQ(0, std::memcmp(x.prefix, y.prefix, 4));
        EXPECT_EQ(x.locations, y.locations);
    }
    EXPECT_EQ(a.tagList, b.tagList);
}

} // namespace dicttest
