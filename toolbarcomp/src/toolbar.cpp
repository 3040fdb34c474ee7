// The toolbar object: creates the bar's two windows and forwards its methods to
// the base library's bar functions and the bar window's private messages.
#include "toolbar_object.h"

#include <algorithm>
#include <cstring>

#include "basekit70/bars.h"
#include "platform/atom.h"
#include "platform/byteorder.h"
#include "platform/gdi.h"
#include "server/heap.h"

namespace {

// A Toolbar owns one QLBARSTATE, which the docked and the floating window both point to. Create
// builds the windows and the state, and most other methods pass the docked window, found through
// Bar(), to the bar library or send it a message; before Create that window is null. Calls to the
// object's IUnknown methods go to the controlling unknown, which is either an outer object or the
// built-in OwnUnknown. When the count of OwnUnknown falls to zero the Toolbar is deleted, and its
// destructor takes down windows, font and state.
constexpr DWORD kFloatingStyle = 0x808C4000u;
constexpr int kDockedId = 0x7FFF;
constexpr size_t kBlockSize = 1024;

// Fields of the packed record are not aligned (the rectangle starts at byte 46), so they are read
// by offset and not through a struct.
DWORD rd32(const BYTE* rec, size_t off) {
    return le_get32(rec + off);
}

// The position code from the window style, the later test winning.
WORD position_code(DWORD style) {
    // Top is the answer when none of bits 9 to 12 is set. With bits 9 and 11 both set (0xA00) the
    // result is right, because that test comes later.
    WORD code = QLB_POS_TOP;
    if (style & (1u << 9)) code = QLB_POS_BOTTOM;
    if (style & (1u << 11)) code = QLB_POS_RIGHT;
    if (style & (1u << 10)) code = QLB_POS_LEFT;
    if (style & (1u << 12)) code = QLB_POS_FLOAT;
    return code;
}

// The first value goes into the high word: pair(2, 5) is 0x20005.
LPARAM pair(WORD a, WORD b) {
    return LPARAM((DWORD(a) << 16) + DWORD(b));
}

class Toolbar final : public IQLToolbar, public IQLToolbarGroup, public HeapObject {
  public:
    // The outer object is stored without AddRef: by the COM aggregation rules it owns this one,
    // and a reference back would keep both alive for good. onDestroy must not be null, since the
    // destructor calls it untested.
    Toolbar(IUnknown* outer, DestroyCallback onDestroy)
        : m_inner(this), m_pOuter(outer ? outer : &m_inner), m_pfnDestroy(onDestroy) {}
    ~Toolbar() {
        DestroyBar();
        m_pfnDestroy();
    }
    // The unknown that does not delegate. An aggregating outer object holds this one to query the
    // toolbar and to release it.
    IUnknown* Inner() { return &m_inner; }

    // ---- IUnknown: delegated to the controlling unknown ----------------------
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        return m_pOuter->QueryInterface(riid, out);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return m_pOuter->AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return m_pOuter->Release(); }

    // ---- IQLToolbar ------------------------------------------------------------
    HRESULT STDMETHODCALLTYPE Create(BYTE* rec, HWND* window) override;

