// Windows, classes, messages and the message box (see platform/user.h).
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/gdi.h"
#include "platform/kernel.h"
#include "platform/responder.h"
#include "platform/user.h"

namespace {

// Models window classes and windows in memory, with no drawing and no message queue: sending a
// message calls the window's procedure directly. Registering a class stores its procedure,
// creating a window copies it, and later calls find the window by handle in g_windows. One
// recursive lock guards the tables, since functions holding it call each other, but window
// procedures and message boxes are entered after these functions have let it go. Message boxes go
// to a replaceable responder, by default one that asks on the terminal.
struct WndClass {
    WNDCLASSA wc;
    std::string name;
};

struct Window {
    uintptr_t handle;
    std::string className;
    WNDPROC proc;
    DWORD style;
    DWORD exStyle;
    std::string text;
    RECT rect;        // relative to the parent's client area
    uintptr_t parent; // for a child; positions are relative to it
    uintptr_t owner;  // for a pop-up or overlapped window made with a parent
    int id;
    HINSTANCE instance;
    LONG_PTR userData = 0;
    // The class's cbWndExtra bytes, reached through non-negative indexes in the window-long
    // functions.
    std::vector<unsigned char> words;
    // Holds owned windows as well as true children, so destroying this window takes both with it.
    std::vector<uintptr_t> children;
    bool destroying = false;
};

std::recursive_mutex g_lock;
std::map<std::string, WndClass> g_classes; // by lower-case name
std::map<uintptr_t, std::unique_ptr<Window>> g_windows;
// Handles step by 4 from here (0x1000, 0x1004) and are not reused, so a stale handle does not come
// to mean a newer window.
uintptr_t g_next = 0x1000;
uintptr_t g_active = 0;

// Folds ASCII letters only, whatever the locale; null becomes an empty string, which no registered
// class can have as its key.
std::string lower(const char* s) {
    std::string r = s ? s : "";
    for (auto& c : r)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return r;
}

// Call with g_lock held and keep holding it while using the result, because DestroyWindow frees
// the object. A failed lookup sets the last error, so callers need not.
Window* window(HWND h) {
    auto it = g_windows.find(reinterpret_cast<uintptr_t>(h));
    if (it == g_windows.end()) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    return it->second.get();
}

// The far edge of a span, kept inside the 32-bit range.
LONG sat(int64_t v) {
    return LONG(v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : v);
}
// Adding in 64 bits avoids signed overflow: from 100 with size 0x7FFFFFFF the edge is 0x7FFFFFFF,
// not a negative number.
LONG edge(int from, int size) {
    return sat(int64_t(from) + size);
}

HWND hwnd_of(uintptr_t h) {
    return reinterpret_cast<HWND>(h);
}

// Scroll bars keep nothing beyond their window; the system class only needs to exist.
LRESULT CALLBACK scrollbar_proc(HWND h, UINT m, WPARAM w, LPARAM l) {
    return DefWindowProcA(h, m, w, l);
}

// Registers the built-in class during static initialisation. It must stay below g_lock and
// g_classes, which RegisterClassA uses and which are constructed in order of declaration.
struct SystemClasses {
    SystemClasses() {
        WNDCLASSA wc{};
        wc.lpfnWndProc = scrollbar_proc;
        wc.lpszClassName = "SCROLLBAR";
        RegisterClassA(&wc);
    }
} g_systemClasses;

// Screen position of a window's client origin.
POINT origin(Window* w) {
    POINT p{0, 0};
    while (w) {
        p.x = sat(int64_t(p.x) + w->rect.left);
        p.y = sat(int64_t(p.y) + w->rect.top);
        w = w->parent ? window(hwnd_of(w->parent)) : nullptr;
    }
    return p;
}

// Serves as both the prompt and the list of valid answers: answer_for searches this text for the
// bracketed capitals, so the format must be kept.
const char* button_names(UINT type) {
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
        return "[O]k [C]ancel";
    case MB_ABORTRETRYIGNORE:
        return "[A]bort [R]etry [I]gnore";
    case MB_YESNOCANCEL:
        return "[Y]es [N]o [C]ancel";
    case MB_YESNO:
        return "[Y]es [N]o";
    case MB_RETRYCANCEL:
        return "[R]etry [C]ancel";
    default:
        return "[O]k";
    }
}

