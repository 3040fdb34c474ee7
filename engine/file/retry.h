// The common retry rule for reads that may meet a file another process is
// still writing: up to 15 retries, the first at once, each later one after a
// pause of 1000 ms. Pauses go through engine_sleep, so tests run the rule
// without waiting.
#pragma once

#include <cstdint>

#include "core/fileio.h"

constexpr unsigned RETRY_COUNT = 15;
constexpr uint32_t RETRY_PAUSE_MS = 1000;

struct Attempt {
    ErrorCode status;
    bool retry; // the failure may pass: try again while retries are left
};

// Runs attempt() until it succeeds, fails for good, or the retries are used up;
// the result is the last attempt's status.
template <class F> ErrorCode retry_run(F attempt) {
    for (unsigned n = 0;; ++n) {
        Attempt a = attempt();
        if (a.status == 0 || !a.retry || n == RETRY_COUNT) return a.status;
        if (n > 0) engine_sleep(RETRY_PAUSE_MS);
    }
}
