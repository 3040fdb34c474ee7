// Fonts: logical fonts made by face name and height, kept as objects behind
// small handles (they fit in 32 bits, as records of 32-bit code hold them).
// Nothing is rasterised; a font is its LOGFONTA.
#pragma once

#include "platform/types.h"

typedef struct HGDIOBJ__* HGDIOBJ;
typedef struct HFONT__* HFONT;

#define LF_FACESIZE 32
#define FW_DONTCARE 0
#define FW_NORMAL 400
#define FW_BOLD 700
#define ANSI_CHARSET 0
#define DEFAULT_CHARSET 1

typedef struct tagLOGFONTA {
    LONG lfHeight;
    LONG lfWidth;
    LONG lfEscapement;
    LONG lfOrientation;
    LONG lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    CHAR lfFaceName[LF_FACESIZE];
} LOGFONTA;

extern "C" {
OC_EXPORT HFONT WINAPI CreateFontIndirectA(const LOGFONTA* lf);
OC_EXPORT HFONT WINAPI CreateFontA(int height, int width, int escapement, int orientation,
                                   int weight, DWORD italic, DWORD underline, DWORD strikeOut,
                                   DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                                   DWORD quality, DWORD pitchAndFamily, LPCSTR face);
// For a font: copies its LOGFONTA (at most size bytes); returns the bytes copied.
OC_EXPORT int WINAPI GetObjectA(HGDIOBJ object, int size, LPVOID buf);
OC_EXPORT BOOL WINAPI DeleteObject(HGDIOBJ object);
}
