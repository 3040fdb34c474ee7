// Button bars of the base library: windows of the class "QLBBar70" (registered
// when the library loads) whose state record is made by the bar's owner and
// reached through window word 0, and the functions that load, save, lay out,
// show and query them.
//
// Contract:
// - A bar is any "QLBBar70" window whose word 0 holds a QLBARSTATE; every
//   function given something else does nothing and returns 0.
// - The library owns the state's button array (pButtons, nButtons): it is
//   replaced by loads and copies, emptied by QlidButtonBarResetContent and freed
//   when the docked window is destroyed. The owner owns the state itself.
// - Bar definitions live in an item store (basekit70/itemstore.h): group
//   "QLBBar70", section named by the bar id in decimal, items "Style" (decimal)
//   and "Button1".."ButtonN", each "command,flags,a,b,width,height,label". A
//   damaged definition is refused as a whole (the load returns 0, the bar keeps
//   its buttons).
// - Position codes: 0x625 docked at the top, 0x626 bottom, 0x627 left, 0x628
//   right, 0x629 floating. Docked top/bottom bars lay their buttons out in one
//   row, left/right ones in one column, floating ones in rows of
//   floating[0] columns (4 when 0).
// - Private messages (wParam, lParam -> result):
//     0x501 (0, a<<16 | b)    set the button gap (a) and margin (b); 1
//     0x50A (id, a<<16 | b)   append a user button (flag 0x200); the new count
//     0x60B (0, 0)            the loaded bar id (0 none, 0xFFFF copied)
//     0x60C (x, y)            1 + index of the button at the bar point, 0 none
//     0x60E (0, record*)      keep the 186-byte settings record; 1
//     0x610 (id, a<<16 | b)   append a button; the new count
//     0x612 (0, colour)       set the menu colour; the previous colour
//     0x613 (index, 0)        the command of the button at index, 0 none
//     0x615 (command, 0)      remove the first button with that command; 1, 0 none
// - Every function and message a bar receives is appended to a call log
//   ("Name(arg,arg,...)", numbers in decimal, windows by handle value) so that
//   tests of the bar's users can check what reached the bar.
#pragma once

#include <string>
#include <vector>

#include "basekit70/itemstore.h"
#include "platform/gdi.h"
#include "platform/types.h"
#include "platform/user.h"

#define QLBBAR_CLASS "QLBBar70"

#define QLB_POS_TOP 0x625
#define QLB_POS_BOTTOM 0x626
#define QLB_POS_LEFT 0x627
#define QLB_POS_RIGHT 0x628
#define QLB_POS_FLOAT 0x629

#define QLBM_SETGAP 0x501
#define QLBM_ADDUSERBUTTON 0x50A
#define QLBM_GETLOADEDID 0x60B
#define QLBM_HITTEST 0x60C
#define QLBM_SETSETTINGS 0x60E
#define QLBM_ADDBUTTON 0x610
#define QLBM_SETMENUCOLOR 0x612
#define QLBM_GETCOMMAND 0x613
#define QLBM_REMOVEBUTTON 0x615

// Bar states (QlidBBarGetState).
#define QLBS_VISIBLE 0x1
#define QLBS_LOADED 0x2
#define QLBS_FLOATING 0x4

// Button flags used by the drawing code.
#define QLBF_DISABLED 0x2
#define QLBF_PRESSED 0x8
#define QLBF_USER 0x200
#define QLBF_CHECKED 0x100

#pragma pack(push, 1)
// One button, 120 bytes.
typedef struct tagQLBUTTON {
    WORD wCommand;
    WORD wFlags;
    WORD wA;
    WORD wB;
    SHORT x; // position in the bar's window
    SHORT y;
    WORD cx;
    WORD cy;
    CHAR szLabel[104];
} QLBUTTON;
#pragma pack(pop)
static_assert(sizeof(QLBUTTON) == 120, "button entries are 120 bytes");