    HRESULT STDMETHODCALLTYPE Load(WORD id, DWORD source, WORD option) override {
        return QlidButtonBarLoad(Bar(), id, source, option) ? S_OK : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE Save(WORD id, DWORD target, WORD* result) override {
        WORD r = QlidButtonBarSave(Bar(), id, target);
        if (result) *result = r;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ResetContent() override {
        QlidButtonBarResetContent(Bar());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetStyle(WORD* style) override {
        if (!style) return E_POINTER;
        *style = QlidGetBBarStyle(Bar());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetStyle(WORD style, WORD flag) override {
        return QlidSetBBarStyle(Bar(), style, flag) ? S_OK : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE ReapplyStyle() override {
        QlidSetBBarStyle(Bar(), m_pState ? m_pState->wStyle : 0, 1);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetMenuColor(DWORD value) override {
        SendMessageA(Bar(), QLBM_SETMENUCOLOR, 0, LPARAM(value));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddButton(WORD id, WORD a, WORD b, BOOL userFlag,
                                        BOOL userButton) override {
        if (userButton) {
            MessageBoxA(Bar(), "Add User Button not implemented yet.", "TBMain", MB_OK);
            return S_OK;
        }
        SendMessageA(Bar(), userFlag ? QLBM_ADDUSERBUTTON : QLBM_ADDBUTTON, id, pair(a, b));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetGap(WORD a, WORD b) override {
        SendMessageA(Bar(), QLBM_SETGAP, 0, pair(a, WORD(b & 0xFFFF)));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Show(int command, BOOL* result) override {
        // Create leaves this flag set when the bar was not to be shown at once. The first call,
        // whatever its command, then does the postponed update before the window changes, and
        // clearing the flag keeps it from happening again.
        if (m_pState && m_pState->bFirstShowPending) {
            m_pState->bFirstShowPending = FALSE;
            EXP_lQlidBBarUpdate2(Bar(), 1, TRUE);
        }
        BOOL r = QlidBBarShowWindow(Bar(), command);
        if (result) *result = r;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ValidateButtons() override {
        QlidValidateBBarButtons(Bar());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDefaultRect(WORD position, RECT* rect) override {
        if (!rect) return E_POINTER;
        QlidGetDefaultRect(Bar(), position, rect);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetDefaultRect(WORD position, const RECT* rect) override {
        if (!rect) return E_POINTER;
        QlidSetDefaultRect(Bar(), position, rect);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetState(WORD* state) override {
        if (!state) return E_POINTER;
        *state = QlidBBarGetState(Bar(), 0);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override {
        if (!window) return E_POINTER;
        *window = Bar();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetLoadedId(DWORD* result) override {
        if (!result) return E_POINTER;
        LRESULT r = SendMessageA(Bar(), QLBM_GETLOADEDID, 0, 0);
        // A reply of 0 counts as failure and leaves *result untouched.
        if (!r) return E_FAIL;
        *result = DWORD(r);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetFirstCommand(WORD* command) override {
        if (!command) return E_POINTER;
        *command = WORD(SendMessageA(Bar(), QLBM_GETCOMMAND, 0, 0));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCommand(WORD index, WORD* command) override {
        WORD r = WORD(SendMessageA(Bar(), QLBM_GETCOMMAND, index, 0));
        if (command) *command = r;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RemoveButton(WORD command) override {
        return SendMessageA(Bar(), QLBM_REMOVEBUTTON, command, 0) ? S_OK : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE GetWidth(WORD position, WORD* value) override {
        return Figure(QlidGetBBarWidth, position, value);
    }
    HRESULT STDMETHODCALLTYPE GetHeight(WORD position, WORD* value) override {
        return Figure(QlidGetBBarHeight, position, value);
    }
    HRESULT STDMETHODCALLTYPE GetRows(WORD position, WORD* value) override {
        return Figure(QlidGetBBarRows, position, value);
    }
    HRESULT STDMETHODCALLTYPE GetColumns(WORD position, WORD* value) override {
        return Figure(QlidGetBBarColumns, position, value);
    }
    HRESULT STDMETHODCALLTYPE SetSettings(const BYTE* record) override {
        if (!record) return E_POINTER;
        SendMessageA(Bar(), QLBM_SETSETTINGS, 0, reinterpret_cast<LPARAM>(record));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetButton(WORD index, BYTE* entry) override {
        if (!entry) return E_POINTER;
        // The index test also covers an empty bar. An index out of range gives E_FAIL here, but
        // E_INVALIDARG in GetButtonPosition and SetButton.
        if (!m_pState || index >= m_pState->nButtons) return E_FAIL;
        // The caller's buffer must hold TB_BUTTON_SIZE bytes, as no length is passed.
        std::memcpy(entry, &m_pState->pButtons[index], TB_BUTTON_SIZE);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE HitTest(WORD x, WORD y, WORD* result) override {
        if (!result) return E_POINTER;
        if (!Bar()) return E_FAIL;
        *result = WORD(SendMessageA(Bar(), QLBM_HITTEST, x, y));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetButtonPosition(WORD index, POINT* point) override {
        if (!point) return E_POINTER;
        if (!m_pState || index >= m_pState->nButtons) return E_INVALIDARG;
        const QLBUTTON& b = m_pState->pButtons[index];
        *point = {b.x, b.y};
        // Button coordinates are relative to the window that shows them: the docked one in the top
        // position, the floating one in the others.
        HWND visible =
            m_pState->wPosition == QLB_POS_TOP ? m_pState->hwndDocked : m_pState->hwndFloating;
        ClientToScreen(visible, point);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetButton(WORD index, const BYTE* entry, BOOL redraw) override {
        if (!entry) return E_POINTER;
        if (!m_pState || index >= m_pState->nButtons) return E_INVALIDARG;
        QLBUTTON& b = m_pState->pButtons[index];
        // Replaces the whole entry, position and flags included, so a caller that wants to change
        // one field starts from what GetButton returned. Without redraw the screen keeps the old
        // picture.
        std::memcpy(&b, entry, TB_BUTTON_SIZE);
        if (redraw) {
            // Pressed wins over checked, and disabled is added to either: a checked, disabled
            // button gives 8 + 0x10 = 0x18.
            WORD flags = (b.wFlags & QLBF_PRESSED) ? 4 : (b.wFlags & QLBF_CHECKED) ? 8 : 0;
            if (b.wFlags & QLBF_DISABLED) flags |= 0x10;
            EXP_lQlidBBarDrawButton(Bar(), 0, 0, 0, 0, index, b.x, b.y, flags);
        }
        return S_OK;
    }

    // ---- IQLToolbarGroup ---------------------------------------------------------
    HRESULT STDMETHODCALLTYPE Edit(IQLToolbar** bars, WORD count, DWORD a, DWORD b) override {
        if (!bars && count) return E_POINTER;
        HWND* handles = nullptr;
        // A count of 0 still asks for room for one handle, which avoids a request for zero bytes.
        // A nonzero return means the allocation failed.
        if (MemAllocZero(sizeof(HWND) * (count ? count : 1), reinterpret_cast<void**>(&handles)))
            return E_OUTOFMEMORY;
        HRESULT hr = S_OK;
        // Stops at the first bar that is null or fails, so the editor never runs on a partly
        // filled array. The handles are freed on each path from here.
        for (WORD i = 0; i < count && hr == S_OK; ++i)
            hr = bars[i] ? bars[i]->GetWindow(&handles[i]) : E_FAIL;
        if (hr == S_OK && !QlidButtonBarEdit2(handles, count, a, b)) hr = E_FAIL;
        MemFree(reinterpret_cast<void**>(&handles));
        return hr;
    }

  private:
    // The object's own unknown: identity, reference count, interfaces.
    struct OwnUnknown final : IUnknown {
        // The count starts at 0, so the creator has to take the first reference.
        explicit OwnUnknown(Toolbar* t) : m_pThis(t) {}
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
            if (!out) return E_POINTER;
            if (riid == IID_IUnknown)
                *out = static_cast<IUnknown*>(this);
            else if (riid == IID_IQLToolbar)
                *out = static_cast<IQLToolbar*>(m_pThis);
            else if (riid == IID_IQLToolbarGroup)
                *out = static_cast<IQLToolbarGroup*>(m_pThis);
            else {
                *out = nullptr;
                return E_NOINTERFACE;
            }
            // Counting goes through the pointer handed out. For IUnknown that is this object's own
            // count; for the two toolbar interfaces the call reaches Toolbar::AddRef and so the
            // controlling unknown, as aggregation requires.
            static_cast<IUnknown*>(*out)->AddRef();
            return S_OK;
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return ++m_nRefs; }
        ULONG STDMETHODCALLTYPE Release() override {
            ULONG r = --m_nRefs;
            // This object is a member of the Toolbar and is destroyed with it, which is why the
            // return value sits in a local variable.
            if (r == 0) delete m_pThis;
            return r;
        }
        Toolbar* m_pThis;
        ULONG m_nRefs = 0;
    };

    // Null until Create has both windows and the state.
    HWND Bar() const { return m_pState ? m_pState->hwndDocked : nullptr; }

    HRESULT Figure(WORD(WINAPI* fn)(HWND, WORD), WORD position, WORD* value) {
        if (!value) return E_POINTER;
        *value = fn(Bar(), position);
        return S_OK;
    }

    // The block goes first, because its pointer is stored in the state. Create also calls this
    // with a null or half-built state.
    void FreeState(QLBARSTATE*& s) {
        if (!s) return;
        MemFree(reinterpret_cast<void**>(&s->pBlock));
        MemFree(reinterpret_cast<void**>(&s));
    }

    // DestroyWindow sends messages to windows that still point to the state, so the state is freed
    // last. The font goes after the windows that may use it, and only if Create made it.
    void DestroyBar() {
        if (!m_pState) return;
        if (m_pState->hwndFloating) DestroyWindow(m_pState->hwndFloating);
        if (m_pState->hwndDocked) DestroyWindow(m_pState->hwndDocked);
        if (m_pState->bOwnFont && m_pState->hFont)
            DeleteObject(reinterpret_cast<HGDIOBJ>(m_pState->hFont));
        FreeState(m_pState);
    }

    OwnUnknown m_inner;
    IUnknown* m_pOuter;
    DestroyCallback m_pfnDestroy;
    // Non-null means the bar exists; the methods that read buttons test it first.
    QLBARSTATE* m_pState = nullptr;
};

// Builds the docked window, the state and the floating window, then fills in settings, loads the
// buttons and shows the bar if asked. Until m_pState is set, a failure undoes by hand what exists
// so far; after that DestroyBar does it.
HRESULT Toolbar::Create(BYTE* rec, HWND* window) {
    if (!rec) return E_POINTER;
    if (rd32(rec, TBREC_OFF_SIZE) != TBREC_SIZE) return E_FAIL;
    // A second call reports success but changes nothing: neither *window nor the record is
    // written.
    if (m_pState) return S_OK;

    const DWORD style = rd32(rec, TBREC_OFF_STYLE);
    const DWORD options = rd32(rec, TBREC_OFF_OPTIONS);
    const WORD barId = le_get16(rec + TBREC_OFF_ID);
    HWND parent = platform::handle_from32<HWND>(rd32(rec, TBREC_OFF_PARENT));
    RECT rc;
    LONG* r = &rc.left;
    // Relies on RECT being four consecutive LONGs in the order left, top, right, bottom, the order
    // of the record.
    for (int i = 0; i < 4; ++i)
        r[i] = LONG(rd32(rec, TBREC_OFF_RECT + 4 * size_t(i)));
    // String atoms start at 0xC000; a smaller value, 0 included, leaves the title empty.
    char title[256] = "";
    if (ATOM atom = ATOM(rd32(rec, TBREC_OFF_TITLE)); atom >= 0xC000)
        GlobalGetAtomNameA(atom, title, sizeof title);
    // Sizes of a hostile rectangle must not overflow: clamp them to 0..INT32_MAX.
    auto extent = [](LONG from, LONG to) {
        // The subtraction is done in 64 bits: from -2147483648 to 2147483647 is 4294967295, which
        // is cut to INT32_MAX. A right edge left of the left edge gives 0.
        return int(std::clamp<int64_t>(int64_t(to) - from, 0, INT32_MAX));
    };
    const int width = extent(rc.left, rc.right), height = extent(rc.top, rc.bottom);

    // The show bit has the value of WS_VISIBLE and is masked out, so the window does not appear
    // before its state and buttons are there. The end of Create shows it.
    HWND docked = CreateWindowExA(0, QLBBAR_CLASS, title, (style & ~TBSTYLE_SHOW_NOW) | WS_CHILD,
                                  rc.left, rc.top, width, height, parent,
                                  reinterpret_cast<HMENU>(intptr_t(kDockedId)), nullptr, nullptr);
    if (!docked) return E_FAIL;

    QLBARSTATE* s = nullptr;
    // The second allocation runs only if the first gave a state to hold its pointer.
    if (MemAllocZero(sizeof(QLBARSTATE), reinterpret_cast<void**>(&s)) ||
        MemAllocZero(kBlockSize, reinterpret_cast<void**>(&s->pBlock))) {
        FreeState(s);
        DestroyWindow(docked);
        return E_FAIL;
    }
    s->dwValue = rd32(rec, TBREC_OFF_VALUE);
    s->dwWindowStyle = style;
    s->hwndDocked = docked;
    s->wBarId = barId;
    if (options & (1u << 5)) s->wStyle |= 0x10;

    HWND floating = CreateWindowExA(0, QLBBAR_CLASS, title, kFloatingStyle, rc.left, rc.top, width,
                                    height, parent, nullptr, nullptr, nullptr);
    if (!floating) {
        FreeState(s);
        DestroyWindow(docked);
        return E_FAIL;
    }
    s->hwndFloating = floating;
    // Both windows get the same state at offset 0. This comes before the messages and library
    // calls below, which are handed a window and not the state.
    SetWindowLongPtrA(docked, 0, reinterpret_cast<LONG_PTR>(s));
    SetWindowLongPtrA(floating, 0, reinterpret_cast<LONG_PTR>(s));
    // From here the object owns windows and state, and the destructor would clean them up.
    m_pState = s;
    if (window) *window = docked;

    // Both windows get the same treatment, since either can be the one in use. The scroll bars
    // start hidden and with no size.
    for (HWND w : {docked, floating}) {
        if (!(style & TBSTYLE_NO_DROP)) DragAcceptFiles(w, TRUE);
        if (!(style & TBSTYLE_NO_SCROLLBARS)) {
            CreateWindowExA(0, "SCROLLBAR", "", WS_CHILD | SBS_HORZ, 0, 0, 0, 0, w,
                            reinterpret_cast<HMENU>(intptr_t(0x65)), nullptr, nullptr);
            CreateWindowExA(0, "SCROLLBAR", "", WS_CHILD | SBS_VERT, 0, 0, 0, 0, w,
                            reinterpret_cast<HMENU>(intptr_t(0x64)), nullptr, nullptr);
        }
    }

    s->dwMenuColor = GetSysColor(COLOR_MENU);
    s->wSpacing[0] = 12;
    s->wSpacing[1] = 1;
    s->wSpacing[2] = 500;
    s->dwOptions = options;
    for (int i = 0; i < 4; ++i) {
        s->dwPalette[i] = rd32(rec, TBREC_OFF_PALETTE + 4 * size_t(i));
        s->dwFloating[i] = rd32(rec, TBREC_OFF_FLOATING + 4 * size_t(i));
    }
    s->hwndNotify = platform::handle_from32<HWND>(rd32(rec, TBREC_OFF_NOTIFY));
    HFONT font = platform::handle_from32<HFONT>(rd32(rec, TBREC_OFF_FONT));
    if (!font) {
        font = CreateFontA(14, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, 0, "Arial");
        // Marks the font for deletion in DestroyBar; a font passed in by the caller is never
        // deleted here. The new handle goes back to the caller through the record.
        s->bOwnFont = font != nullptr;
        le_put32(rec + TBREC_OFF_FONT, platform::handle32(font));
    }
    SendMessageA(docked, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);

    s->wPosition = position_code(style);
    s->rc = rc;
    QlidSetDefaultRect(docked, s->wPosition, &rc);
    // A bar that starts elsewhere also needs a rectangle for the top position, so it gets a fixed
    // one of 260 by 95.
    if (s->wPosition != QLB_POS_TOP) {
        RECT dock{0, 0, 260, 95};
        QlidSetDefaultRect(docked, QLB_POS_TOP, &dock);
        // Needs both values nonzero: 10 and 20 become 11 and 22. The changes go to the state,
        // while the record keeps its values.
        if (s->dwFloating[1] && s->dwFloating[3]) {
            s->dwOptions |= 0x100;
            s->dwFloating[1] += 1;
            s->dwFloating[3] += 2;
        }
    }

    if (rec[TBREC_OFF_COPY]) {
        s->wLoadedId = 0xFFFF;
        QlidCopyBBarDefinition(rd32(rec, TBREC_OFF_SOURCE), s);
    } else if (!EXP_lQlidButtonBarLoad(docked, barId, rd32(rec, TBREC_OFF_SOURCE), 0)) {
        // Nothing of the failed bar survives: its windows go too, and a font made
        // here is deleted and no longer named in the record.
        if (s->bOwnFont) le_put32(rec + TBREC_OFF_FONT, 0);
        // Frees s along with the windows, so the font flag has to be read before this.
        DestroyBar();
        if (window) *window = nullptr;
        return E_FAIL;
    }

    // SendMessageA returns only after the receiver has handled the notification, so the receiver
    // can still adjust the bar while it is hidden. That is why the default rectangle is read and
    // the update repeated afterwards, before the window is shown without being activated.
    if (style & TBSTYLE_SHOW_NOW) {
        EXP_lQlidBBarUpdate2(docked, 1, FALSE);
        TBNOTIFY nm{};
        nm.hdr.hwndFrom = docked;
        nm.hdr.idFrom = barId;
        nm.hdr.code = TBN_SHOWN;
        nm.position = s->wPosition;
        nm.style = s->wStyle;
        SendMessageA(s->hwndNotify, WM_NOTIFY, barId, reinterpret_cast<LPARAM>(&nm));
        EXP_lQlidGetDefaultRect(docked, s->wPosition, &s->rc);
        EXP_lQlidBBarUpdate2(docked, 1, FALSE);
        QlidBBarShowWindow(docked, SW_SHOWNA);
    } else {
        // Leaves the first update to Show.
        s->bFirstShowPending = TRUE;
    }
    return S_OK;
}

} // namespace

// The result has a reference count of 0, so the caller must take a reference or query an interface
// before releasing it. It is the inner unknown, also when outer is given.
IUnknown* ToolbarMake(IUnknown* outer, DestroyCallback onDestroy) {
    Toolbar* t = new Toolbar(outer, onDestroy);
    return t ? t->Inner() : nullptr;
}
