// Environments: start and end.
#include <cstring>

#include "core/frame.h"
#include "core/heap.h"
#include "core/seams.h"

// Builds and tears down an environment, which holds a cache, a scratch pool, random state and a
// registry, and keeps its databases in a list ordered by use. When a step of the start fails, what
// was built is freed again, the registry only if the environment made it itself. Without an out
// pointer a successful start ends the environment at once, since nobody could end it later.
extern "C" ErrorCode env_start(uint16_t cacheKilobytes, StateRegistry* registry, DbEnvHandle* out) {
    if (out) *out = nullptr;
    auto* env = static_cast<DbEnv*>(mem_alloc_zero(sizeof(DbEnv)));
    if (!env) return ERR_MEMORY;
    env->self = env;
    ErrorCode e = 0;
    if (registry) {
        env->registry = registry;
    } else {
        e = registry_create(REGISTRY_KEEP_SECONDS, &env->registry);
        env->ownsRegistry = e == 0;
    }
    if (!e) e = cache_size_set(env, cacheKilobytes ? cacheKilobytes : ENV_DEFAULT_CACHE_KB);
    if (!e) {
        env->fileLimit = ENV_FILE_LIMIT;
        random_seed(&env->random, 1);
        pool_init(&env->scratch, ENV_SCRATCH_BLOCK);
    }
    if (e) {
        cache_free(env);
        if (env->ownsRegistry) registry_free(&env->registry);
        mem_free(env);
        return e;
    }
    if (out) *out = env;
    else env_end(&env);
    return 0;
}

extern "C" void env_end(DbEnvHandle* handle) {
    if (!handle || !*handle) return;
    DbEnv* env = *handle;
    // Transactions abort while their databases are still open and the cache still exists.
    seam_abort_transactions(env);
    seam_close_databases(env);
    cache_free(env);
    pool_free(&env->scratch);
    if (env->ownsRegistry) registry_free(&env->registry);
    env->self = nullptr;
    mem_free(env);
    *handle = nullptr;
}

void env_touch_database(DbEnv* env, DbHandleRec* db) {
    if (!env || !db || env->newest == db) return;
    // Unlink (when linked) and put at the newest end.
    if (db->newer) db->newer->older = db->older;
    if (db->older) db->older->newer = db->newer;
    // When db was the oldest, its newer neighbour takes that end; for an unlinked db nothing
    // changes here.
    if (env->oldest == db) env->oldest = db->newer;
    db->newer = nullptr;
    db->older = env->newest;
    if (env->newest) env->newest->newer = db;
    env->newest = db;
    if (!env->oldest) env->oldest = db;
}
