// The "QLBBar70" window class, its private messages and the call log.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "barstate.h"

namespace basekit {
namespace {

// Implements the window procedure behind button bars, along with the state, log and layout helpers
// it shares with the other bar sources. A private message enters through bar_proc, is logged, gets
// its QLBARSTATE from bar_state and is carried out by private_message. Changes to the buttons or
// their spacing end in lay_out, which turns the figures of layout_of into positions stored in each
// button. The button array is a malloc block held by the state, so it has to be replaced through
// set_buttons and released through free_buttons. g_logLock guards the log only; the bar states
// have no lock here.
std::mutex g_logLock;
std::vector<std::string> g_log;

// Appends by building a longer array and handing it to set_buttons, which frees the old one. The
// high word of ab becomes wA and the low word wB, so 0x00030005 gives 3 and 5. The label stays
// empty because b starts zeroed.
LRESULT add_button(QLBARSTATE* s, WORD command, LPARAM ab, WORD flags) {
    QLBUTTON b{};
    b.wCommand = command;
    b.wFlags = flags;
    b.wA = WORD((ab >> 16) & 0xFFFF);
    b.wB = WORD(ab & 0xFFFF);
    b.cx = 24;
    b.cy = 22;
    std::vector<QLBUTTON> all(s->pButtons, s->pButtons + s->nButtons);
    all.push_back(b);
    // nButtons is a WORD, so a count of 0x10000 would be stored as 0. On either failure the old
    // buttons stay in place.
    if (all.size() > 0xFFFF || !set_buttons(s, all.data(), all.size())) return 0;
    lay_out(s);
    return s->nButtons;
}

LRESULT private_message(QLBARSTATE* s, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case QLBM_SETGAP:
        s->wGap = WORD((lp >> 16) & 0xFFFF);
        s->wMargin = WORD(lp & 0xFFFF);
        lay_out(s);
        return 1;
    case QLBM_ADDUSERBUTTON:
        return add_button(s, WORD(wp), lp, QLBF_USER);
    case QLBM_ADDBUTTON:
        return add_button(s, WORD(wp), lp, 0);
    case QLBM_GETLOADEDID:
        return s->wLoadedId;
    case QLBM_HITTEST:
        // The ranges are half open: a button at x 4 with width 24 covers 4 to 27. The result is
        // one-based so that 0 can mean a miss.
        for (WORD i = 0; i < s->nButtons; ++i) {
            const QLBUTTON& b = s->pButtons[i];
            if (LONG(wp) >= b.x && LONG(wp) < b.x + b.cx && lp >= b.y && lp < b.y + b.cy)
                return i + 1;
        }
        return 0;
    case QLBM_SETSETTINGS:
        if (!lp) return 0;
        std::memcpy(s->settings, reinterpret_cast<const void*>(lp), sizeof s->settings);
        return 1;
    case QLBM_SETMENUCOLOR: {
        DWORD old = s->dwMenuColor;
        s->dwMenuColor = DWORD(lp);
        return old;
    }
    case QLBM_GETCOMMAND:
        // An index past the end gives 0, the same answer as a button whose command is 0.
        return wp < s->nButtons ? s->pButtons[wp].wCommand : 0;
    case QLBM_REMOVEBUTTON:
        for (WORD i = 0; i < s->nButtons; ++i) {
            if (s->pButtons[i].wCommand != WORD(wp)) continue;
            // Closes the hole and keeps the order: removing index 1 of 5 moves 3 entries. The
            // block keeps its size until free_buttons releases it.
            std::memmove(s->pButtons + i, s->pButtons + i + 1,
                         sizeof(QLBUTTON) * (s->nButtons - i - 1));
            --s->nButtons;
            lay_out(s);
            return 1;
        }
        return 0;
    }
    return 0;
}

bool is_private(UINT msg) {
    switch (msg) {
    case QLBM_SETGAP:
    case QLBM_ADDUSERBUTTON:
    case QLBM_GETLOADEDID:
    case QLBM_HITTEST:
    case QLBM_SETSETTINGS:
    case QLBM_ADDBUTTON:
    case QLBM_SETMENUCOLOR:
    case QLBM_GETCOMMAND:
    case QLBM_REMOVEBUTTON:
        return true;
    }
    return false;
}

LRESULT CALLBACK bar_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (is_private(msg)) {
        // Logged before the state lookup, so messages to a bar without a state are recorded too.
        // The settings pointer is logged as 0, which keeps an address out of the log.
        log_call("Message", {static_cast<long long>(reinterpret_cast<uintptr_t>(hwnd)), msg,
                             static_cast<long long>(wp), msg == QLBM_SETSETTINGS ? 0 : lp});
        QLBARSTATE* s = bar_state(hwnd);
        return s ? private_message(s, msg, wp, lp) : 0;
    }
    switch (msg) {
    case WM_SETFONT:
        log_call("WM_SETFONT", {static_cast<long long>(reinterpret_cast<uintptr_t>(hwnd)),
                                static_cast<long long>(wp)});
        if (QLBARSTATE* s = bar_state(hwnd)) s->hFont = reinterpret_cast<HFONT>(wp);
        return 0;
    case WM_GETFONT: {
        QLBARSTATE* s = bar_state(hwnd);
        return s ? reinterpret_cast<LRESULT>(s->hFont) : 0;
    }
    case WM_DESTROY:
        // The button array is the library's: it goes with the docked window.
        if (QLBARSTATE* s = bar_state(hwnd); s && s->hwndDocked == hwnd) free_buttons(s);
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wp, lp);
}

