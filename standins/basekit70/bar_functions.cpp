// The button-bar functions other than loading and saving (see basekit70/bars.h).
#include <cstring>

#include "barstate.h"

using namespace basekit;

namespace {

// Carries out the exported button-bar calls on the state that bar_state finds for a window handle.
// Calls are logged before their arguments are checked, so the log also shows those that are then
// refused. Without a state a call returns 0 or FALSE, or changes no bar. Calls that filter or copy
// buttons finish with lay_out, so the layout fits the new array.
long long handle_value(const void* h) {
    return static_cast<long long>(reinterpret_cast<uintptr_t>(h));
}

// Turns a position code into an index for rcDefault: QLB_POS_TOP gives 0, and a code outside the
// range gives -1. Callers must test for that before indexing.
int rect_slot(WORD position) {
    return position >= QLB_POS_TOP && position <= QLB_POS_FLOAT ? position - QLB_POS_TOP : -1;
}

// The window a position code shows: docked at an edge, else the floating one.
HWND visible_window(const QLBARSTATE* s) {
    return s->wPosition == QLB_POS_TOP || !s->hwndFloating ? s->hwndDocked : s->hwndFloating;
}

// Shared by both exported spellings, which pass their own name so the log tells them apart. An
// unknown bar or position gives an all-zero rectangle, and a null rect is left alone.
void get_default_rect(const char* name, HWND bar, WORD position, RECT* rect) {
    log_call(name, {handle_value(bar), position});
    QLBARSTATE* s = bar_state(bar);
    int slot = rect_slot(position);
    if (!rect) return;
    *rect = s && slot >= 0 ? s->rcDefault[slot] : RECT{0, 0, 0, 0};
}

} // namespace

extern "C" void WINAPI QlidButtonBarResetContent(HWND bar) {
    log_call("QlidButtonBarResetContent", {handle_value(bar)});
    if (QLBARSTATE* s = bar_state(bar)) {
        free_buttons(s);
        // A zero id is what makes QlidBBarGetState stop reporting QLBS_LOADED.
        s->wLoadedId = 0;
    }
}

extern "C" void WINAPI QlidValidateBBarButtons(HWND bar) {
    log_call("QlidValidateBBarButtons", {handle_value(bar)});
    if (QLBARSTATE* s = bar_state(bar)) {
        // Drop buttons without a command, then lay the rest out again.
        WORD kept = 0;
        // Packs the array in place and keeps the order; kept never passes i, so no button is
        // overwritten before it is read. With commands 5, 0, 7 the third button moves to index 1
        // and two remain.
        for (WORD i = 0; i < s->nButtons; ++i)
            if (s->pButtons[i].wCommand) s->pButtons[kept++] = s->pButtons[i];
        s->nButtons = kept;
        lay_out(s);
    }
}

extern "C" WORD WINAPI QlidGetBBarStyle(HWND bar) {
    log_call("QlidGetBBarStyle", {handle_value(bar)});
    QLBARSTATE* s = bar_state(bar);
    return s ? s->wStyle : 0;
}

extern "C" BOOL WINAPI QlidSetBBarStyle(HWND bar, WORD style, WORD flag) {
    log_call("QlidSetBBarStyle", {handle_value(bar), style, flag});
    QLBARSTATE* s = bar_state(bar);
    if (!s) return FALSE;
    s->wStyle = style;
    // The style is stored in any case; only bit 0 of flag decides whether the buttons are laid out
    // again now.
    if (flag & 1) lay_out(s);
    return TRUE;
}

extern "C" BOOL WINAPI QlidBBarShowWindow(HWND bar, int show) {
    log_call("QlidBBarShowWindow", {handle_value(bar), show});
    QLBARSTATE* s = bar_state(bar);
    if (!s) return FALSE;
    HWND w = visible_window(s);
    HWND other = w == s->hwndDocked ? s->hwndFloating : s->hwndDocked;
    // Read before the ShowWindow calls below change it. The style bit is the window's own, so a
    // hidden parent does not matter here.
    BOOL was = (GetWindowLongA(w, GWL_STYLE) & WS_VISIBLE) ? TRUE : FALSE;
    // Hides the counterpart first so that the docked and the floating window do not show together.
    // When hiding, the counterpart is left as it is.
    if (other && show != SW_HIDE) ShowWindow(other, SW_HIDE);
    ShowWindow(w, show);
    return was;
}

