// Shared plumbing of the button-bar sources: the state behind a bar window, the
// call log and the layout.
#pragma once

#include <string>

#include "basekit70/bars.h"

namespace basekit {

// The state of a bar window, or null when the handle is not a bar with one.
QLBARSTATE* bar_state(HWND bar);
// Appends "name(args)" to the call log.
void log_call(const char* name, std::initializer_list<long long> args);
// Lays the buttons out for the state's position code.
void lay_out(QLBARSTATE* s);
// Layout figures for a position code (0: the state's own).
struct Layout {
    WORD columns, rows, width, height;
    WORD buttonWidth, buttonHeight;
};
Layout layout_of(const QLBARSTATE* s, WORD position);
// Replaces the state's buttons (takes a copy); false when memory runs out.
bool set_buttons(QLBARSTATE* s, const QLBUTTON* buttons, size_t count);
void free_buttons(QLBARSTATE* s);

} // namespace basekit
