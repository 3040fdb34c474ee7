// Loading and saving bar definitions in the item store (layout in basekit70/bars.h).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "barstate.h"

using namespace basekit;

namespace {

// Turns a bar's buttons and style into text items and back. Each bar is a section named by its
// decimal id inside the group below, with a Style item and items Button1, Button2 and so on.
// Loading parses everything into local variables before it touches the bar, and saving replaces
// the whole section. The text built in QlidButtonBarSave and the parser parse_button must keep the
// same field order.
const char kGroup[] = "QLBBar70";
constexpr DWORD kMaxText = 512;

long long handle_value(const void* h) {
    return static_cast<long long>(reinterpret_cast<uintptr_t>(h));
}

// A missing item and a failed read both give false, and out then keeps its old text.
bool read_item(BIFHANDLE h, WORD g, WORD s, const char* name, std::string& out) {
    WORD item = BIFExpLocateItem(h, g, s, name);
    if (item == BIF_NONE) return false;
    char buf[kMaxText + 1];
    DWORD size = sizeof buf;
    if (BIFExpRead(h, g, s, item, BIF_TYPE_TEXT, &size, buf) != BIF_OK) return false;
    out.assign(buf, size);
    return true;
}

// A decimal number in 0..limit filling the whole text.
bool number(const std::string& t, unsigned long limit, unsigned long& v) {
    // Ten digits reach at most 9,999,999,999, which a 64-bit unsigned long holds, so the sum
    // cannot wrap before it is compared with the limit.
    if (t.empty() || t.size() > 10) return false;
    v = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + unsigned(c - '0');
    }
    return v <= limit;
}

// "command,flags,a,b,width,height,label"
bool parse_button(const std::string& t, QLBUTTON& b) {
    // Each of the six numbers must end in a comma, and whatever follows the sixth is the label.
    // "5,0,1,2,24,22,Save, all" therefore gives the label "Save, all", comma included.
    unsigned long v[6];
    size_t at = 0;
    for (auto& x : v) {
        size_t comma = t.find(',', at);
        if (comma == std::string::npos || !number(t.substr(at, comma - at), 0xFFFF, x))
            return false;
        at = comma + 1;
    }
    std::string label = t.substr(at);
    // A label as long as the array is refused too, because the terminator needs the last byte.
    if (label.size() >= sizeof b.szLabel) return false;
    b = QLBUTTON{};
    b.wCommand = WORD(v[0]);
    b.wFlags = WORD(v[1]);
    b.wA = WORD(v[2]);
    b.wB = WORD(v[3]);
    b.cx = WORD(v[4]);
    b.cy = WORD(v[5]);
    std::memcpy(b.szLabel, label.c_str(), label.size() + 1);
    return true;
}

// Bad text is found before set_buttons is called, so a damaged definition leaves the bar as it
// was. option is only logged.
BOOL load(const char* name, HWND bar, WORD id, BIFHANDLE source, WORD option) {
    log_call(name, {handle_value(bar), id, source, option});
    QLBARSTATE* s = bar_state(bar);
    if (!s) return FALSE;
    WORD g = BIFExpLocateGroup(source, kGroup);
    WORD sec =
        g == BIF_NONE ? BIF_NONE : BIFExpLocateSection(source, g, std::to_string(id).c_str());
    if (sec == BIF_NONE) return FALSE;
    std::string text;
    unsigned long style;
    if (!read_item(source, g, sec, "Style", text) || !number(text, 0xFFFF, style)) return FALSE;
    std::vector<QLBUTTON> buttons;
    // Numbers start at 1 and the first one that cannot be read ends the list, so buttons after a
    // gap are not loaded.
    for (unsigned n = 1;; ++n) {
        if (!read_item(source, g, sec, ("Button" + std::to_string(n)).c_str(), text)) break;
        QLBUTTON b;
        if (buttons.size() >= 0xFFFF || !parse_button(text, b))
            return FALSE; // damaged: refuse it all
        buttons.push_back(b);
    }
    if (!set_buttons(s, buttons.data(), buttons.size())) return FALSE;
    s->wStyle = WORD(style);
    s->wLoadedId = id;
    lay_out(s);
    return TRUE;
}

bool write_item(BIFHANDLE h, WORD g, WORD s, const char* name, const std::string& text) {
    // The size includes the terminator.
    WORD item = BIFExpCreateItem(h, g, s, name);
    return item != BIF_NONE && BIFExpWrite(h, g, s, item, BIF_TYPE_TEXT, DWORD(text.size() + 1), 0,
                                           text.c_str()) == BIF_OK;
}

} // namespace

extern "C" BOOL WINAPI QlidButtonBarLoad(HWND bar, WORD id, BIFHANDLE source, WORD option) {
    return load("QlidButtonBarLoad", bar, id, source, option);
}

extern "C" BOOL WINAPI EXP_lQlidButtonBarLoad(HWND bar, WORD id, BIFHANDLE source, WORD option) {
    return load("EXP_lQlidButtonBarLoad", bar, id, source, option);
}

extern "C" WORD WINAPI QlidButtonBarSave(HWND bar, WORD id, BIFHANDLE target) {
    log_call("QlidButtonBarSave", {handle_value(bar), id, target});
    QLBARSTATE* s = bar_state(bar);
    if (!s) return 0;
    WORD g = BIFExpCreateGroup(target, kGroup);
    if (g == BIF_NONE) return 0;
    std::string section = std::to_string(id);
    WORD old = BIFExpLocateSection(target, g, section.c_str());
    // Without this, saving three buttons over five would leave Button4 and Button5 behind, and
    // load would read them as part of the bar.
    if (old != BIF_NONE) BIFExpDeleteSection(target, g, old);
    WORD sec = BIFExpCreateSection(target, g, section.c_str());
    if (sec == BIF_NONE || !write_item(target, g, sec, "Style", std::to_string(s->wStyle)))
        return 0;
    for (WORD i = 0; i < s->nButtons; ++i) {
        const QLBUTTON& b = s->pButtons[i];
        // One byte longer than szLabel, so the text ends properly even when the label fills its
        // array without a terminator.
        char label[sizeof b.szLabel + 1];
        std::memcpy(label, b.szLabel, sizeof b.szLabel);
        label[sizeof b.szLabel] = 0;
        // Six numbers of up to five digits and six commas take at most 36 characters, which leaves
        // 475 for the label.
        char text[kMaxText];
        std::snprintf(text, sizeof text, "%u,%u,%u,%u,%u,%u,%s", b.wCommand, b.wFlags, b.wA, b.wB,
                      b.cx, b.cy, label);
        if (!write_item(target, g, sec, ("Button" + std::to_string(i + 1)).c_str(), text)) return 0;
    }
    return 1;
}
