// The window system, fonts and message boxes through the responder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gdi.h"
#include "platform/responder.h"
#include "platform/user.h"

namespace {

// Drives windows, fonts and message boxes within one process and checks return values as well as
// the messages sent. The WindowTest fixture registers a class whose procedure, test_proc, appends
// each message to g_seen; tests then search that list or read its order. The list and
// g_createTitle are globals because a window procedure gets no test object. Message boxes are
// answered by a responder object that lives inside its test.
struct Seen {
    HWND hwnd;
    UINT msg;
    WPARAM wp;
    LPARAM lp;
};
std::vector<Seen> g_seen;
std::string g_createTitle;

// Records the message before acting on it, so a refused creation is logged too. The title is
// copied first because the refusal check reads it, and windows of this class need a non-null title
// for that copy. Returning -1 from WM_CREATE makes the creation fail.
LRESULT CALLBACK test_proc(HWND h, UINT m, WPARAM w, LPARAM l) {
    g_seen.push_back({h, m, w, l});
    if (m == WM_CREATE) g_createTitle = reinterpret_cast<CREATESTRUCTA*>(l)->lpszName;
    if (m == WM_USER + 1) return LRESULT(w + l);
    if (m == WM_CREATE && g_createTitle == "refuse") return -1;
    return DefWindowProcA(h, m, w, l);
}

class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        WNDCLASSA wc{};
        wc.lpfnWndProc = test_proc;
        // Room for two 8-byte words. Offset 0 fits, while offset 12 would end at byte 20.
        wc.cbWndExtra = 16;
        wc.lpszClassName = "TestWindow";
        ASSERT_NE(0, RegisterClassA(&wc));
        g_seen.clear();
    }
    // The class has to go, since the next SetUp registers the same name and a duplicate is
    // refused.
    void TearDown() override { UnregisterClassA("TestWindow", nullptr); }
    static bool saw(HWND h, UINT msg) {
        for (auto& s : g_seen)
            if (s.hwnd == h && s.msg == msg) return true;
        return false;
    }
};

TEST_F(WindowTest, CreationSendsCreateMessagesAndKeepsWords) {
    // The name differs from the registered one only in case, and that must count as a duplicate.
    WNDCLASSA dup{};
    dup.lpfnWndProc = test_proc;
    dup.lpszClassName = "testwindow";
    EXPECT_EQ(0, RegisterClassA(&dup));
    EXPECT_EQ(DWORD(ERROR_CLASS_ALREADY_EXISTS), GetLastError());
    EXPECT_EQ(nullptr, CreateWindowExA(0, "NoSuchClass", "", 0, 0, 0, 1, 1, nullptr, nullptr,
                                       nullptr, nullptr));

    HWND w = CreateWindowExA(0, "TESTWINDOW", "Title", WS_POPUP, 10, 20, 100, 50, nullptr, nullptr,
                             nullptr, nullptr);
    ASSERT_NE(nullptr, w);
    // Handles have to fit into 32 bits, because some calls take them as a DWORD, as
    // QlidCopyBBarDefinition does.
    EXPECT_LT(reinterpret_cast<uintptr_t>(w), uintptr_t(1) << 32);
    EXPECT_TRUE(saw(w, WM_NCCREATE));
    EXPECT_TRUE(saw(w, WM_CREATE));
    EXPECT_EQ("Title", g_createTitle);
    EXPECT_EQ(7, SendMessageA(w, WM_USER + 1, 3, 4));

    int value = 5;
    // The call returns the previous word, which is 0 in a new window's extra bytes.
    EXPECT_EQ(0, SetWindowLongPtrA(w, 0, reinterpret_cast<LONG_PTR>(&value)));
    EXPECT_EQ(reinterpret_cast<LONG_PTR>(&value), GetWindowLongPtrA(w, 0));
    EXPECT_EQ(0, GetWindowLongPtrA(w, 12)); // would run past the 16 bytes
    EXPECT_EQ(DWORD(ERROR_INVALID_INDEX), GetLastError());
    EXPECT_EQ(LONG(WS_POPUP), GetWindowLongA(w, GWL_STYLE));
    char cls[32];
    // The name comes back as registered, not as the TESTWINDOW used to create the window.
    GetClassNameA(w, cls, sizeof cls);
    EXPECT_STREQ("TestWindow", cls);

    EXPECT_EQ(nullptr, CreateWindowExA(0, "TestWindow", "refuse", 0, 0, 0, 1, 1, nullptr, nullptr,
                                       nullptr, nullptr));
    DestroyWindow(w);
    EXPECT_FALSE(IsWindow(w));
    // The same message gave 7 while the window lived. After its destruction the procedure is no
    // longer reached and the result is 0.
    EXPECT_EQ(0, SendMessageA(w, WM_USER + 1, 3, 4));
}

