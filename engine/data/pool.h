// Internal view of the node pools (engine/node.h has the interface).
#pragma once

#include <cstddef>

#include "engine/node.h"

// The largest single allocation: a block, header included, stays within the
// 16-bit sizes its header records.
constexpr size_t POOL_MAX_ALLOC = 65504;

// Number of blocks in the pool's chain.
size_t pool_block_count(const NodePool* pool);
