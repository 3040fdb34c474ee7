#!/usr/bin/env bash
# DIF import benchmark (release build): import of a 1,000,000-cell file against
# a line reader over the same stream services. Argument: runs per measurement.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset release >/dev/null
if ! cmake --build --preset release --target bench_dif difconv >build/bench_dif_build.log 2>&1; then
    grep -E "error" build/bench_dif_build.log | head -5 >&2
    echo "bench_dif did not build (log: build/bench_dif_build.log)" >&2
    exit 1
fi
build/release/bin/bench_dif "${1:-5}"
