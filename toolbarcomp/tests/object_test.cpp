// The toolbar object against basekit70's bars: creation from the record, the
// show-at-once path and its notification, and what each method makes the bar do.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "basekit70/bars.h"
#include "platform/atom.h"
#include "platform/byteorder.h"
#include "platform/responder.h"
#include "toolbarcomp/toolbar.h"

namespace {

// Notifications received by the test windows, in order of arrival. The list is global because a
// window procedure has no access to the fixture, so SetUp and tests that count entries must clear
// it.
std::vector<TBNOTIFY> g_notes;

LRESULT CALLBACK host_proc(HWND h, UINT m, WPARAM w, LPARAM l) {
    // Copied by value, since the sender's structure need not outlive the message.
    if (m == WM_NOTIFY) g_notes.push_back(*reinterpret_cast<TBNOTIFY*>(l));
    return DefWindowProcA(h, m, w, l);
}

// Formats a window as the bar call log does, as the decimal value of its handle, so expected log
// lines can be built as plain strings.
std::string hv(const void* h) {
    return std::to_string(reinterpret_cast<uintptr_t>(h));
}

// The creation record as raw bytes. Fields are written little-endian at their offsets instead of
// through a struct, so a test can put any value, including a wrong size or a dead handle, in any
// place. The setters return the record so that calls can be chained.
struct Record {
    std::array<BYTE, 96> b{};
    Record() { set32(TBREC_OFF_SIZE, TBREC_SIZE); }
    Record& set32(size_t off, DWORD v) {
        le_put32(b.data() + off, v);
        return *this;
    }
    Record& id(WORD v) {
        le_put16(b.data() + TBREC_OFF_ID, v);
        return *this;
    }
    // Four 32-bit values at steps of 4 bytes: left, top, right, bottom. Negative coordinates pass
    // through DWORD with their bits unchanged.
    Record& rect(LONG l, LONG t, LONG r, LONG bo) {
        set32(TBREC_OFF_RECT, DWORD(l)).set32(TBREC_OFF_RECT + 4, DWORD(t));
        return set32(TBREC_OFF_RECT + 8, DWORD(r)).set32(TBREC_OFF_RECT + 12, DWORD(bo));
    }
    DWORD get32(size_t off) const { return le_get32(b.data() + off); }
    BYTE* data() { return b.data(); }
};

// Fixture that reaches the component as a client would, through its DLL's class factory, with a
// host window as parent, a second window for notifications and a store holding bar 7. made_ owns
// one reference to each toolbar from make(). A test that releases a toolbar itself must empty
// made_ first, or TearDown releases it a second time.
class ToolbarTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/tbobjectXXXXXX";
        dir_ = mkdtemp(tmpl);
        module_ = LoadLibraryA("toolbarcomp.dll");
        ASSERT_NE(nullptr, module_);
        auto get = reinterpret_cast<LPFNGETCLASSOBJECT>(
            reinterpret_cast<void*>(GetProcAddress(module_, "DllGetClassObject")));
        ASSERT_EQ(S_OK,
                  get(CLSID_TYToolbar, IID_IClassFactory, reinterpret_cast<void**>(&factory_)));
        WNDCLASSA wc{};
        wc.lpfnWndProc = host_proc;
        wc.lpszClassName = "TBTestHost";
        RegisterClassA(&wc);
        // The host is visible because IsWindowVisible also looks at the parents: under a hidden
        // host a shown bar would still count as hidden. Being a borderless popup, its client area
        // starts at exactly 100,50, which the position checks rely on.
        host_ = CreateWindowExA(0, "TBTestHost", "host", WS_POPUP | WS_VISIBLE, 100, 50, 800, 600,
                                nullptr, nullptr, nullptr, nullptr);
        notify_ = CreateWindowExA(0, "TBTestHost", "notify", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                  nullptr, nullptr);
        store_ = BIFOpen((dir_ + "/bars.dat").c_str());
        ASSERT_NE(0u, store_);
        WORD g = BIFExpCreateGroup(store_, "QLBBar70");
        // The section name is the bar's id in decimal, so a record with id 7 finds these items.
        WORD s = BIFExpCreateSection(store_, g, "7");
        put(g, s, "Style", "3");
        put(g, s, "Button1", "101,0,1,2,24,22,Open");
        put(g, s, "Button2", "102,8,0,0,24,22,Save");
        // The label is the last of seven fields and keeps its own commas, so this button reads
        // back as "Print, all pages".
        put(g, s, "Button3", "103,0,0,0,30,22,Print, all pages");
        g_notes.clear();
        // The call log outlives a single test, so it starts empty here like the notifications.
        basekit::clear_bar_calls();
    }
    void TearDown() override {
        for (IQLToolbar* t : made_)
            t->Release();
        factory_->Release();
        DestroyWindow(host_);
        DestroyWindow(notify_);
        UnregisterClassA("TBTestHost", nullptr);
        BIFCloseNoSave(store_);
        // The module agrees to unload once the toolbars and the factory are gone, so a reference
        // leaked in any test shows up here. This is why the releases come first and FreeLibrary
        // comes after.
        auto can = reinterpret_cast<HRESULT (*)()>(
            reinterpret_cast<void*>(GetProcAddress(module_, "DllCanUnloadNow")));
        EXPECT_EQ(S_OK, can());
        FreeLibrary(module_);
        std::system(("rm -rf " + dir_).c_str());
    }
    void put(WORD g, WORD s, const char* name, const char* text) {
        WORD i = BIFExpCreateItem(store_, g, s, name);
        ASSERT_EQ(0, BIFExpWrite(store_, g, s, i, BIF_TYPE_TEXT, DWORD(strlen(text) + 1), 0, text));
    }
    // The pointer returned is borrowed; the reference belongs to made_ and is dropped in TearDown.
    IQLToolbar* make() {
        IQLToolbar* t = nullptr;
        EXPECT_EQ(S_OK,
                  factory_->CreateInstance(nullptr, IID_IQLToolbar, reinterpret_cast<void**>(&t)));
        made_.push_back(t);
        return t;
    }
    // A valid record for bar 7, from which tests depart one field at a time. Windows go in as
    // 32-bit handles. The rectangle is in host coordinates, 300 wide and 40 high, so with the host
    // at 100,50 the bar covers 110,70 to 410,110 on the screen.
    Record record(DWORD style = 0) {
        Record r;
        r.id(7).set32(TBREC_OFF_VALUE, 0xABCD).set32(TBREC_OFF_NOTIFY, platform::handle32(notify_));
        r.set32(TBREC_OFF_PARENT, platform::handle32(host_)).set32(TBREC_OFF_SOURCE, store_);
        r.set32(TBREC_OFF_STYLE, style).rect(10, 20, 310, 60);
        return r;
    }
    // A created bar and its docked window.
    IQLToolbar* created(HWND* bar, DWORD style = 0) {
        IQLToolbar* t = make();
        Record r = record(style);
        EXPECT_EQ(S_OK, t->Create(r.data(), bar));
        // Drops the calls made by Create, so the log a test reads begins with its own first method
        // call.
        basekit::clear_bar_calls();
        return t;
    }
    // Works for the docked and the floating window alike, since both carry the same pointer. It
    // points into the live object, so it must not be used after the toolbar's last release.
    static QLBARSTATE* state(HWND w) {
        return reinterpret_cast<QLBARSTATE*>(GetWindowLongPtrA(w, 0));
    }

    std::string dir_;
    HMODULE module_ = nullptr;
    IClassFactory* factory_ = nullptr;
    HWND host_ = nullptr, notify_ = nullptr;
    BIFHANDLE store_ = 0;
    std::vector<IQLToolbar*> made_;
};

