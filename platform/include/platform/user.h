// A minimal window system: window classes and procedures, windows with their
// styles, rectangles, texts and window words, synchronous messages, and the
// message box (answered by the user-interface responder, platform/responder.h).
//
// Contract:
// - Nothing is drawn and there is no message queue: SendMessageA calls the
//   window procedure at once; PostMessageA does the same (no component here
//   relies on the delay).
// - Window handles are small numbers (they fit in 32 bits, as records written
//   for 32-bit code expect) and are never reused within a process.
// - A child's rectangle is relative to its parent's client area; any other
//   window's to the screen (a parent given to a pop-up makes it the owner, which
//   GetParent returns and whose destruction destroys it). The client area is the
//   whole window.
// - Class names compare ignoring case. "SCROLLBAR" is registered by the system.
// - DestroyWindow sends WM_DESTROY, destroys the children, then sends WM_NCDESTROY.
#pragma once

#include "platform/kernel.h"
#include "platform/module.h"
#include "platform/types.h"

typedef struct HWND__* HWND;
typedef struct HMENU__* HMENU;
typedef struct HICON__* HICON;
typedef HICON HCURSOR;
typedef struct HBRUSH__* HBRUSH;
typedef WORD ATOM;

typedef struct tagRECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
} RECT, *LPRECT;
typedef struct tagPOINT {
    LONG x;
    LONG y;
} POINT, *LPPOINT;

typedef LRESULT(CALLBACK* WNDPROC)(HWND, UINT, WPARAM, LPARAM);

typedef struct tagWNDCLASSA {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
} WNDCLASSA;

typedef struct tagCREATESTRUCTA {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCSTR lpszName;
    LPCSTR lpszClass;
    DWORD dwExStyle;
} CREATESTRUCTA;

typedef struct tagNMHDR {
    HWND hwndFrom;
    UINT_PTR idFrom;
    UINT code;
} NMHDR;

#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_MOVE 0x0003
#define WM_SIZE 0x0005
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
#define WM_SHOWWINDOW 0x0018
#define WM_SETFONT 0x0030
#define WM_GETFONT 0x0031
#define WM_NOTIFY 0x004E
#define WM_NCCREATE 0x0081
#define WM_NCDESTROY 0x0082
#define WM_DROPFILES 0x0233
#define WM_USER 0x0400

#define WS_OVERLAPPED 0x00000000L
#define WS_POPUP 0x80000000L
#define WS_CHILD 0x40000000L
#define WS_VISIBLE 0x10000000L
#define WS_DISABLED 0x08000000L
#define WS_CLIPSIBLINGS 0x04000000L
#define WS_CAPTION 0x00C00000L
#define WS_BORDER 0x00800000L
#define WS_VSCROLL 0x00200000L
#define WS_HSCROLL 0x00100000L
#define WS_SYSMENU 0x00080000L
#define WS_THICKFRAME 0x00040000L
#define WS_EX_ACCEPTFILES 0x00000010L
#define SBS_HORZ 0x0000L
#define SBS_VERT 0x0001L

#define GWL_WNDPROC (-4)
#define GWL_HINSTANCE (-6)
#define GWL_HWNDPARENT (-8)
#define GWL_ID (-12)
#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)
#define GWL_USERDATA (-21)
#define GWLP_WNDPROC GWL_WNDPROC
#define GWLP_USERDATA GWL_USERDATA
#define GWLP_ID GWL_ID

#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOWMAXIMIZED 3
#define SW_SHOWNOACTIVATE 4
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_SHOWMINNOACTIVE 7
#define SW_SHOWNA 8
#define SW_RESTORE 9

#define COLOR_MENU 4
#define COLOR_WINDOW 5
#define COLOR_WINDOWTEXT 8
#define COLOR_MENUTEXT 7

#define CW_USEDEFAULT ((int)0x80000000)

// Message boxes.
#define MB_OK 0x0000u
#define MB_OKCANCEL 0x0001u
#define MB_ABORTRETRYIGNORE 0x0002u
#define MB_YESNOCANCEL 0x0003u
#define MB_YESNO 0x0004u
#define MB_RETRYCANCEL 0x0005u
#define MB_ICONHAND 0x0010u
#define MB_ICONSTOP MB_ICONHAND
#define MB_ICONQUESTION 0x0020u
#define MB_ICONEXCLAMATION 0x0030u
#define MB_ICONINFORMATION 0x0040u
#define MB_DEFBUTTON1 0x0000u
#define MB_DEFBUTTON2 0x0100u
#define MB_DEFBUTTON3 0x0200u
#define MB_APPLMODAL 0x0000u
#define MB_SYSTEMMODAL 0x1000u
#define MB_TASKMODAL 0x2000u
#define MB_TYPEMASK 0x000Fu
#define MB_ICONMASK 0x00F0u
#define MB_DEFMASK 0x0F00u
#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7

