// The toolbar component: a COM object around a base-library button bar.
//
// Class {702F98C0-AAF5-11CE-8311-00608C86D1E7} ("TYToolbar") makes toolbar
// objects (aggregatable) answering IUnknown, IQLToolbar and IQLToolbarGroup.
// Class {9508ED70-9129-11CE-BC37-00805F9869E7} hands out, straight from
// DllGetClassObject, a preload object that keeps the global atom
// "TYPreload-{9508ED70-9129-11CE-BC37-00805F9869E7}" while it lives.
//
// Methods return S_OK unless stated: the ones forwarding to the bar library
// give E_FAIL only where noted, whatever the library returns otherwise. Out
// pointers that are not optional give E_POINTER when null.
#pragma once

#include "platform/com.h"
#include "platform/user.h"

inline constexpr CLSID CLSID_TYToolbar = {
    0x702F98C0, 0xAAF5, 0x11CE, {0x83, 0x11, 0x00, 0x60, 0x8C, 0x86, 0xD1, 0xE7}};
inline constexpr CLSID CLSID_TYPreload = {
    0x9508ED70, 0x9129, 0x11CE, {0xBC, 0x37, 0x00, 0x80, 0x5F, 0x98, 0x69, 0xE7}};
inline constexpr IID IID_IQLToolbar = {
    0x702F98C2, 0xAAF5, 0x11CE, {0x83, 0x11, 0x00, 0x60, 0x8C, 0x86, 0xD1, 0xE7}};
inline constexpr IID IID_IQLToolbarGroup = {
    0x702F98C1, 0xAAF5, 0x11CE, {0x83, 0x11, 0x00, 0x60, 0x8C, 0x86, 0xD1, 0xE7}};

// The creation record: 95 bytes, packed, little-endian; handles are 32-bit
// values (window and font handles of this platform fit).
#define TBREC_SIZE 95
#define TBREC_OFF_SIZE 0      // u32, must be 95
#define TBREC_OFF_ID 4        // u16 bar id
#define TBREC_OFF_VALUE 10    // u32 kept with the bar
#define TBREC_OFF_NOTIFY 18   // u32 window receiving notifications
#define TBREC_OFF_PARENT 22   // u32 parent window
#define TBREC_OFF_SOURCE 26   // u32 bar source (an item-store handle, or a bar window to copy)
#define TBREC_OFF_FONT 30     // u32 font; 0: the component makes one and writes it here
#define TBREC_OFF_OPTIONS 34  // u32 options (bit 5: style flag 0x10)
#define TBREC_OFF_STYLE 38    // u32 window style
#define TBREC_OFF_TITLE 42    // u32 global atom naming the title, 0 none
#define TBREC_OFF_RECT 46     // 4 x i32 left, top, right, bottom
#define TBREC_OFF_COPY 62     // u8 nonzero: copy a ready definition from the source
#define TBREC_OFF_PALETTE 63  // 4 x u32
#define TBREC_OFF_FLOATING 79 // 4 x u32

#define TBSTYLE_SHOW_NOW 0x10000000u // bit 28
#define TBSTYLE_NO_SCROLLBARS 0x4u   // bit 2
#define TBSTYLE_NO_DROP 0x2000u      // bit 13

#define TBN_SHOWN 0x630
#define TB_BUTTON_SIZE 120
#define TB_SETTINGS_SIZE 186

// The WM_NOTIFY record of code 0x630 (sent when a bar is shown at creation).
struct TBNOTIFY {
    NMHDR hdr; // sender: the docked window; id: the bar id
    UINT position;
    UINT style; // the bar's style word
};

struct IQLToolbar : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Create(BYTE* record, HWND* window) = 0;
    virtual HRESULT STDMETHODCALLTYPE Load(WORD id, DWORD source, WORD option) = 0;
    virtual HRESULT STDMETHODCALLTYPE Save(WORD id, DWORD target, WORD* result) = 0;
    virtual HRESULT STDMETHODCALLTYPE ResetContent() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStyle(WORD* style) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetStyle(WORD style, WORD flag) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReapplyStyle() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetMenuColor(DWORD value) = 0; // 0x612
    virtual HRESULT STDMETHODCALLTYPE AddButton(WORD id, WORD a, WORD b, BOOL userFlag,
                                                BOOL userButton) = 0; // 0x50A / 0x610
    virtual HRESULT STDMETHODCALLTYPE SetGap(WORD a, WORD b) = 0;     // 0x501
    virtual HRESULT STDMETHODCALLTYPE Show(int command, BOOL* result) = 0;
    virtual HRESULT STDMETHODCALLTYPE ValidateButtons() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDefaultRect(WORD position, RECT* rect) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetDefaultRect(WORD position, const RECT* rect) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetState(WORD* state) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetLoadedId(DWORD* result) = 0;            // 0x60B
    virtual HRESULT STDMETHODCALLTYPE GetFirstCommand(WORD* command) = 0;        // 0x613 (0)
    virtual HRESULT STDMETHODCALLTYPE GetCommand(WORD index, WORD* command) = 0; // 0x613
    virtual HRESULT STDMETHODCALLTYPE RemoveButton(WORD command) = 0;            // 0x615
    virtual HRESULT STDMETHODCALLTYPE GetWidth(WORD position, WORD* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetHeight(WORD position, WORD* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRows(WORD position, WORD* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetColumns(WORD position, WORD* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSettings(const BYTE* record) = 0; // 0x60E
    virtual HRESULT STDMETHODCALLTYPE GetButton(WORD index, BYTE* entry) = 0;
    virtual HRESULT STDMETHODCALLTYPE HitTest(WORD x, WORD y, WORD* result) = 0; // 0x60C
    virtual HRESULT STDMETHODCALLTYPE GetButtonPosition(WORD index, POINT* point) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetButton(WORD index, const BYTE* entry, BOOL redraw) = 0;
};

struct IQLToolbarGroup : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Edit(IQLToolbar** bars, WORD count, DWORD a, DWORD b) = 0;
};