TEST_F(ToolbarTest, CreateRefusesARecordOfAnyOtherSize) {
    IQLToolbar* t = make();
    // Both smaller and larger sizes are refused, so the size must match exactly; a larger record
    // is not accepted as an extension.
    for (DWORD size : {94u, 96u, 0u, 0xFFFFFFFFu}) {
        Record r = record();
        r.set32(TBREC_OFF_SIZE, size);
        HWND w = reinterpret_cast<HWND>(1);
        EXPECT_EQ(E_FAIL, t->Create(r.data(), &w)) << size;
    }
    // The size is checked before the bar library is touched, so a refused record leaves nothing
    // behind there.
    EXPECT_TRUE(basekit::bar_calls().empty());
    HWND w = nullptr;
    // Asking for the window before a successful Create is no error; the answer is a null window.
    EXPECT_EQ(S_OK, t->GetWindow(&w));
    EXPECT_EQ(nullptr, w);
    EXPECT_EQ(E_POINTER, t->Create(nullptr, &w));
}

TEST_F(ToolbarTest, CreateMakesBothWindowsAroundOneState) {
    IQLToolbar* t = make();
    Record r = record();
    HWND docked = nullptr;
    ASSERT_EQ(S_OK, t->Create(r.data(), &docked));
    ASSERT_TRUE(IsWindow(docked));
    QLBARSTATE* s = state(docked);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(docked, s->hwndDocked);
    // One state serves both windows, so a change made through either is seen by the other.
    EXPECT_EQ(s, state(s->hwndFloating));
    EXPECT_EQ(host_, GetParent(docked));
    EXPECT_EQ(0x7FFF, GetDlgCtrlID(docked));
    EXPECT_EQ(LONG(WS_CHILD), GetWindowLongA(docked, GWL_STYLE));
    EXPECT_EQ(LONG(0x808C4000), GetWindowLongA(s->hwndFloating, GWL_STYLE));
    RECT rc;
    GetWindowRect(docked, &rc);
    // Host origin plus record: 100 + 10 = 110 for the left edge and 50 + 60 = 110 for the bottom.
    EXPECT_EQ(110, rc.left);
    EXPECT_EQ(110, rc.bottom);
    for (HWND w : {docked, s->hwndFloating}) {
        EXPECT_EQ(LONG(WS_EX_ACCEPTFILES), GetWindowLongA(w, GWL_EXSTYLE));
        HWND h = GetDlgItem(w, 0x65), v = GetDlgItem(w, 0x64);
        ASSERT_TRUE(h && v);
        // The styles are compared whole, so the scroll bars must also start without WS_VISIBLE.
        EXPECT_EQ(LONG(WS_CHILD | SBS_HORZ), GetWindowLongA(h, GWL_STYLE));
        EXPECT_EQ(LONG(WS_CHILD | SBS_VERT), GetWindowLongA(v, GWL_STYLE));
    }
    // State: value, spacing, colours, layout, the loaded buttons, the pending first show.
    EXPECT_EQ(0xABCDu, s->dwValue);
    EXPECT_EQ(12, s->wSpacing[0]);
    EXPECT_EQ(500, s->wSpacing[2]);
    EXPECT_EQ(GetSysColor(COLOR_MENU), s->dwMenuColor);
    EXPECT_EQ(notify_, s->hwndNotify);
    EXPECT_EQ(3, s->nButtons);
    // The record's style was 0; the 3 comes from the stored Style item, which replaces it during
    // the load.
    EXPECT_EQ(3, s->wStyle);
    EXPECT_STREQ("Print, all pages", s->pButtons[2].szLabel);
    EXPECT_TRUE(s->bFirstShowPending);
    EXPECT_FALSE(IsWindowVisible(docked));
    EXPECT_TRUE(g_notes.empty());

    // The font the component made is 14-pixel Arial, named in the record and set on the bar.
    HFONT font = platform::handle_from32<HFONT>(r.get32(TBREC_OFF_FONT));
    // Create writes the handle of the font it made back into the caller's record, where it is read
    // from here.
    LOGFONTA lf{};
    ASSERT_EQ(int(sizeof lf), GetObjectA(reinterpret_cast<HGDIOBJ>(font), sizeof lf, &lf));
    EXPECT_EQ(14, lf.lfHeight);
    EXPECT_STREQ("Arial", lf.lfFaceName);
    EXPECT_EQ(reinterpret_cast<LRESULT>(font), SendMessageA(docked, WM_GETFONT, 0, 0));

    // A second create is a no-op; releasing the object takes windows and font away.
    EXPECT_EQ(S_OK, t->Create(r.data(), nullptr));
    // Fetched while the object lives, because s is not to be read after the release below.
    HWND floating = s->hwndFloating;
    // Takes the toolbar out of TearDown's hands before it is released here; the 0 returned next
    // shows that the test held the last reference.
    made_.clear();
    EXPECT_EQ(0u, t->Release());
    EXPECT_FALSE(IsWindow(docked));
    EXPECT_FALSE(IsWindow(floating));
    // GetObject fails on a deleted handle, so 0 here, after the full size above, means the font
    // was deleted with the object.
    EXPECT_EQ(0, GetObjectA(reinterpret_cast<HGDIOBJ>(font), sizeof lf, &lf));
}

