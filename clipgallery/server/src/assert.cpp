// The assertion report.
#include <cstdio>
#include <string>

#include "platform/debug.h"
#include "platform/user.h"
#include "server/assert.h"

void Assert(const char* expression, const char* file, int line) {
    // The file name is shown in lower case; callers pass literals, so a copy is
    // lowered rather than the caller's text.
    std::string name = file ? file : "";
    for (auto& c : name)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    const char* expr = expression && *expression ? expression : "This case should not occur";
    char text[1024];
    std::snprintf(text, sizeof text, "Expression: %-s\rFile: %-s   Line: %-d\r\rExit Showreel?",
                  expr, name.c_str(), line);
    const char* caption = name.empty() ? "Showreel DebugBreak Option" : "Showreel Assertion Failed";
    int answer =
        MessageBoxA(GetActiveWindow(), text, caption, MB_YESNOCANCEL | MB_ICONSTOP | MB_DEFBUTTON2);
    if (answer == IDYES) ExitProcess(1);
    if (answer == IDCANCEL) DebugBreak();
}
