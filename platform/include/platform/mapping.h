// File mappings: a file's bytes seen directly in memory.
//
// CreateFileMappingA makes a mapping object of an open file handle;
// MapViewOfFile maps a range of it into this process. A view is shared with
// the file: what any process writes to the file (WriteFile, or another
// writable view) is seen in the view at once, without a call, which is what
// makes a view the cheap way to watch a few bytes that other processes change.
//
// Contract, as the components expect it from Windows, with these limits:
// - Views are read-only (FILE_MAP_READ) or writable (FILE_MAP_WRITE, needs a
//   PAGE_READWRITE mapping of a handle with write access). The view offset
//   must be a multiple of the allocation granularity (65536). Bytes of a view
//   beyond the end of the file must not be touched (the process faults).
// - CloseHandle ends the mapping handle; the mapping itself lasts until its
//   last view is unmapped, so a caller may close the handle once it has its
//   view. The file handle may be closed too: the mapping keeps the file open.
// - A PAGE_READWRITE mapping needs a file handle with write access
//   (ERROR_ACCESS_DENIED otherwise).
// - No named mappings and no mappings without a file.
#pragma once

#include "platform/kernel.h"

extern "C" {

#define PAGE_READONLY 0x02
#define PAGE_READWRITE 0x04
#define FILE_MAP_WRITE 0x0002
#define FILE_MAP_READ 0x0004
#ifndef ERROR_INVALID_ADDRESS
#define ERROR_INVALID_ADDRESS 487L
#endif

OC_EXPORT HANDLE WINAPI CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES sa, DWORD protect,
                                           DWORD maxSizeHigh, DWORD maxSizeLow, LPCSTR name);
OC_EXPORT LPVOID WINAPI MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh,
                                      DWORD offsetLow, size_t bytes);
OC_EXPORT BOOL WINAPI UnmapViewOfFile(LPCVOID view);
// Writes the changed pages of a writable view range to the file.
OC_EXPORT BOOL WINAPI FlushViewOfFile(LPCVOID base, size_t bytes);

} // extern "C"
