// The toolbar object's maker, for the class table of the server.
#pragma once

#include "server/frame.h"
#include "toolbarcomp/toolbar.h"

// A new toolbar object around the outer unknown (null: not aggregated); its own
// unknown with reference count 0, or null when memory runs out.
IUnknown* ToolbarMake(IUnknown* outer, DestroyCallback onDestroy);
