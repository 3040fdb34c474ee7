// The update path's rules that need no records: refusals and the numbering
// of new definitions.
#include <gtest/gtest.h>

#include "compile_helpers.h"
#include "dict/rules.h"

namespace {

using namespace dicttest;

// Two table-driven tests cover the decisions made before a definition is stored: whether a change
// is allowed, and which number a new definition gets. Neither opens a database. Definitions for
// the first are parsed from text into the fixture's pool and shared by several rows. Dictionaries
// for the second are compiled from the gallery schema or built by hand as ranges of used numbers,
// with an optional shared dictionary beside the local one.
class RulesTest : public CompileTest {
  protected:
    Node* def(const std::string& text) {
        std::vector<Node*> roots = read_definitions(&pool_, text);
        // The text must hold exactly one definition. A null result would silently change the
        // meaning of the rows that use it, since null there stands for a missing old or new
        // definition.
        EXPECT_EQ(1u, roots.size());
        return roots.empty() ? nullptr : roots[0];
    }
};

TEST_F(RulesTest, Refusals) {
    // The three variants of field 3 serve as old and new states of the same definition, as do the
    // two variants of record 4 below.
    Node* text = def("0 @3@ field Name\n 1 type text\n");
    Node* untyped = def("0 @3@ field Name\n");
    Node* number = def("0 @3@ field Name\n 1 type number\n");
    Node* record = def("0 @4@ record R\n 1 type context\n");
    Node* recordText = def("0 @4@ record R\n");
    Node* area = def("0 @5@ area A\n");
    Node* index = def("0 @6@ index I\n 1 field 3\n");
    Node* container = def("0 @7@ container C\n");
    Node* reserved = def("0 @8@ reserved\n");
    // A null newDef is a deletion, a null oldDef an addition, and two definitions are a
    // replacement. A field without a type counts as text, so going between text and untyped is
    // allowed in both directions. For a record template, dropping the type is a change and is
    // refused.
    const struct {
        const char* what;
        uint16_t version, container;
        Node *newDef, *oldDef;
        ErrorCode code;
    } cases[] = {
        {"delete a field", 200, 32000, nullptr, text, ERR_CANNOT_DELETE},
        {"delete a record template", 200, 32000, nullptr, record, ERR_CANNOT_DELETE},
        {"delete an area", 200, 32000, nullptr, area, ERR_CANNOT_DELETE},
        {"delete an index", 200, 32000, nullptr, index, 0},
        {"delete a container", 200, 32000, nullptr, container, 0},
        {"delete a reserved number locally", 200, 32000, nullptr, reserved, 0},
        {"delete a reserved number of a shared dictionary", 200, 32050, nullptr, reserved,
         ERR_CANNOT_DELETE},
        {"a field becomes an index", 200, 32000, index, text, ERR_KIND_CHANGED},
        {"text becomes number", 200, 32000, number, text, ERR_TYPE_CHANGED},
        {"no type is text", 200, 32000, untyped, text, 0},
        {"a template's type", 200, 32000, recordText, record, ERR_TYPE_CHANGED},
        {"renaming keeps the type", 200, 32000, text, untyped, 0},
        {"113: add an area", 113, 32000, area, nullptr, ERR_DICT_VERSION},
        {"113: add a record template", 113, 32000, record, nullptr, ERR_DICT_VERSION},
        {"113: add a reserved number", 113, 32000, reserved, nullptr, ERR_DICT_VERSION},
        {"113: add a field", 113, 32000, text, nullptr, 0},
        {"200: add an area", 200, 32000, area, nullptr, 0},
        {"nothing at all", 200, 32000, nullptr, nullptr, ERR_BAD_ARGUMENT},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.code, dict_change_check(c.version, c.container, c.newDef, c.oldDef)) << c.what;
}

// A dictionary whose definitions are exactly the numbers from low to high.
CompiledDict dense(uint16_t low, uint16_t high) {
    // The field table is indexed by number minus lowTag, so its size is high - low + 1. For
    // dense(1, 4) it has four entries, and fields[1] belongs to number 2.
    CompiledDict d;
    d.lowTag = low;
    d.highTag = high;
    d.fields.assign(size_t(high - low) + 1, FieldEntry{NODE_TEXT, FIELD_VALUE_DEFINED});
    return d;
}

TEST_F(RulesTest, Numbering) {
    CompiledDict gallery;
    ASSERT_EQ(0, compile(gallery_schema(), &gallery));
    // Indexes and containers count as used even though the field table marks
    // them as no field.
    CompiledDict holes = dense(1, 4);
    holes.fields[1] = FieldEntry{FIELD_TYPE_NONE, FIELD_VALUE_DEFINED}; // an index at 2
    holes.fields[2] = FieldEntry{};                                     // 3 is free
    const CompiledDict low = dense(1, 3), high = dense(5, 7), full = dense(1, 31999),
                       top = dense(2, 31999), empty;
    // A linked shared dictionary's numbers are taken too.
    const CompiledDict shared3 = dense(3, 3), shared4to6 = dense(4, 6), shared3to4 = dense(3, 4),
                       shared1to3 = dense(1, 3);
    // This value asks for any free number, whereas a request of 0 leaves the choice to the
    // container.
    const uint32_t FREE = 0xFFFFFFFF;
    // A hole inside the local range comes first, then the number below its low end, then the one
    // above its high end. So 5 to 7 gives 4 rather than 8, and 1 to 3 gives 4 because nothing is
    // left below. Numbers of the shared dictionary are skipped on the way: with 3 and 4 shared, 5
    // to 7 gives 2. Rows that leave out the last member have no shared dictionary.
    const struct {
        const char* what;
        uint16_t version;
        const CompiledDict* dict;
        uint32_t requested;
        ErrorCode code;
        uint32_t number;
        bool fromContainer;
        const CompiledDict* shared = nullptr;
    } cases[] = {
        {"gallery: first hole", 200, &gallery, FREE, 0, 5, false},
        {"past an index", 200, &holes, FREE, 0, 3, false},
        {"full from 1: above", 200, &low, FREE, 0, 4, false},
        {"full from 5: below", 200, &high, FREE, 0, 4, false},
        {"nothing defined", 200, &empty, FREE, 0, 1, false},
        {"every number used", 200, &full, FREE, ERR_NO_MORE_NUMBERS, 0, false},
        {"full up to the top: below", 200, &top, FREE, 0, 1, false},
        {"given", 200, &gallery, 31999, 0, 31999, false},
        {"32000 is reserved", 200, &gallery, 32000, ERR_BAD_DEFINITION_NUMBER, 0, false},
        {"113 has no free-number request", 113, &gallery, FREE, ERR_BAD_DEFINITION_NUMBER, 0,
         false},
        {"0: the container's next number", 200, &gallery, 0, 0, 0, true},
        {"shared takes the hole", 200, &holes, FREE, 0, 5, false, &shared3},
        {"shared above the range", 200, &low, FREE, 0, 7, false, &shared4to6},
        {"shared below the range", 200, &high, FREE, 0, 2, false, &shared3to4},
        {"nothing local, shared from 1", 200, &empty, FREE, 0, 4, false, &shared1to3},
        {"given number: the caller's", 200, &low, 4, 0, 4, false, &shared4to6},
    };
    for (const auto& c : cases) {
        // No row expects 77, so the comparison below also proves that the number is written in
        // every case, as 0 when the request is refused.
        uint32_t number = 77;
        bool fromContainer = false;
        EXPECT_EQ(c.code,
                  dict_number_choose(c.version, c.dict, c.shared, c.requested, &number, &fromContainer))
            << c.what;
        EXPECT_EQ(c.number, number) << c.what;
        // Only the request of 0 sets the flag; its number stays 0 because the container has yet to
        // supply one.
        EXPECT_EQ(c.fromContainer, fromContainer) << c.what;
    }
}

} // namespace
