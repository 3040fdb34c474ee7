// The assertion report's box and answers, and the heap layer.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

#include "platform/responder.h"
#include "server/assert.h"
#include "server/heap.h"

namespace {

// Checks the assertion box's text and what each answer does, then the heap layer's statuses and
// null results. Scripted answers stand in for a user, and the answers that stop the process run as
// death tests in a child process. The failure countdown is shared by the whole process, so each
// test uses up the failure it sets before it ends.
TEST(AssertReport, NoReturnsAfterShowingTheReport) {
    platform::ScriptedResponder ui;
    ui.answer(IDNO);
    ui.answer(IDNO);
    Assert("pFolder != NULL", "Shell\\FOLDER.CPP", 321);
    Assert("", "", 7);
    ASSERT_EQ(2u, ui.shown.size());
    EXPECT_EQ("Expression: pFolder != NULL\rFile: shell\\folder.cpp   Line: 321\r\rExit Showreel?",
              ui.shown[0].text);
    EXPECT_EQ("Showreel Assertion Failed", ui.shown[0].caption);
    EXPECT_EQ(UINT(MB_YESNOCANCEL | MB_ICONSTOP | MB_DEFBUTTON2), ui.shown[0].type);
    EXPECT_EQ("Expression: This case should not occur\rFile:    Line: 7\r\rExit Showreel?",
              ui.shown[1].text);
    EXPECT_EQ("Showreel DebugBreak Option", ui.shown[1].caption);
    EXPECT_EQ(0u, ui.unanswered);
}

TEST(AssertReportDeathTest, YesEndsTheProcessWithCodeOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The exit with 0 is reached only if Assert returns, and then the code does not match the
    // expected 1.
    EXPECT_EXIT(
        {
            platform::ScriptedResponder ui;
            ui.answer(IDYES);
            SR_ASSERT(1 + 1 == 3);
            std::exit(0);
        },
        ::testing::ExitedWithCode(1), "");
}

TEST(AssertReportDeathTest, CancelBreaksIntoTheDebugger) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Here the break must show as SIGTRAP; returning from Assert would lead to a normal exit and
    // fail the test.
    EXPECT_EXIT(
        {
            platform::ScriptedResponder ui;
            ui.answer(IDCANCEL);
            Assert("x", "f.cpp", 1);
            std::exit(0);
        },
        ::testing::KilledBySignal(SIGTRAP), "");
}

TEST(HeapLayer, AllocatesReallocatesAndFreesWithStatuses) {
    void* p = nullptr;
    ASSERT_EQ(0u, MemAllocZero(100, &p));
    EXPECT_EQ(0, static_cast<char*>(p)[99]);
    size_t size = 0;
    EXPECT_EQ(0u, MemSize(p, &size));
    // The layer reports the usable size, which may be larger than the 100 bytes requested.
    EXPECT_GE(size, 100u);
    std::memcpy(p, "abc", 4);

    MemInjectFailure(0);
    void* keep = p;
    EXPECT_EQ(uint32_t(server::ERR_MEMORY), MemRealloc(1 << 20, &p));
    EXPECT_EQ(keep, p); // the old block stays
    EXPECT_STREQ("abc", static_cast<char*>(p));
    // The failure was spent by the call above, so the same request now succeeds and must carry the
    // text over.
    ASSERT_EQ(0u, MemRealloc(1 << 20, &p));
    EXPECT_STREQ("abc", static_cast<char*>(p));
    EXPECT_EQ(0u, MemFree(&p));
    EXPECT_EQ(nullptr, p);
    EXPECT_EQ(0u, MemFree(&p)); // null is ignored

    // The first allocation below passes and the second fails.
    MemInjectFailure(1);
    void* a = MemAllocShort(10);
    EXPECT_NE(nullptr, a);
    // A non-null start value shows that the failing call itself clears the pointer.
    void* b = reinterpret_cast<void*>(1);
    EXPECT_EQ(uint32_t(server::ERR_MEMORY), MemAlloc(10, &b));
    EXPECT_EQ(nullptr, b);
    // 0xFFFF is the largest size a WORD can carry.
    void* grown = MemReallocShort(a, 0xFFFF);
    ASSERT_NE(nullptr, grown);
    MemFree(&grown);
    void* fresh = nullptr;
    EXPECT_EQ(0u, MemRealloc(8, &fresh)); // a null block is allocated afresh
    EXPECT_NE(nullptr, fresh);
    MemFree(&fresh);
    EXPECT_EQ(uint32_t(server::ERR_MEMORY), MemSize(nullptr, &size));
}

struct Counted : HeapObject {
    int value = 5;
};

TEST(HeapLayer, ObjectsComeFromTheLayerAndFailAsNull) {
    MemInjectFailure(0);
    Counted* none = new Counted;
    // The class's operator new is noexcept, so a null result skips the constructor and becomes the
    // value of the expression.
    EXPECT_EQ(nullptr, none);
    delete none; // deleting a null object does nothing
    Counted* one = new Counted;
    ASSERT_NE(nullptr, one);
    // The memory arrives zeroed, so the 5 shows that the constructor ran.
    EXPECT_EQ(5, one->value);
    delete one;
}

} // namespace
