#!/usr/bin/env bash
# Builds every fuzz target with clang's libFuzzer (plus ASan/UBSan) and fuzzes
# each for SECONDS (default 60) from its seed corpus; with names after SECONDS,
# only those targets. New inputs go to a working corpus under fuzz/corpus-work/
# (not committed); findings to fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
seconds=${1:-60}
shift || true
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DOC_FUZZ=ON -DOC_SANITIZE=ON >/dev/null
mkdir -p fuzz/findings
status=0
while read -r target corpus; do
  [ -n "$target" ] || continue
  if [ $# -gt 0 ] && [[ " $* " != *" $target "* ]]; then continue; fi
  cmake --build build/fuzz -j2 --target "$target" >/dev/null
  work="fuzz/corpus-work/$target"
  mkdir -p "$work"
  echo "== $target: ${seconds}s" >&2
  "build/fuzz/bin/$target" -max_total_time="$seconds" -artifact_prefix="fuzz/findings/$target-" \
    "$work" "$corpus" || status=1
done < build/fuzz/fuzz_targets.txt
exit $status
