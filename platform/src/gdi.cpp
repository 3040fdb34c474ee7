// Font objects behind small handles.
#include <cstring>
#include <map>
#include <mutex>

#include "platform/gdi.h"
#include "platform/kernel.h"

namespace {
// Keeps a table of font descriptions keyed by handle; no font is loaded or drawn here. CreateFontA
// packs its arguments into a LOGFONTA for CreateFontIndirectA, which stores a copy that GetObjectA
// reads back and DeleteObject drops. g_lock guards both the table and the next handle value.
std::mutex g_lock;
std::map<uintptr_t, LOGFONTA> g_fonts;
uintptr_t g_next = 0x3000;
} // namespace

extern "C" HFONT WINAPI CreateFontIndirectA(const LOGFONTA* lf) {
    if (!lf) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    LOGFONTA copy = *lf;
    // The caller's face name may fill the array without a terminator, so the stored copy gets one.
    copy.lfFaceName[LF_FACESIZE - 1] = 0;
    std::lock_guard<std::mutex> g(g_lock);
    // Handles are numbers, not addresses: 0x3000, then 0x3004, and so on. Deleting a font does not
    // give its number back.
    uintptr_t h = g_next;
    g_next += 4;
    g_fonts[h] = copy;
    return reinterpret_cast<HFONT>(h);
}

extern "C" HFONT WINAPI CreateFontA(int height, int width, int escapement, int orientation,
                                    int weight, DWORD italic, DWORD underline, DWORD strikeOut,
                                    DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                                    DWORD quality, DWORD pitchAndFamily, LPCSTR face) {
    LOGFONTA lf{};
    lf.lfHeight = height;
    lf.lfWidth = width;
    lf.lfEscapement = escapement;
    lf.lfOrientation = orientation;
    lf.lfWeight = weight;
    lf.lfItalic = BYTE(italic);
    lf.lfUnderline = BYTE(underline);
    lf.lfStrikeOut = BYTE(strikeOut);
    lf.lfCharSet = BYTE(charSet);
    lf.lfOutPrecision = BYTE(outPrecision);
    lf.lfClipPrecision = BYTE(clipPrecision);
    lf.lfQuality = BYTE(quality);
    lf.lfPitchAndFamily = BYTE(pitchAndFamily);
    // The zeroed struct supplies the terminator when a long name is cut, and a null face leaves
    // the name empty.
    if (face) std::strncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
    return CreateFontIndirectA(&lf);
}

extern "C" int WINAPI GetObjectA(HGDIOBJ object, int size, LPVOID buf) {
    std::lock_guard<std::mutex> g(g_lock);
    auto it = g_fonts.find(reinterpret_cast<uintptr_t>(object));
    if (it == g_fonts.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    // A null buffer asks for the size needed; a short buffer receives just the leading bytes.
    if (!buf) return int(sizeof(LOGFONTA));
    int n = size < int(sizeof(LOGFONTA)) ? size : int(sizeof(LOGFONTA));
    if (n <= 0) return 0;
    std::memcpy(buf, &it->second, size_t(n));
    return n;
}

extern "C" BOOL WINAPI DeleteObject(HGDIOBJ object) {
    std::lock_guard<std::mutex> g(g_lock);
    if (g_fonts.erase(reinterpret_cast<uintptr_t>(object)) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
