// Global atoms: a table of reference-counted strings, each named by a 16-bit
// value, shared by every module of the process.
//
// Contract: string atoms are 0xC000..0xFFFF and compare ignoring case; "#n"
// (n below 0xC000, not 0) is the integer atom n, which is never stored. Adding an
// existing string raises its count; deleting lowers it and removes the string at 0.
// A failed call returns 0 (GlobalDeleteAtom: the atom) and sets the last error.
#pragma once

#include "platform/types.h"

typedef WORD ATOM;

extern "C" {
OC_EXPORT ATOM WINAPI GlobalAddAtomA(LPCSTR name);
OC_EXPORT ATOM WINAPI GlobalFindAtomA(LPCSTR name);
OC_EXPORT ATOM WINAPI GlobalDeleteAtom(ATOM atom);
OC_EXPORT UINT WINAPI GlobalGetAtomNameA(ATOM atom, LPSTR buf, int size);
}