// The bar's state, shared between the bar's owner and the library.
typedef struct tagQLBARSTATE {
    HWND hwndDocked;
    HWND hwndFloating;
    WORD wStyle;       // bar style word
    WORD wPosition;    // position code
    RECT rc;           // the rectangle the bar was made with
    RECT rcDefault[5]; // default rectangles by position code 0x625..0x629
    QLBUTTON* pButtons;
    WORD nButtons;
    WORD wBarId;    // the id the owner asked for
    WORD wLoadedId; // 0 none, 0xFFFF a copied definition
    WORD wGap;
    WORD wMargin;
    WORD wSpacing[3];
    DWORD dwValue; // kept for the owner
    DWORD dwOptions;
    DWORD dwWindowStyle;
    DWORD dwMenuColor;
    BOOL bOwnFont;
    HFONT hFont;
    DWORD dwPalette[4];
    DWORD dwFloating[4];
    HWND hwndNotify;
    BOOL bFirstShowPending;
    DWORD nUpdates;
    BYTE settings[186];
    BYTE* pBlock; // 1024 bytes of the owner's
} QLBARSTATE;

extern "C" {
OC_EXPORT BOOL WINAPI QlidButtonBarLoad(HWND bar, WORD id, BIFHANDLE source, WORD option);
OC_EXPORT BOOL WINAPI EXP_lQlidButtonBarLoad(HWND bar, WORD id, BIFHANDLE source, WORD option);
// Writes the bar's definition under the id; 1 on success, 0 on failure.
OC_EXPORT WORD WINAPI QlidButtonBarSave(HWND bar, WORD id, BIFHANDLE target);
OC_EXPORT void WINAPI QlidButtonBarResetContent(HWND bar);
// Lays the buttons out again for the current position code.
OC_EXPORT void WINAPI QlidValidateBBarButtons(HWND bar);
OC_EXPORT WORD WINAPI QlidGetBBarStyle(HWND bar);
// Sets the style word; flag 1 lays the buttons out again. 0 for no bar.
OC_EXPORT BOOL WINAPI QlidSetBBarStyle(HWND bar, WORD style, WORD flag);
// Shows (or hides, SW_HIDE) the window the position code makes visible and hides
// the other; returns whether that window was visible before.
OC_EXPORT BOOL WINAPI QlidBBarShowWindow(HWND bar, int show);
OC_EXPORT void WINAPI EXP_lQlidBBarUpdate2(HWND bar, int what, BOOL repaint);
OC_EXPORT void WINAPI QlidGetDefaultRect(HWND bar, WORD position, RECT* rect);
OC_EXPORT void WINAPI EXP_lQlidGetDefaultRect(HWND bar, WORD position, RECT* rect);
OC_EXPORT void WINAPI QlidSetDefaultRect(HWND bar, WORD position, const RECT* rect);
OC_EXPORT WORD WINAPI QlidBBarGetState(HWND bar, WORD what);
// Layout figures for a position code (0: the bar's own).
OC_EXPORT WORD WINAPI QlidGetBBarColumns(HWND bar, WORD position);
OC_EXPORT WORD WINAPI QlidGetBBarRows(HWND bar, WORD position);
OC_EXPORT WORD WINAPI QlidGetBBarWidth(HWND bar, WORD position);
OC_EXPORT WORD WINAPI QlidGetBBarHeight(HWND bar, WORD position);
OC_EXPORT void WINAPI EXP_lQlidBBarDrawButton(HWND bar, int a, int b, int c, int d, int index,
                                              int x, int y, WORD flags);
// The bar editor: every handle must be a bar; 1 when it could run, else 0.
OC_EXPORT BOOL WINAPI QlidButtonBarEdit2(HWND* bars, WORD count, DWORD a, DWORD b);
// Copies the definition (buttons, style, loaded id) of the bar window `source`
// (a window handle as 32-bit value) into `target`; 1 on success, 0 when the
// source is not a bar.
OC_EXPORT BOOL WINAPI QlidCopyBBarDefinition(DWORD source, QLBARSTATE* target);
}

namespace basekit {
// The call log (see above), oldest first, and a way to empty it.
OC_EXPORT std::vector<std::string> bar_calls();
OC_EXPORT void clear_bar_calls();
} // namespace basekit
