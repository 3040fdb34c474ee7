// The record database engine's public interface.
//
// A C-callable, procedural interface: every operation returns an ErrorCode
// (errors.h), 0 on success, and gives results through out-arguments. Nothing
// throws. A client starts an environment (env.h), opens or creates databases in
// it, and works on records, transactions, cursors and blobs through the handles.
// This header gathers the interface; each part has its own header.
#pragma once

#include "engine/errors.h"
#include "engine/env.h"
#include "engine/dbtypes.h"
#include "engine/db.h"
#include "engine/trans.h"
#include "engine/node.h"
#include "engine/keys.h"
#include "engine/dict.h"
#include "engine/record.h"
#include "engine/blob.h"
#include "engine/cursor.h"