// what and repaint are only logged; each call on a valid bar lays it out and adds one to nUpdates.
extern "C" void WINAPI EXP_lQlidBBarUpdate2(HWND bar, int what, BOOL repaint) {
    log_call("EXP_lQlidBBarUpdate2", {handle_value(bar), what, repaint});
    if (QLBARSTATE* s = bar_state(bar)) {
        lay_out(s);
        ++s->nUpdates;
    }
}

extern "C" void WINAPI QlidGetDefaultRect(HWND bar, WORD position, RECT* rect) {
    get_default_rect("QlidGetDefaultRect", bar, position, rect);
}

extern "C" void WINAPI EXP_lQlidGetDefaultRect(HWND bar, WORD position, RECT* rect) {
    get_default_rect("EXP_lQlidGetDefaultRect", bar, position, rect);
}

extern "C" void WINAPI QlidSetDefaultRect(HWND bar, WORD position, const RECT* rect) {
    // A null rect is logged as four zeros, and nothing is stored for it.
    log_call("QlidSetDefaultRect",
             {handle_value(bar), position, rect ? rect->left : 0, rect ? rect->top : 0,
              rect ? rect->right : 0, rect ? rect->bottom : 0});
    QLBARSTATE* s = bar_state(bar);
    int slot = rect_slot(position);
    if (s && rect && slot >= 0) s->rcDefault[slot] = *rect;
}

extern "C" WORD WINAPI QlidBBarGetState(HWND bar, WORD what) {
    log_call("QlidBBarGetState", {handle_value(bar), what});
    QLBARSTATE* s = bar_state(bar);
    if (!s) return 0;
    WORD state = 0;
    // Unlike the result of QlidBBarShowWindow, this bit also depends on the parents being visible.
    if (IsWindowVisible(visible_window(s))) state |= QLBS_VISIBLE;
    if (s->wLoadedId) state |= QLBS_LOADED;
    if (s->wPosition != QLB_POS_TOP) state |= QLBS_FLOATING;
    return state;
}

// Defines one exported query per layout value: #fn puts the function's own name in the log, and
// field picks the member of what layout_of returns for that position.
#define LAYOUT_QUERY(fn, field)                                                                    \
    extern "C" WORD WINAPI fn(HWND bar, WORD position) {                                           \
        log_call(#fn, {handle_value(bar), position});                                              \
        QLBARSTATE* s = bar_state(bar);                                                            \
        return s ? layout_of(s, position).field : 0;                                               \
    }
LAYOUT_QUERY(QlidGetBBarColumns, columns)
LAYOUT_QUERY(QlidGetBBarRows, rows)
LAYOUT_QUERY(QlidGetBBarWidth, width)
LAYOUT_QUERY(QlidGetBBarHeight, height)

extern "C" void WINAPI EXP_lQlidBBarDrawButton(HWND bar, int a, int b, int c, int d, int index,
                                               int x, int y, WORD flags) {
    log_call("EXP_lQlidBBarDrawButton", {handle_value(bar), a, b, c, d, index, x, y, flags});
}

extern "C" BOOL WINAPI QlidButtonBarEdit2(HWND* bars, WORD count, DWORD a, DWORD b) {
    log_call("QlidButtonBarEdit2", {count, a, b});
    if (!bars || !count) return FALSE;
    // Stops at the first handle without a bar state, so the log ends with the one that caused the
    // FALSE.
    for (WORD i = 0; i < count; ++i) {
        log_call("QlidButtonBarEdit2.bar", {handle_value(bars[i])});
        if (!bar_state(bars[i])) return FALSE;
    }
    return TRUE;
}

extern "C" BOOL WINAPI QlidCopyBBarDefinition(DWORD source, QLBARSTATE* target) {
    HWND from = platform::handle_from32<HWND>(source);
    log_call("QlidCopyBBarDefinition", {source});
    QLBARSTATE* s = bar_state(from);
    // Copying a bar onto itself is refused, as set_buttons would get the target's own array as its
    // source.
    if (!s || !target || s == target) return FALSE;
    if (!set_buttons(target, s->pButtons, s->nButtons)) return FALSE;
    target->wStyle = s->wStyle;
    // Nonzero, so QlidBBarGetState reports the copy as loaded although no stored id belongs to it.
    target->wLoadedId = 0xFFFF;
    lay_out(target);
    return TRUE;
}