TEST_F(ToolbarTest, RecordOptionsShapeTheBar) {
    HFONT mine = CreateFontA(20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "Courier");
    IQLToolbar* t = make();
    Record r = record(TBSTYLE_NO_SCROLLBARS | TBSTYLE_NO_DROP);
    // A font given in the record is used as it is: the field keeps its handle after Create, and
    // bOwnFont stays false so that the release leaves it alone.
    r.set32(TBREC_OFF_FONT, platform::handle32(mine)).set32(TBREC_OFF_OPTIONS, 1u << 5);
    ATOM title = GlobalAddAtomA("Formatting");
    // The title travels as a global atom, and its text becomes the caption of the floating window.
    r.set32(TBREC_OFF_TITLE, title);
    HWND docked = nullptr;
    ASSERT_EQ(S_OK, t->Create(r.data(), &docked));
    QLBARSTATE* s = state(docked);
    // TBSTYLE_NO_SCROLLBARS leaves the scroll bar children out, and TBSTYLE_NO_DROP leaves out
    // WS_EX_ACCEPTFILES, the sole extended style a default bar has.
    EXPECT_EQ(nullptr, GetDlgItem(docked, 0x64));
    EXPECT_EQ(0, GetWindowLongA(docked, GWL_EXSTYLE));
    EXPECT_EQ(platform::handle32(mine), r.get32(TBREC_OFF_FONT));
    EXPECT_EQ(reinterpret_cast<LRESULT>(mine), SendMessageA(docked, WM_GETFONT, 0, 0));
    EXPECT_FALSE(s->bOwnFont);
    char text[32];
    GetWindowTextA(s->hwndFloating, text, sizeof text);
    EXPECT_STREQ("Formatting", text);
    // The flag of options bit 5 went into the style word before the load replaced it.
    WORD style = 0;
    t->GetStyle(&style);
    EXPECT_EQ(3, style);
    made_.clear();
    t->Release();
    EXPECT_TRUE(DeleteObject(reinterpret_cast<HGDIOBJ>(mine))); // not the component's to delete
    GlobalDeleteAtom(title);
}

