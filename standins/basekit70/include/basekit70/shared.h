// Shared-files folder and the user's cancel request, as the base library gives
// them to the suite's components.
//
// - WutlGetSharedFilesPath(BASEKIT_FOLDER_SHARED, buffer, size) fills buffer with
//   the suite's shared-files folder, ending in '\', and returns its length; 0
//   (and an empty buffer) for an unknown folder kind or a buffer too small. The
//   folder comes from the environment variable OC_SHARED_FILES (any separators;
//   the platform's file functions accept '\'); unset or empty, it is the folder
//   holding this library.
// - WshxCheckCancel() is nonzero while a cancel is requested. Without a user
//   interface here the request is made by WshxSetCancel (tests, tools on SIGINT).
#pragma once

#include "platform/types.h"

#define BASEKIT_FOLDER_SHARED 1

extern "C" {
OC_EXPORT UINT WINAPI WutlGetSharedFilesPath(INT folder, LPSTR buffer, UINT size);
OC_EXPORT BOOL WINAPI WshxCheckCancel(void);
OC_EXPORT void WINAPI WshxSetCancel(BOOL requested);
}
