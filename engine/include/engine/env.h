// Environments: the engine's top-level object.
//
// env_start makes an environment with its block cache, scratch pool and state
// registry; env_end aborts and closes what the client left open and frees it.
#pragma once

#include <cstdint>

#include "engine/errors.h"

extern "C" {

struct DbEnv;
struct StateRegistry;
typedef DbEnv* DbEnvHandle;

ErrorCode env_start(uint16_t cacheKilobytes, StateRegistry* registry, DbEnvHandle* out);
void env_end(DbEnvHandle* env);

} // extern "C"