TEST_F(ToolbarTest, PositionCodeFollowsTheStyleBitsTheLaterTestWinning) {
    // The bits are tested in the order 9, 11, 10, 12, and a later hit overrides an earlier one.
    // Bits 9, 10 and 11 together give 0x627, from bit 10, although bit 11 is the higher; adding
    // bit 12 gives 0x629. With none set the code is 0x625.
    struct Case {
        DWORD bits;
        WORD code;
    } cases[] = {{0, 0x625},
                 {1u << 9, 0x626},
                 {1u << 11, 0x628},
                 {1u << 10, 0x627},
                 {1u << 12, 0x629},
                 {(1u << 9) | (1u << 11), 0x628},
                 {(1u << 9) | (1u << 10) | (1u << 11), 0x627},
                 {(1u << 9) | (1u << 10) | (1u << 11) | (1u << 12), 0x629}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bits);
        g_notes.clear();
        IQLToolbar* t = make();
        // Showing at once makes Create send the notification, which carries the position code to
        // be checked.
        Record r = record(c.bits | TBSTYLE_SHOW_NOW);
        HWND docked = nullptr;
        ASSERT_EQ(S_OK, t->Create(r.data(), &docked));
        ASSERT_EQ(1u, g_notes.size());
        EXPECT_EQ(UINT(c.code), g_notes[0].position);
        EXPECT_EQ(c.code, state(docked)->wPosition);
        RECT rc{};
        // The record's rectangle becomes the default for the chosen position.
        t->GetDefaultRect(c.code, &rc);
        EXPECT_EQ(10, rc.left);
        EXPECT_EQ(60, rc.bottom);
        // When another position is chosen, 0x625 still gets a rectangle of its own, ending at
        // 260,95 instead of the record's 310,60.
        if (c.code != 0x625) {
            t->GetDefaultRect(0x625, &rc);
            EXPECT_EQ(260, rc.right);
            EXPECT_EQ(95, rc.bottom);
        }
    }
}

