// The assertion report: a broken invariant or a null argument shows a
// Yes/No/Cancel box (stop icon, No the default) owned by the active window.
// Yes ends the process with exit code 1, Cancel breaks into the debugger, No
// returns and the caller goes on. Nothing else changes the program's state.
#pragma once

void Assert(const char* expression, const char* file, int line);

#define SR_ASSERT(cond) ((cond) ? (void)0 : Assert(#cond, __FILE__, __LINE__))
