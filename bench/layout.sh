#!/usr/bin/env bash
# The benchmark over eight code layouts. Small loops like (c) move by several
# per cent when the engine's code merely starts at another address (the same
# build linked behind 16 more bytes of other code). This links the release
# benchmark eight times, with 0 to 112 bytes placed before the engine, runs
# each twice and prints every run's engine and SQLite seconds per workload,
# then their means and the engine's range: a figure no single layout decides.
#
#   bench/layout.sh [LETTERS]     workloads to run (default c)
set -euo pipefail
cd "$(dirname "$0")/.."
only=${1:-c}
./scripts/setup.sh >/dev/null
cmake --preset release >/dev/null
cmake --build --preset release --target bench_engine_vs_sqlite >build/bench_build.log 2>&1 || {
    echo "the benchmark did not build (log: build/bench_build.log)" >&2
    exit 1
}
out=$PWD/build/layout
mkdir -p "$out"
# The benchmark's own link line, with a padding object put in before -o.
link=$(ninja -C build/release -t commands bench_engine_vs_sqlite | tail -1)
link=${link#: && }
link=${link% && :}
for pad in 0 16 32 48 64 80 96 112; do
    extra=""
    if [ "$pad" -gt 0 ]; then
        printf 'extern "C" __attribute__((used)) void oc_layout_pad() { asm volatile(".skip %d, 0x90"); }\n' \
            "$pad" >"$out/pad$pad.cpp"
        c++ -O2 -c "$out/pad$pad.cpp" -o "$out/pad$pad.o"
        extra="$out/pad$pad.o"
    fi
    (cd build/release && eval "${link/ -o bin\/bench_engine_vs_sqlite / $extra -o $out/bench$pad }")
done
for pad in 0 16 32 48 64 80 96 112; do
    for run in 1 2; do
        (cd build/release/bin && "$out/bench$pad" --rounds 1 --only "$only") |
            awk -v pad="$pad" '/^\([a-g]\)/ { print pad, substr($1, 2, 1), $(NF-4), $(NF-3) }'
    done
done | awk '
    { e[$2] += $3; s[$2] += $4; n[$2]++
      if (!($2 in lo) || $3 < lo[$2]) lo[$2] = $3
      if (!($2 in hi) || $3 > hi[$2]) hi[$2] = $3
      runs[$2] = runs[$2] sprintf(" %s:%s/%s", $1, $3, $4) }
    END { for (w in n) {
            printf "(%s) padding:engine/SQLite s%s\n", w, runs[w]
            printf "(%s) mean engine %.4f s, SQLite %.4f s, ratio %.3f; engine %.3f-%.3f s\n",
                   w, e[w] / n[w], s[w] / n[w], e[w] / s[w], lo[w], hi[w] } }'