TEST_F(ToolbarTest, ShowAtOnceNotifiesAndShows) {
    IQLToolbar* t = make();
    Record r = record(TBSTYLE_SHOW_NOW | (1u << 12));
    // Two of the floating values are adjusted on the way into the state: the second grows by 1,
    // from 3 to 4, and the fourth by 2, from 5 to 7, as checked below.
    r.set32(TBREC_OFF_FLOATING + 4, 3).set32(TBREC_OFF_FLOATING + 12, 5);
    HWND docked = nullptr;
    ASSERT_EQ(S_OK, t->Create(r.data(), &docked));
    QLBARSTATE* s = state(docked);
    ASSERT_EQ(1u, g_notes.size());
    // The sender named is the docked window, even though the floating one is the one shown; idFrom
    // is the bar's id from the record.
    EXPECT_EQ(docked, g_notes[0].hdr.hwndFrom);
    EXPECT_EQ(7u, g_notes[0].hdr.idFrom);
    EXPECT_EQ(UINT(TBN_SHOWN), g_notes[0].hdr.code);
    EXPECT_EQ(0x629u, g_notes[0].position);
    EXPECT_EQ(UINT(s->wStyle), g_notes[0].style);
    EXPECT_FALSE(s->bFirstShowPending);
    EXPECT_TRUE(IsWindowVisible(s->hwndFloating)); // a floating bar shows its palette window
    EXPECT_FALSE(IsWindowVisible(docked));
    EXPECT_EQ(0x100u, s->dwOptions & 0x100);
    EXPECT_EQ(4u, s->dwFloating[1]);
    EXPECT_EQ(7u, s->dwFloating[3]);

    const std::string bar = hv(docked);
    std::vector<std::string> calls = basekit::bar_calls();
    // Just the end of the log is compared, because creating the windows makes bar calls of its
    // own. The order matters: load, update, fetch the rectangle of position 1577 (0x629), update
    // again, then show.
    std::vector<std::string> tail(calls.end() - 4, calls.end());
    EXPECT_EQ((std::vector<std::string>{"EXP_lQlidBBarUpdate2(" + bar + ",1,0)",
                                        "EXP_lQlidGetDefaultRect(" + bar + ",1577)",
                                        "EXP_lQlidBBarUpdate2(" + bar + ",1,0)",
                                        "QlidBBarShowWindow(" + bar + ",8)"}),
              tail);
    EXPECT_EQ("EXP_lQlidButtonBarLoad(" + bar + ",7," + std::to_string(store_) + ",0)",
              calls[calls.size() - 5]);
}

TEST_F(ToolbarTest, LoadFailureAndCopiedDefinitions) {
    IQLToolbar* t = make();
    Record r = record();
    r.id(8); // no such bar in the store
    // Starts as a non-null value, so the null found afterwards shows that a failed Create clears
    // the caller's window.
    HWND w = reinterpret_cast<HWND>(1);
    EXPECT_EQ(E_FAIL, t->Create(r.data(), &w));
    EXPECT_EQ(nullptr, w);
    EXPECT_EQ(0u, r.get32(TBREC_OFF_FONT)); // the font made for it went with it

    HWND source = nullptr;
    // created() also empties the log, so what it holds at the end comes from the copying toolbar
    // alone.
    created(&source);
    IQLToolbar* copy = make();
    Record c = record();
    // With the copy byte set, the source field is read as the window of an existing bar instead of
    // a store handle.
    c.set32(TBREC_OFF_SOURCE, platform::handle32(source));
    c.b[TBREC_OFF_COPY] = 1;
    HWND docked = nullptr;
    ASSERT_EQ(S_OK, copy->Create(c.data(), &docked));
    EXPECT_EQ(3, state(docked)->nButtons);
    DWORD loaded = 0;
    EXPECT_EQ(S_OK, copy->GetLoadedId(&loaded));
    // A copied bar has no stored definition behind it, yet GetLoadedId succeeds and reports
    // 0xFFFF. After ResetContent the same method fails.
    EXPECT_EQ(0xFFFFu, loaded);
    // The buttons must come from the other bar's state, so no call with Load in its name may
    // appear.
    for (auto& call : basekit::bar_calls())
        EXPECT_EQ(std::string::npos, call.find("Load")) << call;
}