// Returns 0 for a key the box does not offer. With MB_YESNO, 'n' finds "[N]" and gives IDNO, while
// 'c' is a known key but "[C]" is absent, so the caller asks again.
int answer_for(UINT type, char c) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    const char* names = button_names(type);
    static const struct {
        char key;
        int id;
    } keys[] = {{'o', IDOK},     {'c', IDCANCEL}, {'a', IDABORT}, {'r', IDRETRY},
                {'i', IDIGNORE}, {'y', IDYES},    {'n', IDNO}};
    for (auto& k : keys) {
        char tag[4] = {'[', char(k.key - 'a' + 'A'), ']', 0};
        if (k.key == c && std::strstr(names, tag)) return k.id;
    }
    return 0;
}

class TerminalResponder final : public platform::UiResponder {
  public:
    int message_box(const platform::MessageBoxRequest& box) override {
        std::string text = box.text;
        for (auto& c : text)
            if (c == '\r') c = '\n';
        std::fprintf(stderr, "== %s ==\n%s\n%s ", box.caption.c_str(), text.c_str(),
                     button_names(box.type));
        int def = platform::default_button(box.type);
        // Without a terminal on standard input nobody can answer, so the default is returned at
        // once instead of reading input meant for something else.
        if (!::isatty(0)) {
            std::fprintf(stderr, "(no terminal: default button)\n");
            return def;
        }
        char line[64];
        while (std::fgets(line, sizeof line, stdin)) {
            // An empty line takes the default, as does end of input after the loop.
            if (line[0] == '\n') return def;
            int id = answer_for(box.type, line[0]);
            if (id) return id;
            std::fprintf(stderr, "%s ", button_names(box.type));
        }
        return def;
    }
} g_terminal;

platform::UiResponder* g_responder = &g_terminal;

} // namespace

namespace platform {

// Returns null when the terminal responder was in place, so passing the result back later restores
// the earlier state. The pointer is only stored, so the responder must outlive its use.
UiResponder* set_ui_responder(UiResponder* responder) {
    std::lock_guard<std::recursive_mutex> g(g_lock);
    UiResponder* old = g_responder == &g_terminal ? nullptr : g_responder;
    g_responder = responder ? responder : &g_terminal;
    return old;
}

UiResponder* ui_responder() {
    std::lock_guard<std::recursive_mutex> g(g_lock);
    return g_responder;
}

// Picks the row by button set and the column by default-button number. MB_YESNO with MB_DEFBUTTON2
// reads row 4, column 1: IDNO. Short rows repeat their last button, and out-of-range values fall
// back to the first row or column.
int default_button(UINT type) {
    static const int sets[6][3] = {{IDOK, IDOK, IDOK},           {IDOK, IDCANCEL, IDCANCEL},
                                   {IDABORT, IDRETRY, IDIGNORE}, {IDYES, IDNO, IDCANCEL},
                                   {IDYES, IDNO, IDNO},          {IDRETRY, IDCANCEL, IDCANCEL}};
    UINT set = type & MB_TYPEMASK;
    UINT def = (type & MB_DEFMASK) >> 8;
    if (set > 5) set = 0;
    if (def > 2) def = 0;
    return sets[set][def];
}

} // namespace platform

extern "C" ATOM WINAPI RegisterClassA(const WNDCLASSA* wc) {
    // A class with no procedure is refused here, which lets SendMessageA call a window's procedure
    // without a null check.
    if (!wc || !wc->lpszClassName || !*wc->lpszClassName || !wc->lpfnWndProc ||
        wc->cbWndExtra < 0 || wc->cbWndExtra > 40000) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::lock_guard<std::recursive_mutex> g(g_lock);
    std::string key = lower(wc->lpszClassName);
    if (g_classes.count(key)) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    WndClass c{*wc, wc->lpszClassName};
    g_classes[key] = c;
    // The copied structure still points at the caller's string, so it is redirected to the name
    // kept in the map entry, which stays put until the class is unregistered.
    g_classes[key].wc.lpszClassName = g_classes[key].name.c_str();
    return ATOM(0xC000 + g_classes.size());
}

// Existing windows are unaffected, because each one copied the procedure and class name when it
// was created.
extern "C" BOOL WINAPI UnregisterClassA(LPCSTR name, HINSTANCE) {
    std::lock_guard<std::recursive_mutex> g(g_lock);
    std::string key = lower(name);
    if (!g_classes.count(key)) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    g_classes.erase(key);
    return TRUE;
}

