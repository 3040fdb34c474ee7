// basekit70's bars on their own: definitions saved and loaded through the item
// store, damaged definitions refused, private messages and layout kept consistent.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "basekit70/bars.h"

namespace {

// Fixture for a bar window standing alone, without a toolbar object. The bar finds its data
// through window long 0, which SetUp points at state_, so a test can change a field directly and
// see the effect in the next message, or send a message and read the field. The store is a file in
// a fresh temporary directory, closed without saving at the end.
class BarTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so the template has to be a
        // writable array rather than a string literal.
        char tmpl[] = "/tmp/barsXXXXXX";
        dir_ = mkdtemp(tmpl);
        bar_ = CreateWindowExA(0, QLBBAR_CLASS, "", WS_POPUP, 0, 0, 300, 40, nullptr, nullptr,
                               nullptr, nullptr);
        ASSERT_NE(nullptr, bar_);
        state_.hwndDocked = bar_;
        state_.wPosition = QLB_POS_TOP;
        // The window holds the address, not a copy, so state_ must stay in place until
        // DestroyWindow has returned. TearDown keeps that order.
        SetWindowLongPtrA(bar_, 0, reinterpret_cast<LONG_PTR>(&state_));
        store_ = BIFOpen((dir_ + "/bars.dat").c_str());
        ASSERT_NE(0u, store_);
    }
    void TearDown() override {
        DestroyWindow(bar_);
        EXPECT_EQ(nullptr, state_.pButtons); // freed with the docked window
        BIFCloseNoSave(store_);
        std::system(("rm -rf " + dir_).c_str());
    }
    void define(const char* section,
                std::initializer_list<std::pair<const char*, const char*>> items) {
        WORD g = BIFExpCreateGroup(store_, "QLBBar70");
        WORD s = BIFExpCreateSection(store_, g, section);
        for (auto& [name, text] : items) {
            WORD i = BIFExpCreateItem(store_, g, s, name);
            // The length counts the terminating zero: "1" goes in as 2 bytes. A failed ASSERT
            // leaves just this helper, and the calling test runs on.
            ASSERT_EQ(
                0, BIFExpWrite(store_, g, s, i, BIF_TYPE_TEXT, DWORD(strlen(text) + 1), 0, text));
        }
    }
    LRESULT send(UINT msg, WPARAM wp, LPARAM lp) { return SendMessageA(bar_, msg, wp, lp); }

    std::string dir_;
    HWND bar_ = nullptr;
    QLBARSTATE state_{};
    BIFHANDLE store_ = 0;
};

TEST_F(BarTest, SavedDefinitionsLoadBackInAnotherStore) {
    // The two values travel in one lParam, high word first: (1 << 16) | 2 comes back below as wA 1
    // and wB 2.
    send(QLBM_ADDBUTTON, 11, (1 << 16) | 2);
    send(QLBM_ADDUSERBUTTON, 12, 0);
    std::strcpy(state_.pButtons[1].szLabel, "Label, with comma");
    QlidSetBBarStyle(bar_, 0x33, 0);
    ASSERT_EQ(1, QlidButtonBarSave(bar_, 42, store_));
    ASSERT_EQ(0, BIFClose(store_));

    store_ = BIFOpen((dir_ + "/bars.dat").c_str());
    // Emptied first, so the two buttons counted after the load must come from the reopened file.
    QlidButtonBarResetContent(bar_);
    EXPECT_EQ(0, state_.nButtons);
    ASSERT_TRUE(QlidButtonBarLoad(bar_, 42, store_, 0));
    ASSERT_EQ(2, state_.nButtons);
    EXPECT_EQ(0x33, QlidGetBBarStyle(bar_));
    EXPECT_EQ(11, state_.pButtons[0].wCommand);
    EXPECT_EQ(1, state_.pButtons[0].wA);
    EXPECT_EQ(2, state_.pButtons[0].wB);
    EXPECT_EQ(QLBF_USER, state_.pButtons[1].wFlags);
    EXPECT_STREQ("Label, with comma", state_.pButtons[1].szLabel);
    EXPECT_EQ(42, send(QLBM_GETLOADEDID, 0, 0));
    EXPECT_EQ(QLBS_LOADED, QlidBBarGetState(bar_, 0) & QLBS_LOADED);
}

