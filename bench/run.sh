#!/usr/bin/env bash
# Benchmarks of the release build. The engine against SQLite on gallery
# workloads, three rounds each unless --rounds says otherwise; --quick runs
# sizes ten times smaller (under a minute); --cpu N keeps both sides on
# processor N (by default the system places them).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh >/dev/null
cmake --preset release >/dev/null
if ! cmake --build --preset release --target bench_engine_vs_sqlite >build/bench_build.log 2>&1; then
    grep -E "error" build/bench_build.log | head -5 >&2
    echo "the benchmark did not build (log: build/bench_build.log)" >&2
    exit 1
fi
build/release/bin/bench_engine_vs_sqlite --rounds 3 "$@"
