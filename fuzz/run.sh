#!/usr/bin/env bash
# Builds every fuzz target with clang's libFuzzer (plus ASan/UBSan) and fuzzes
# each for SECONDS (default 60) from its seed corpus. New inputs go to a working
# corpus under fuzz/corpus-work/ (not committed); findings to fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
seconds=${1:-60}
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DOC_FUZZ=ON -DOC_SANITIZE=ON >/dev/null
cmake --build build/fuzz -j2
mkdir -p fuzz/findings
status=0
for seeds in fuzz/*/seeds; do
  name=$(basename "$(dirname "$seeds")")
  for bin in build/fuzz/bin/fuzz_"$name"*; do
    [ -x "$bin" ] || continue
    target=$(basename "$bin")
    work="fuzz/corpus-work/$target"
    mkdir -p "$work"
    echo "== $target: ${seconds}s" >&2
    "$bin" -max_total_time="$seconds" -artifact_prefix="fuzz/findings/$target-" "$work" "$seeds" || status=1
  done
done
exit $status