TEST_F(WindowTest, ChildrenAreFoundPositionedAndDestroyedWithTheirParent) {
    HWND top = CreateWindowExA(0, "TestWindow", "", WS_POPUP, 100, 200, 300, 300, nullptr, nullptr,
                               nullptr, nullptr);
    // For a WS_CHILD window the menu argument carries the control id, which GetDlgItem looks up
    // among the direct children. A child without a parent is refused below.
    HWND child = CreateWindowExA(0, "TestWindow", "", WS_CHILD, 10, 20, 50, 50, top,
                                 reinterpret_cast<HMENU>(0x7FFF), nullptr, nullptr);
    HWND bar = CreateWindowExA(0, "ScrollBar", "", WS_CHILD | SBS_VERT, 0, 0, 10, 50, child,
                               reinterpret_cast<HMENU>(0x64), nullptr, nullptr);
    ASSERT_TRUE(top && child && bar);
    EXPECT_EQ(nullptr, CreateWindowExA(0, "TestWindow", "", WS_CHILD, 0, 0, 1, 1, nullptr, nullptr,
                                       nullptr, nullptr));
    EXPECT_EQ(child, GetDlgItem(top, 0x7FFF));
    EXPECT_EQ(bar, GetDlgItem(child, 0x64));
    EXPECT_EQ(0x64, GetDlgCtrlID(bar));
    EXPECT_EQ(top, GetParent(child));

    // The child's origin is 100 + 10, 200 + 20 = 110, 220 on the screen, so the point 1, 2 becomes
    // 111, 222. The windows have no border that would shift the client area.
    POINT p{1, 2};
    ASSERT_TRUE(ClientToScreen(child, &p));
    EXPECT_EQ(111, p.x);
    EXPECT_EQ(222, p.y);
    ScreenToClient(child, &p);
    EXPECT_EQ(1, p.x);
    RECT r;
    GetWindowRect(child, &r);
    EXPECT_EQ((RECT{110, 220, 160, 270}.left), r.left);
    EXPECT_EQ(270, r.bottom);

    // ShowWindow returns whether the window was shown before the call, hence false the first time
    // and true the second.
    EXPECT_FALSE(ShowWindow(child, SW_SHOWNA));
    EXPECT_TRUE(ShowWindow(child, SW_SHOW));
    EXPECT_FALSE(IsWindowVisible(child)); // its parent is hidden
    ShowWindow(top, SW_SHOW);
    EXPECT_TRUE(IsWindowVisible(child));

    DragAcceptFiles(child, TRUE);
    EXPECT_EQ(LONG(WS_EX_ACCEPTFILES), GetWindowLongA(child, GWL_EXSTYLE));
    DragAcceptFiles(child, FALSE);
    EXPECT_EQ(0, GetWindowLongA(child, GWL_EXSTYLE));

    // Cleared so that the first and last entries belong to the destruction. The parent gets
    // WM_DESTROY first and WM_NCDESTROY last, with the child's messages in between. The scroll bar
    // has its own procedure and adds nothing to the list.
    g_seen.clear();
    DestroyWindow(top);
    EXPECT_FALSE(IsWindow(child));
    EXPECT_FALSE(IsWindow(bar));
    ASSERT_GE(g_seen.size(), 4u);
    EXPECT_EQ(top, g_seen.front().hwnd);
    EXPECT_EQ(UINT(WM_DESTROY), g_seen.front().msg);
    EXPECT_EQ(UINT(WM_NCDESTROY), g_seen.back().msg);
    EXPECT_EQ(top, g_seen.back().hwnd);
}

TEST(Fonts, KeepFaceAndHeight) {
    // A negative height asks for the character height rather than the cell height, and the sign
    // must survive the round trip.
    HFONT f = CreateFontA(-14, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, 0, "Arial");
    ASSERT_NE(nullptr, f);
    EXPECT_LT(reinterpret_cast<uintptr_t>(f), uintptr_t(1) << 32);
    LOGFONTA lf{};
    EXPECT_EQ(int(sizeof lf), GetObjectA(reinterpret_cast<HGDIOBJ>(f), sizeof lf, &lf));
    EXPECT_EQ(-14, lf.lfHeight);
    EXPECT_STREQ("Arial", lf.lfFaceName);
    EXPECT_TRUE(DeleteObject(reinterpret_cast<HGDIOBJ>(f)));
    // A deleted handle must be forgotten: a second delete fails and GetObjectA reports 0 bytes.
    EXPECT_FALSE(DeleteObject(reinterpret_cast<HGDIOBJ>(f)));
    EXPECT_EQ(0, GetObjectA(reinterpret_cast<HGDIOBJ>(f), sizeof lf, &lf));
}

TEST(MessageBoxes, GoToTheScriptedResponderAndAreRecorded) {
    platform::ScriptedResponder ui;
    ui.answer(IDNO);
    // Both boxes return IDNO, the first from the queue and the second from its default button. The
    // unanswered count of 1 is what tells the two ways apart.
    EXPECT_EQ(IDNO, MessageBoxA(nullptr, "Question?", "Caption",
                                MB_YESNOCANCEL | MB_ICONSTOP | MB_DEFBUTTON2));
    // Queue empty: the default button answers and the box counts as unanswered.
    EXPECT_EQ(IDNO, MessageBoxA(nullptr, "Again?", "Caption", MB_YESNOCANCEL | MB_DEFBUTTON2));
    ASSERT_EQ(2u, ui.shown.size());
    EXPECT_EQ("Question?", ui.shown[0].text);
    EXPECT_EQ("Caption", ui.shown[0].caption);
    EXPECT_EQ(UINT(MB_YESNOCANCEL | MB_ICONSTOP | MB_DEFBUTTON2), ui.shown[0].type);
    EXPECT_EQ(1u, ui.unanswered);

    // Without an MB_DEFBUTTON flag the first button is the default, so MB_YESNO gives IDYES.
    // MB_DEFBUTTON2 picks the second of Abort, Retry, Ignore, which is IDRETRY.
    struct Case {
        UINT type;
        int expected;
    } cases[] = {{MB_OK, IDOK},
                 {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
                 {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
                 {MB_YESNO, IDYES},
                 {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, IDRETRY},
                 {MB_RETRYCANCEL, IDRETRY}};
    for (auto& c : cases)
        EXPECT_EQ(c.expected, platform::default_button(c.type)) << c.type;
}

} // namespace