TEST_F(ToolbarTest, MethodsForwardToTheBar) {
    HWND docked = nullptr;
    IQLToolbar* t = created(&docked);
    const std::string bar = hv(docked);
    const std::string src = std::to_string(store_);
    BYTE settings[TB_SETTINGS_SIZE] = {1, 2, 3};
    // These numbers do not reach the bar. The get case overwrites them with the rectangle of
    // 0x626, which is empty for this bar, so the set case that follows logs 0,0,0,0.
    RECT rc{1, 2, 3, 4};
    WORD w = 0;
    // The cases share one bar and run in order, so they cannot be shuffled. Loading 9 fails
    // because it is saved just afterwards; re-applying the style logs the 33 (0x21) set before it;
    // button 200 is removed after being added; and the loaded id is gone because of the reset
    // before it.
    struct Case {
        const char* what;
        std::function<HRESULT()> call;
        HRESULT hr;
        // The log is in decimal, with paired words packed high first: AddButton's 1 and 2 become
        // 65538, 3 and 4 become 196612, and the gap 5, 6 becomes 327686. Positions read the same
        // way: 0x626 is 1574 and 0x629 is 1577.
        std::string expected; // the bar's call log afterwards
    } cases[] = {
        {"load", [&] { return t->Load(7, store_, 2); }, S_OK,
         "QlidButtonBarLoad(" + bar + ",7," + src + ",2)"},
        {"load missing", [&] { return t->Load(9, store_, 0); }, E_FAIL,
         "QlidButtonBarLoad(" + bar + ",9," + src + ",0)"},
        {"save", [&] { return t->Save(9, store_, &w); }, S_OK,
         "QlidButtonBarSave(" + bar + ",9," + src + ")"},
        {"get style", [&] { return t->GetStyle(&w); }, S_OK, "QlidGetBBarStyle(" + bar + ")"},
        {"set style", [&] { return t->SetStyle(0x21, 0); }, S_OK,
         "QlidSetBBarStyle(" + bar + ",33,0)"},
        {"re-apply style", [&] { return t->ReapplyStyle(); }, S_OK,
         "QlidSetBBarStyle(" + bar + ",33,1)"},
        {"menu colour", [&] { return t->SetMenuColor(0x123456); }, S_OK,
         "Message(" + bar + ",1554,0,1193046)"},
        {"add button", [&] { return t->AddButton(200, 1, 2, FALSE, FALSE); }, S_OK,
         "Message(" + bar + ",1552,200,65538)"},
        {"add user-flagged button", [&] { return t->AddButton(201, 3, 4, TRUE, FALSE); }, S_OK,
         "Message(" + bar + ",1290,201,196612)"},
        {"gap", [&] { return t->SetGap(5, 6); }, S_OK, "Message(" + bar + ",1281,0,327686)"},
        {"validate", [&] { return t->ValidateButtons(); }, S_OK,
         "QlidValidateBBarButtons(" + bar + ")"},
        {"get default rect", [&] { return t->GetDefaultRect(0x626, &rc); }, S_OK,
         "QlidGetDefaultRect(" + bar + ",1574)"},
        {"set default rect", [&] { return t->SetDefaultRect(0x626, &rc); }, S_OK,
         "QlidSetDefaultRect(" + bar + ",1574,0,0,0,0)"},
        {"state", [&] { return t->GetState(&w); }, S_OK, "QlidBBarGetState(" + bar + ",0)"},
        {"first command", [&] { return t->GetFirstCommand(&w); }, S_OK,
         "Message(" + bar + ",1555,0,0)"},
        {"command at", [&] { return t->GetCommand(4, nullptr); }, S_OK,
         "Message(" + bar + ",1555,4,0)"},
        {"remove button", [&] { return t->RemoveButton(200); }, S_OK,
         "Message(" + bar + ",1557,200,0)"},
        {"remove missing button", [&] { return t->RemoveButton(999); }, E_FAIL,
         "Message(" + bar + ",1557,999,0)"},
        {"width", [&] { return t->GetWidth(0x629, &w); }, S_OK,
         "QlidGetBBarWidth(" + bar + ",1577)"},
        {"height", [&] { return t->GetHeight(0, &w); }, S_OK, "QlidGetBBarHeight(" + bar + ",0)"},
        {"rows", [&] { return t->GetRows(0x627, &w); }, S_OK, "QlidGetBBarRows(" + bar + ",1575)"},
        {"columns", [&] { return t->GetColumns(0, &w); }, S_OK,
         "QlidGetBBarColumns(" + bar + ",0)"},
        {"settings", [&] { return t->SetSettings(settings); }, S_OK,
         "Message(" + bar + ",1550,0,0)"},
        {"hit test", [&] { return t->HitTest(30, 5, &w); }, S_OK, "Message(" + bar + ",1548,30,5)"},
        {"reset", [&] { return t->ResetContent(); }, S_OK,
         "QlidButtonBarResetContent(" + bar + ")"},
        {"loaded id after reset",
         [&] {
             DWORD id = 0;
             return t->GetLoadedId(&id);
         },
         E_FAIL, "Message(" + bar + ",1547,0,0)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        basekit::clear_bar_calls();
        EXPECT_EQ(c.hr, c.call());
        // The whole log is compared, so a method that made a second bar call would fail even with
        // the right status.
        EXPECT_EQ(std::vector<std::string>{c.expected}, basekit::bar_calls());
    }
    // The logged message shows zeros for its parameters, so the bytes themselves are checked in
    // the bar's state.
    EXPECT_EQ(0, std::memcmp(settings, state(docked)->settings, sizeof settings));
}

TEST_F(ToolbarTest, ShowUpdatesOnlyOnTheFirstShow) {
    HWND docked = nullptr;
    IQLToolbar* t = created(&docked);
    BOOL was = TRUE;
    // The flag returned is the visibility before the call, hence false on the first show. The
    // second call passes null, which is allowed.
    ASSERT_EQ(S_OK, t->Show(SW_SHOW, &was));
    EXPECT_FALSE(was);
    ASSERT_EQ(S_OK, t->Show(SW_SHOW, nullptr));
    const std::string bar = hv(docked);
    // The first show finds bFirstShowPending set and updates the layout before showing; the second
    // goes straight to the show. The 5 is SW_SHOW as passed in.
    EXPECT_EQ((std::vector<std::string>{"EXP_lQlidBBarUpdate2(" + bar + ",1,1)",
                                        "QlidBBarShowWindow(" + bar + ",5)",
                                        "QlidBBarShowWindow(" + bar + ",5)"}),
              basekit::bar_calls());
    EXPECT_TRUE(IsWindowVisible(docked));
}

TEST_F(ToolbarTest, ButtonsAreReadWrittenAndPositioned) {
    HWND docked = nullptr;
    IQLToolbar* t = created(&docked);
    QLBUTTON b{};
    // Indexes count from 0, so 1 is the Save button and 3 is just past the end. GetButton answers
    // that with E_FAIL, while GetButtonPosition and SetButton answer E_INVALIDARG.
    ASSERT_EQ(S_OK, t->GetButton(1, reinterpret_cast<BYTE*>(&b)));
    EXPECT_EQ(102, b.wCommand);
    EXPECT_STREQ("Save", b.szLabel);
    EXPECT_EQ(E_FAIL, t->GetButton(3, reinterpret_cast<BYTE*>(&b)));

    POINT p{};
    ASSERT_EQ(S_OK, t->GetButtonPosition(1, &p));
    EXPECT_EQ(100 + 10 + b.x, p.x); // host at 100,50; bar at 10,20 inside it
    EXPECT_EQ(50 + 20 + b.y, p.y);
    EXPECT_EQ(E_INVALIDARG, t->GetButtonPosition(3, &p));

    // How button flags turn into the drawn state: 0x8 gives 4, otherwise 0x100 gives 8, and 0x2
    // adds 0x10 to either. So 0x108 draws as 4, not 12, and 0x10A as 4 + 0x10 = 0x14.
    struct Case {
        WORD flags;
        WORD drawn;
    } cases[] = {{0, 0},      {0x8, 4},      {0x100, 8},   {0x108, 4},
                 {0x2, 0x10}, {0x102, 0x18}, {0x10A, 0x14}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        basekit::clear_bar_calls();
        QLBUTTON e{};
        e.wCommand = 500;
        e.wFlags = c.flags;
        e.x = 33;
        e.y = 4;
        // The last argument asks for a redraw. The logged draw call takes its index from the call
        // and its place, 33,4, from the button just written.
        ASSERT_EQ(S_OK, t->SetButton(2, reinterpret_cast<BYTE*>(&e), TRUE));
        EXPECT_EQ(std::vector<std::string>{"EXP_lQlidBBarDrawButton(" + hv(docked) +
                                           ",0,0,0,0,2,33,4," + std::to_string(c.drawn) + ")"},
                  basekit::bar_calls());
    }
    basekit::clear_bar_calls();
    QLBUTTON e{};
    e.wCommand = 77;
    // Without the redraw flag the button is stored silently; the first command, read back as 77,
    // shows that the write took place.
    ASSERT_EQ(S_OK, t->SetButton(0, reinterpret_cast<BYTE*>(&e), FALSE));
    EXPECT_TRUE(basekit::bar_calls().empty());
    WORD command = 0;
    t->GetFirstCommand(&command);
    EXPECT_EQ(77, command);
    EXPECT_EQ(E_INVALIDARG, t->SetButton(3, reinterpret_cast<BYTE*>(&e), TRUE));
}

TEST_F(ToolbarTest, UserButtonsAreRefusedWithAMessage) {
    // Catches the message box in place of a user, so it must be alive before AddButton is called.
    platform::ScriptedResponder ui;
    HWND docked = nullptr;
    IQLToolbar* t = created(&docked);
    // The last argument asks for a user button. The call reports success although nothing is
    // added: the bar gets no message and keeps its 3 buttons.
    EXPECT_EQ(S_OK, t->AddButton(1, 0, 0, FALSE, TRUE));
    ASSERT_EQ(1u, ui.shown.size());
    EXPECT_EQ("Add User Button not implemented yet.", ui.shown[0].text);
    EXPECT_EQ("TBMain", ui.shown[0].caption);
    EXPECT_TRUE(basekit::bar_calls().empty());
    EXPECT_EQ(3, state(docked)->nButtons);
}

TEST_F(ToolbarTest, MethodsBeforeCreateFailOnlyWhereStated) {
    IQLToolbar* t = make();
    // Starts at 9 so that the 0 read after GetStyle proves the method wrote a result even without
    // a bar.
    WORD w = 9;
    EXPECT_EQ(E_FAIL, t->Load(7, store_, 0));
    EXPECT_EQ(E_FAIL, t->SetStyle(1, 0));
    EXPECT_EQ(E_FAIL, t->HitTest(0, 0, &w));
    // The buffer is a single WORD, much smaller than a QLBUTTON, so this line depends on the call
    // failing before it writes anything.
    EXPECT_EQ(E_FAIL, t->GetButton(0, reinterpret_cast<BYTE*>(&w)));
    EXPECT_EQ(S_OK, t->GetStyle(&w));
    EXPECT_EQ(0, w);
    EXPECT_EQ(S_OK, t->Show(SW_SHOW, nullptr));
    EXPECT_EQ(E_POINTER, t->GetState(nullptr));
}

TEST_F(ToolbarTest, GroupEditPassesTheBarWindows) {
    HWND a = nullptr, b = nullptr;
    IQLToolbar* ta = created(&a);
    IQLToolbar* tb = created(&b);
    IQLToolbarGroup* group = nullptr;
    // The group interface comes from the toolbar itself and adds a reference that made_ does not
    // know about. The Release at the end balances it; without that the unload check in TearDown
    // would fail.
    ASSERT_EQ(S_OK, ta->QueryInterface(IID_IQLToolbarGroup, reinterpret_cast<void**>(&group)));
    IQLToolbar* bars[] = {ta, tb};
    EXPECT_EQ(S_OK, group->Edit(bars, 2, 5, 6));
    // The editor gets the count and both numbers, then the docked window of each toolbar in array
    // order.
    EXPECT_EQ((std::vector<std::string>{"QlidButtonBarEdit2(2,5,6)",
                                        "QlidButtonBarEdit2.bar(" + hv(a) + ")",
                                        "QlidButtonBarEdit2.bar(" + hv(b) + ")"}),
              basekit::bar_calls());
    // The array is checked before the editor is called: one null entry refuses the lot, although
    // the first entry is valid.
    IQLToolbar* withNull[] = {ta, nullptr};
    basekit::clear_bar_calls();
    EXPECT_EQ(E_FAIL, group->Edit(withNull, 2, 0, 0));
    EXPECT_TRUE(basekit::bar_calls().empty());
    IQLToolbar* unmade[] = {make()};
    EXPECT_EQ(E_FAIL, group->Edit(unmade, 1, 0, 0)); // the editor refuses a bar without windows
    group->Release();
}

TEST_F(ToolbarTest, HostileRecordsGiveAStatus) {
    struct Case {
        const char* what;
        // Changes a record that is otherwise valid, so the status can be put down to that one
        // change.
        std::function<void(Record&)> damage;
        HRESULT hr;
    } cases[] = {
        {"parent is no window", [](Record& r) { r.set32(TBREC_OFF_PARENT, 0xDEAD); }, E_FAIL},
        {"no parent", [](Record& r) { r.set32(TBREC_OFF_PARENT, 0); }, E_FAIL},
        {"source is no store", [](Record& r) { r.set32(TBREC_OFF_SOURCE, 0x7777); }, E_FAIL},
        {"copy from no bar",
         [](Record& r) {
             // The same source makes Create fail when it is read as a store. With the copy byte
             // set it is taken as a window, and a source that is no bar is then tolerated.
             r.set32(TBREC_OFF_SOURCE, 0x7777);
             r.b[TBREC_OFF_COPY] = 0xFF;
         },
         S_OK},
        {"notify window missing, shown at once",
         [](Record& r) { r.set32(TBREC_OFF_NOTIFY, 0x4444).set32(TBREC_OFF_STYLE, 0xFFFFFFFF); },
         S_OK},
        {"inverted huge rectangle",
         [](Record& r) { r.rect(0x7FFFFFFF, 0x7FFFFFFF, -0x7FFFFFFF, 5); }, S_OK},
        {"bogus font and title",
         [](Record& r) { r.set32(TBREC_OFF_FONT, 0x12345).set32(TBREC_OFF_TITLE, 0xFFFF); }, S_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new object per case is needed: once a Create has succeeded, a further one on the same
        // object returns S_OK without reading the damaged record.
        IQLToolbar* t = make();
        Record r = record();
        c.damage(r);
        EXPECT_EQ(c.hr, t->Create(r.data(), nullptr));
    }
}

} // namespace