TEST_F(BarTest, DamagedDefinitionsAreRefusedWhole) {
    send(QLBM_ADDBUTTON, 5, 0);
    // Damage by kind: a style that is no number, too large for 16 bits (70000) or empty; a button
    // with a field missing, a command of 99999 or -1, or a label of over a hundred digits.
    struct Case {
        const char* section;
        const char* style;
        const char* button;
    } cases[] = {{"1", "x", "1,0,0,0,24,22,A"},
                 {"2", "70000", "1,0,0,0,24,22,A"},
                 {"3", "1", "1,0,0,0,24,A"},
                 {"4", "1", "1,0,0,0,24,22"},
                 {"5", "1", "99999,0,0,0,24,22,A"},
                 {"6", "1", "-1,0,0,0,24,22,A"},
                 {"7", "", "1,0,0,0,24,22,A"},
                 {"8", "1",
                  "1,0,0,0,24,22,"
                  "0123456789012345678901234567890123456789012345678901234567890123456789"
                  "0123456789012345678901234567890123456789"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.section);
        // Button1 is well formed in each case, so a loader that applied buttons while reading
        // would have changed the bar before it met a bad Button2.
        define(c.section,
               {{"Style", c.style}, {"Button1", "7,0,0,0,24,22,Fine"}, {"Button2", c.button}});
        EXPECT_FALSE(QlidButtonBarLoad(bar_, WORD(std::atoi(c.section)), store_, 0));
        ASSERT_EQ(1, state_.nButtons); // what the bar had stays
        EXPECT_EQ(5, state_.pButtons[0].wCommand);
    }
    EXPECT_FALSE(QlidButtonBarLoad(bar_, 99, store_, 0)); // no such bar
    EXPECT_FALSE(QlidButtonBarLoad(bar_, 1, 0xBAD, 0));   // no such store
    EXPECT_FALSE(QlidButtonBarLoad(nullptr, 1, store_, 0));
    EXPECT_EQ(0, QlidButtonBarSave(bar_, 1, 0xBAD));
}

TEST_F(BarTest, MessagesAndLayoutAgree) {
    for (WORD id = 1; id <= 5; ++id)
        EXPECT_EQ(id, send(QLBM_ADDBUTTON, 100 + id, 0));
    EXPECT_EQ(1, send(QLBM_SETGAP, 0, (2 << 16) | 3));
    // One row at the top: 5 buttons of 24 with gaps of 2 and margins of 3.
    EXPECT_EQ(5, QlidGetBBarColumns(bar_, 0));
    EXPECT_EQ(1, QlidGetBBarRows(bar_, 0));
    EXPECT_EQ(3 + 5 * 24 + 4 * 2 + 3, QlidGetBBarWidth(bar_, 0));
    EXPECT_EQ(3 + 22 + 3, QlidGetBBarHeight(bar_, 0));
    EXPECT_EQ(5, QlidGetBBarRows(bar_, QLB_POS_LEFT));
    // The floating layout takes its column count from here: 5 buttons in 2 columns need 3 rows.
    state_.dwFloating[0] = 2;
    EXPECT_EQ(3, QlidGetBBarRows(bar_, QLB_POS_FLOAT));
    EXPECT_EQ(2, QlidGetBBarColumns(bar_, QLB_POS_FLOAT));

    const QLBUTTON& third = state_.pButtons[2];
    EXPECT_EQ(3 + 2 * 26, third.x);
    // Hit tests count buttons from 1, leaving 0 for no button, while QLBM_GETCOMMAND counts from
    // 0. The button hit as 3 is therefore index 2 below.
    EXPECT_EQ(3, send(QLBM_HITTEST, WPARAM(third.x + 1), third.y + 1));
    EXPECT_EQ(0, send(QLBM_HITTEST, 1, 1)); // in the margin
    EXPECT_EQ(103, send(QLBM_GETCOMMAND, 2, 0));
    EXPECT_EQ(1, send(QLBM_REMOVEBUTTON, 103, 0));
    EXPECT_EQ(0, send(QLBM_REMOVEBUTTON, 103, 0));
    // Removal closes the hole: 101, 102, 104, 105 remain, so index 2 now gives 104 and index 4
    // lies past the end.
    EXPECT_EQ(104, send(QLBM_GETCOMMAND, 2, 0));
    EXPECT_EQ(0, send(QLBM_GETCOMMAND, 4, 0));
    EXPECT_EQ(3 + 2 * 26, state_.pButtons[2].x); // laid out again

    EXPECT_EQ(LRESULT(0), send(QLBM_SETMENUCOLOR, 0, 0x112233));
    // The message returns the colour it replaces, so a second call is needed to see the first one
    // stored.
    EXPECT_EQ(LRESULT(0x112233), send(QLBM_SETMENUCOLOR, 0, 0));
    RECT r{5, 6, 7, 8}, out{};
    QlidSetDefaultRect(bar_, QLB_POS_RIGHT, &r);
    QlidGetDefaultRect(bar_, QLB_POS_RIGHT, &out);
    EXPECT_EQ(8, out.bottom);
    QlidGetDefaultRect(bar_, 0x700, &out); // no such position: an empty rectangle
    EXPECT_EQ(0, out.right);

    state_.pButtons[0].wCommand = 0;
    QlidValidateBBarButtons(bar_);
    EXPECT_EQ(3, state_.nButtons); // the button without a command is gone
}

} // namespace