#define ERROR_INVALID_WINDOW_HANDLE 1400L
#define ERROR_CLASS_ALREADY_EXISTS 1410L
#define ERROR_CLASS_DOES_NOT_EXIST 1411L
#define ERROR_INVALID_INDEX 1413L

extern "C" {
OC_EXPORT ATOM WINAPI RegisterClassA(const WNDCLASSA* wc);
OC_EXPORT BOOL WINAPI UnregisterClassA(LPCSTR name, HINSTANCE instance);
OC_EXPORT BOOL WINAPI GetClassInfoA(HINSTANCE instance, LPCSTR name, WNDCLASSA* wc);
OC_EXPORT HWND WINAPI CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR title, DWORD style,
                                      int x, int y, int width, int height, HWND parent, HMENU menu,
                                      HINSTANCE instance, LPVOID param);
OC_EXPORT BOOL WINAPI DestroyWindow(HWND hwnd);
OC_EXPORT BOOL WINAPI IsWindow(HWND hwnd);
OC_EXPORT LRESULT WINAPI DefWindowProcA(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
OC_EXPORT LRESULT WINAPI CallWindowProcA(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
OC_EXPORT LRESULT WINAPI SendMessageA(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
OC_EXPORT BOOL WINAPI PostMessageA(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
OC_EXPORT LONG WINAPI GetWindowLongA(HWND hwnd, int index);
OC_EXPORT LONG WINAPI SetWindowLongA(HWND hwnd, int index, LONG value);
OC_EXPORT LONG_PTR WINAPI GetWindowLongPtrA(HWND hwnd, int index);
OC_EXPORT LONG_PTR WINAPI SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value);
OC_EXPORT HWND WINAPI GetParent(HWND hwnd);
OC_EXPORT int WINAPI GetDlgCtrlID(HWND hwnd);
OC_EXPORT HWND WINAPI GetDlgItem(HWND parent, int id);
OC_EXPORT int WINAPI GetClassNameA(HWND hwnd, LPSTR buf, int size);
OC_EXPORT int WINAPI GetWindowTextA(HWND hwnd, LPSTR buf, int size);
OC_EXPORT BOOL WINAPI SetWindowTextA(HWND hwnd, LPCSTR text);
OC_EXPORT BOOL WINAPI ShowWindow(HWND hwnd, int command);
OC_EXPORT BOOL WINAPI IsWindowVisible(HWND hwnd);
OC_EXPORT BOOL WINAPI GetWindowRect(HWND hwnd, LPRECT rect);
OC_EXPORT BOOL WINAPI GetClientRect(HWND hwnd, LPRECT rect);
OC_EXPORT BOOL WINAPI MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);
OC_EXPORT BOOL WINAPI ClientToScreen(HWND hwnd, LPPOINT point);
OC_EXPORT BOOL WINAPI ScreenToClient(HWND hwnd, LPPOINT point);
OC_EXPORT HWND WINAPI GetActiveWindow(void);
OC_EXPORT HWND WINAPI SetActiveWindow(HWND hwnd);
OC_EXPORT BOOL WINAPI InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);
// Sets or clears WS_EX_ACCEPTFILES.
OC_EXPORT void WINAPI DragAcceptFiles(HWND hwnd, BOOL accept);
// System colours (0x00BBGGRR) of a fixed classic scheme.
OC_EXPORT DWORD WINAPI GetSysColor(int index);
// Shown through the user-interface responder; returns its answer (IDYES ...).
OC_EXPORT int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
}

namespace platform {
// The handle as the 32-bit value records of 32-bit code hold, and back.
inline uint32_t handle32(const void* h) {
    return uint32_t(reinterpret_cast<uintptr_t>(h));
}
template <class H> H handle_from32(uint32_t v) {
    return reinterpret_cast<H>(static_cast<uintptr_t>(v));
}
} // namespace platform