// The returned lpszClassName points into the class table and lasts only until that class is
// unregistered.
extern "C" BOOL WINAPI GetClassInfoA(HINSTANCE, LPCSTR name, WNDCLASSA* wc) {
    std::lock_guard<std::recursive_mutex> g(g_lock);
    auto it = g_classes.find(lower(name));
    if (it == g_classes.end() || !wc) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    *wc = it->second.wc;
    return TRUE;
}

// Puts the window in the table first and only then sends WM_NCCREATE and WM_CREATE, since
// SendMessageA finds the procedure by handle. The lock is dropped before the messages, so a
// handler may create or look up windows itself.
extern "C" HWND WINAPI CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR title, DWORD style,
                                       int x, int y, int width, int height, HWND parent, HMENU menu,
                                       HINSTANCE instance, LPVOID param) {
    uintptr_t h;
    {
        std::lock_guard<std::recursive_mutex> g(g_lock);
        auto it = g_classes.find(lower(className));
        if (it == g_classes.end()) {
            SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
            return nullptr;
        }
        Window* p = nullptr;
        if (parent && !(p = window(parent))) return nullptr;
        if ((style & WS_CHILD) && !p) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        // CW_USEDEFAULT in x also discards y, and in width also discards height. The changed
        // values are what the creation messages carry.
        if (x == CW_USEDEFAULT) x = y = 0;
        if (width == CW_USEDEFAULT) width = height = 0;
        h = g_next;
        g_next += 4;
        auto w = std::make_unique<Window>();
        w->handle = h;
        w->className = it->second.name;
        w->proc = it->second.wc.lpfnWndProc;
        w->style = style;
        w->exStyle = exStyle;
        w->text = title ? title : "";
        w->rect = {x, y, edge(x, width), edge(y, height)};
        bool child = (style & WS_CHILD) != 0;
        // With WS_CHILD the given window becomes the parent; without it, the owner. At most one of
        // the two is set, and GetParent reports whichever it is.
        w->parent = p && child ? p->handle : 0;
        w->owner = p && !child ? p->handle : 0;
        // For a child the menu argument carries its control id; a top-level window gets 0.
        w->id = child ? int(reinterpret_cast<intptr_t>(menu)) : 0;
        w->instance = instance;
        w->words.assign(size_t(it->second.wc.cbWndExtra), 0);
        if (p) p->children.push_back(h);
        g_windows[h] = std::move(w);
    }
    CREATESTRUCTA cs{param, instance, menu,        parent, height,    width,
                     y,     x,        LONG(style), title,  className, exStyle};
    HWND hwnd = hwnd_of(h);
    // A zero from WM_NCCREATE or -1 from WM_CREATE refuses the window. The error is set after
    // DestroyWindow because the teardown can change it.
    if (!SendMessageA(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs)) ||
        SendMessageA(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        DestroyWindow(hwnd);
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return hwnd;
}

// Sends WM_DESTROY, destroys children and owned windows, then sends WM_NCDESTROY, and only then
// removes the entry. The window must stay in the table until the end for its messages to arrive.
// It is looked up again after each unlocked stretch, since handlers may have changed things.
extern "C" BOOL WINAPI DestroyWindow(HWND hwnd) {
    std::vector<uintptr_t> children;
    {
        std::lock_guard<std::recursive_mutex> g(g_lock);
        Window* w = window(hwnd);
        if (!w) return FALSE;
        // A handler that destroys its own window again during teardown gets TRUE here instead of
        // recursing.
        if (w->destroying) return TRUE;
        w->destroying = true;
    }
    SendMessageA(hwnd, WM_DESTROY, 0, 0);
    {
        std::lock_guard<std::recursive_mutex> g(g_lock);
        // Copied after WM_DESTROY so that changes made by the handler count, and copied at all
        // because each child removes itself from this list as it goes.
        if (Window* w = window(hwnd)) children = w->children;
    }
    for (auto c : children)
        DestroyWindow(hwnd_of(c));
    SendMessageA(hwnd, WM_NCDESTROY, 0, 0);
    std::lock_guard<std::recursive_mutex> g(g_lock);
    Window* w = window(hwnd);
    if (!w) return TRUE;
    if (uintptr_t up = w->parent ? w->parent : w->owner)
        if (Window* p = window(hwnd_of(up))) std::erase(p->children, w->handle);
    if (g_active == w->handle) g_active = 0;
    g_windows.erase(w->handle);
    return TRUE;
}

extern "C" BOOL WINAPI IsWindow(HWND hwnd) {
    std::lock_guard<std::recursive_mutex> g(g_lock);
    return g_windows.count(reinterpret_cast<uintptr_t>(hwnd)) ? TRUE : FALSE;
}

extern "C" LRESULT WINAPI DefWindowProcA(HWND hwnd, UINT msg, WPARAM, LPARAM lp) {
    switch (msg) {
    case WM_NCCREATE:
        return TRUE;
    case WM_SETTEXT:
        return SetWindowTextA(hwnd, reinterpret_cast<LPCSTR>(lp));
    default:
        return 0;
    }
}

extern "C" LRESULT WINAPI CallWindowProcA(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    return proc ? proc(hwnd, msg, wp, lp) : 0;
}

// The procedure is read under the lock but called outside it, so a handler can block or destroy
// its own window without holding up other threads. An unknown handle gives 0.
extern "C" LRESULT WINAPI SendMessageA(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    WNDPROC proc;
    {
        std::lock_guard<std::recursive_mutex> g(g_lock);
        Window* w = window(hwnd);
        if (!w) return 0;
        proc = w->proc;
    }
    return proc(hwnd, msg, wp, lp);
}

// Delivers at once: the handler has finished by the time this returns, and its result is dropped.
extern "C" BOOL WINAPI PostMessageA(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (!IsWindow(hwnd)) return FALSE;
    SendMessageA(hwnd, msg, wp, lp);
    return TRUE;
}

extern "C" LONG_PTR WINAPI GetWindowLongPtrA(HWND hwnd, int index) {
    std::lock_guard<std::recursive_mutex> g(g_lock);
    Window* w = window(hwnd);
    if (!w) return 0;
    switch (index) {
    case GWL_WNDPROC:
        return reinterpret_cast<LONG_PTR>(w->proc);
    case GWL_HINSTANCE:
        return reinterpret_cast<LONG_PTR>(w->instance);
    // Gives the parent only, so an owned window yields 0 here although GetParent would return its
    // owner.
    case GWL_HWNDPARENT:
        return LONG_PTR(w->parent);
    case GWL_ID:
        return w->id;
    case GWL_STYLE:
        return LONG_PTR(w->style);
    case GWL_EXSTYLE:
        return LONG_PTR(w->exStyle);
    case GWL_USERDATA:
        return w->userData;
    }
    // The whole value must fit in the extra bytes. With an 8-byte LONG_PTR and 16 extra bytes,
    // index 8 is accepted and 12 is not.
    if (index < 0 || size_t(index) + sizeof(LONG_PTR) > w->words.size()) {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    LONG_PTR v;
    // memcpy because the index need not be aligned for a LONG_PTR.
    std::memcpy(&v, w->words.data() + index, sizeof v);
    return v;
}

extern "C" LONG_PTR WINAPI SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value) {
    std::lock_guard<std::recursive_mutex> g(g_lock);
    Window* w = window(hwnd);
    if (!w) return 0;
    // Read before anything is written, so each case can return the previous value; the lock is
    // recursive, which permits the nested call.
    LONG_PTR old = GetWindowLongPtrA(hwnd, index);
    switch (index) {
    case GWL_WNDPROC:
        // Zero is ignored, so the procedure stays callable.
        if (value) w->proc = reinterpret_cast<WNDPROC>(value);
        return old;
    case GWL_HINSTANCE:
        w->instance = reinterpret_cast<HINSTANCE>(value);
        return old;
    case GWL_HWNDPARENT:
        return old; // owner changes are not modelled
    case GWL_ID:
        w->id = int(value);
        return old;
    case GWL_STYLE:
        w->style = DWORD(value);
        return old;
    case GWL_EXSTYLE:
        w->exStyle = DWORD(value);
        return old;
    case GWL_USERDATA:
        w->userData = value;
        return old;
    }
    if (index < 0 || size_t(index) + sizeof(LONG_PTR) > w->words.size()) {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    std::memcpy(w->words.data() + index, &value, sizeof value);
    return old;
}

extern "C" LONG WINAPI GetWindowLongA(HWND hwnd, int index) {
    std::lock_guard<std::recursive_mutex> g(g_lock);
    Window* w = window(hwnd);
    if (!w) return 0;
    // Named fields share the pointer-sized version, cut down to a LONG, so a procedure address may
    // lose its upper half. Extra bytes are handled below because only 4 must fit: index 4 of 8 is
    // valid here but not there.
    if (index < 0) return LONG(GetWindowLongPtrA(hwnd, index));
    if (size_t(index) + 4 > w->words.size()) {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    LONG v;
    std::memcpy(&v, w->words.data() + index, 4);
    return v;
}

extern "C" LONG WINAPI SetWindowLongA(HWND hwnd, int index, LONG value) {
    std::lock_guard<std::recursive_mutex> g(g_lock);
    Window* w = window(hwnd);
    if (!w) return 0;
    if (index < 0) return LONG(SetWindowLongPtrA(hwnd, index, value));
    if (size_t(index) + 4 > w->words.size()) {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    LONG old;
    std::memcpy(&old, w->words.data() + index, 4);
    std::memcpy(w->words.data() + index, &value, 4);
    return old;
}

extern "C" HWND WINAPI GetParent(HWND hwnd) {
    std::lock_guard<std::recursive_mutex> g(g_lock);
    Window* w = window(hwnd);
    return w ? hwnd_of(w->parent ? w->parent : w->owner) : nullptr;
}

extern "C" int WINAPI GetDlgCtrlID(HWND hwnd) {
    std::lock_guard<std::recursive_mutex> g(g_lock);
    Window* w = window(hwnd);
    return w ? w->id : 0;
}

extern "C" HWND WINAPI GetDlgItem(HWND parent, int id) {
    std::lock_guard<std::recursive_mutex> g(g_lock);
    Window* p = window(parent);
    if (!p) return nullptr;
    for (auto c : p->children)
        if (Window* w = window(hwnd_of(c)); w && w->parent == p->handle && w->id == id)
            return hwnd_of(c);
    return nullptr;
}

// Truncates to leave room for the terminator and returns the length without it: "Window" into a
// buffer of 5 gives "Wind" and 4.
static int copy_text(const std::string& s, LPSTR buf, int size) {
    if (!buf || size <= 0) return 0;
    size_t n = std::min(s.size(), size_t(size - 1));
    std::memcpy(buf, s.data(), n);
    buf[n] = 0;
    return int(n);
}

extern "C" int WINAPI GetClassNameA(HWND hwnd, LPSTR buf, int size) {
    std::lock_guard<std::recursive_mutex> g(g_lock);
    Window* w = window(hwnd);
    return w ? copy_text(w->className, buf, size) : 0;
}

extern "C" int WINAPI GetWindowTextA(HWND hwnd, LPSTR buf, int size) {
    std::lock_guard<std::recursive_mutex> g(g_lock);
    Window* w = window(hwnd);
    return w ? copy_text(w->text, buf, size) : 0;
}

extern "C" BOOL WINAPI SetWindowTextA(HWND hwnd, LPCSTR text) {
    std::lock_guard<std::recursive_mutex> g(g_lock);
    Window* w = window(hwnd);
    if (!w) return FALSE;
    w->text = text ? text : "";
    return TRUE;
}

// The style changes before WM_SHOWWINDOW goes out, so the handler sees the new state. The message
// is sent only on a real change, and the result tells whether the window was visible before.
extern "C" BOOL WINAPI ShowWindow(HWND hwnd, int command) {
    bool was;
    {
        std::lock_guard<std::recursive_mutex> g(g_lock);
        Window* w = window(hwnd);
        if (!w) return FALSE;
        was = (w->style & WS_VISIBLE) != 0;
        if (command == SW_HIDE)
            w->style &= ~DWORD(WS_VISIBLE);
        else
            w->style |= DWORD(WS_VISIBLE);
    }
    bool now = command != SW_HIDE;
    if (was != now) SendMessageA(hwnd, WM_SHOWWINDOW, now ? TRUE : FALSE, 0);
    return was ? TRUE : FALSE;
}

extern "C" BOOL WINAPI IsWindowVisible(HWND hwnd) {
    std::lock_guard<std::recursive_mutex> g(g_lock);
    // A hidden ancestor hides the window too; owners are not consulted.
    for (Window* w = window(hwnd); w; w = w->parent ? window(hwnd_of(w->parent)) : nullptr)
        if (!(w->style & WS_VISIBLE)) return FALSE;
    // Separates a walk that reached the top from one that never started because the handle was
    // unknown.
    return IsWindow(hwnd);
}

extern "C" BOOL WINAPI GetWindowRect(HWND hwnd, LPRECT rect) {
    std::lock_guard<std::recursive_mutex> g(g_lock);
    Window* w = window(hwnd);
    if (!w || !rect) return FALSE;
    POINT o = origin(w);
    *rect = {o.x, o.y, sat(int64_t(o.x) + w->rect.right - w->rect.left),
             sat(int64_t(o.y) + w->rect.bottom - w->rect.top)};
    return TRUE;
}

// No frame is modelled, so the client area has the full window size with its corner at 0,0.
extern "C" BOOL WINAPI GetClientRect(HWND hwnd, LPRECT rect) {
    std::lock_guard<std::recursive_mutex> g(g_lock);
    Window* w = window(hwnd);
    if (!w || !rect) return FALSE;
    *rect = {0, 0, sat(int64_t(w->rect.right) - w->rect.left),
             sat(int64_t(w->rect.bottom) - w->rect.top)};
    return TRUE;
}

extern "C" BOOL WINAPI MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL) {
    {
        std::lock_guard<std::recursive_mutex> g(g_lock);
        Window* w = window(hwnd);
        if (!w) return FALSE;
        w->rect = {x, y, edge(x, width), edge(y, height)};
    }
    // Width goes in the low 16 bits and height in the high: 640 by 480 is sent as 0x01E00280. It
    // is sent even when only the position changed.
    SendMessageA(hwnd, WM_SIZE, 0, LPARAM((height & 0xFFFF) << 16 | (width & 0xFFFF)));
    return TRUE;
}

extern "C" BOOL WINAPI ClientToScreen(HWND hwnd, LPPOINT point) {
    std::lock_guard<std::recursive_mutex> g(g_lock);
    Window* w = window(hwnd);
    if (!w || !point) return FALSE;
    POINT o = origin(w);
    point->x = sat(int64_t(point->x) + o.x);
    point->y = sat(int64_t(point->y) + o.y);
    return TRUE;
}

extern "C" BOOL WINAPI ScreenToClient(HWND hwnd, LPPOINT point) {
    std::lock_guard<std::recursive_mutex> g(g_lock);
    Window* w = window(hwnd);
    if (!w || !point) return FALSE;
    POINT o = origin(w);
    point->x = sat(int64_t(point->x) - o.x);
    point->y = sat(int64_t(point->y) - o.y);
    return TRUE;
}

extern "C" HWND WINAPI GetActiveWindow(void) {
    std::lock_guard<std::recursive_mutex> g(g_lock);
    return hwnd_of(g_active);
}

// Null clears the active window. Returns the previous one, which is null if there was none, just
// as for an unknown handle.
extern "C" HWND WINAPI SetActiveWindow(HWND hwnd) {
    std::lock_guard<std::recursive_mutex> g(g_lock);
    if (hwnd && !window(hwnd)) return nullptr;
    uintptr_t old = g_active;
    g_active = reinterpret_cast<uintptr_t>(hwnd);
    return hwnd_of(old);
}

extern "C" BOOL WINAPI InvalidateRect(HWND hwnd, const RECT*, BOOL) {
    return IsWindow(hwnd);
}

extern "C" void WINAPI DragAcceptFiles(HWND hwnd, BOOL accept) {
    std::lock_guard<std::recursive_mutex> g(g_lock);
    if (Window* w = window(hwnd)) {
        if (accept)
            w->exStyle |= WS_EX_ACCEPTFILES;
        else
            w->exStyle &= ~DWORD(WS_EX_ACCEPTFILES);
    }
}

extern "C" DWORD WINAPI GetSysColor(int index) {
    // The classic grey scheme; only the colours components ask for are distinct.
    switch (index) {
    case COLOR_WINDOW:
        return 0x00FFFFFF;
    case COLOR_WINDOWTEXT:
    case COLOR_MENUTEXT:
        return 0x00000000;
    default:
        return 0x00C0C0C0;
    }
}

extern "C" int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    platform::MessageBoxRequest box{owner, text ? text : "", caption ? caption : "Error", type};
    // The lock is already released when message_box runs, so an open box does not block window
    // calls on other threads.
    return platform::ui_responder()->message_box(box);
}