struct ClassRegistration {
    ClassRegistration() {
        WNDCLASSA wc{};
        wc.lpfnWndProc = bar_proc;
        // Reserves one pointer-sized slot at offset 0, the one bar_state reads.
        wc.cbWndExtra = int(sizeof(LONG_PTR));
        wc.lpszClassName = QLBBAR_CLASS;
        RegisterClassA(&wc);
    }
    ~ClassRegistration() { UnregisterClassA(QLBBAR_CLASS, nullptr); }
} g_class;

} // namespace

// The class is checked before the slot is read, because in a window of another class those bytes
// could hold anything or not exist.
QLBARSTATE* bar_state(HWND bar) {
    char cls[32];
    if (!bar || !GetClassNameA(bar, cls, sizeof cls) || std::strcmp(cls, QLBBAR_CLASS) != 0)
        return nullptr;
    return reinterpret_cast<QLBARSTATE*>(GetWindowLongPtrA(bar, 0));
}

void log_call(const char* name, std::initializer_list<long long> args) {
    std::string line = std::string(name) + "(";
    bool first = true;
    for (long long a : args) {
        if (!first) line += ",";
        line += std::to_string(a);
        first = false;
    }
    line += ")";
    // The line is built before the lock is taken, so the lock covers only the append.
    std::lock_guard<std::mutex> g(g_logLock);
    g_log.push_back(line);
}

std::vector<std::string> bar_calls() {
    std::lock_guard<std::mutex> g(g_logLock);
    return g_log;
}

void clear_bar_calls() {
    std::lock_guard<std::mutex> g(g_logLock);
    g_log.clear();
}

// The copy is made before the old array is freed, so buttons may point into the state's own array
// and a failed allocation changes nothing. A count of 0 just empties the bar. The caller must keep
// count within 0xFFFF.
bool set_buttons(QLBARSTATE* s, const QLBUTTON* buttons, size_t count) {
    QLBUTTON* copy = nullptr;
    if (count) {
        copy = static_cast<QLBUTTON*>(std::malloc(sizeof(QLBUTTON) * count));
        if (!copy) return false;
        std::memcpy(copy, buttons, sizeof(QLBUTTON) * count);
    }
    free_buttons(s);
    s->pButtons = copy;
    s->nButtons = WORD(count);
    return true;
}

void free_buttons(QLBARSTATE* s) {
    std::free(s->pButtons);
    s->pButtons = nullptr;
    s->nButtons = 0;
}

Layout layout_of(const QLBARSTATE* s, WORD position) {
    if (!position) position = s->wPosition;
    WORD n = s->nButtons;
    WORD columns, rows;
    if (position == QLB_POS_LEFT || position == QLB_POS_RIGHT) {
        columns = n ? 1 : 0;
        rows = n;
    } else if (position == QLB_POS_FLOAT) {
        WORD per = s->dwFloating[0] ? WORD(std::min<DWORD>(s->dwFloating[0], 0xFFFF)) : 4;
        columns = std::min(n, per);
        // Rounds up so that a partly filled last row counts: 10 buttons at 4 per row give (10 + 3)
        // / 4 = 3 rows.
        rows = WORD(n ? (n + per - 1) / per : 0);
    } else {
        columns = n;
        rows = n ? 1 : 0;
    }
    // All buttons share one cell size, at least 24 by 22 and grown to the widest and the tallest
    // button.
    WORD bw = 24, bh = 22;
    for (WORD i = 0; i < n; ++i) {
        bw = std::max(bw, s->pButtons[i].cx);
        bh = std::max(bh, s->pButtons[i].cy);
    }
    // Two margins, the cells and the gaps between them: 3 cells of 24 with margin 4 and gap 2 give
    // 8 + 72 + 4 = 84. The sum is capped so that it fits a WORD.
    auto span = [&](WORD count, WORD size) {
        long v = count ? 2L * s->wMargin + long(count) * size + long(count - 1) * s->wGap : 0;
        return WORD(std::min(v, 0xFFFFL));
    };
    return {columns, rows, span(columns, bw), span(rows, bh), bw, bh};
}

void lay_out(QLBARSTATE* s) {
    Layout l = layout_of(s, 0);
    // The test on columns keeps the division and remainder below from dividing by zero.
    for (WORD i = 0; i < s->nButtons && l.columns; ++i) {
        QLBUTTON& b = s->pButtons[i];
        WORD col = WORD(i % l.columns), row = WORD(i / l.columns);
        // With margin 4, gap 2 and cells 24 wide, column 1 starts at 4 + 26 = 30. The cap stops a
        // far position from turning negative in a SHORT.
        b.x = SHORT(std::min<long>(s->wMargin + long(col) * (l.buttonWidth + s->wGap), 0x7FFF));
        b.y = SHORT(std::min<long>(s->wMargin + long(row) * (l.buttonHeight + s->wGap), 0x7FFF));
    }
}

} // namespace basekit
