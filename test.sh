#!/usr/bin/env bash
# Sets up what is missing, builds the release and the sanitizer configurations,
# and runs every test in both. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/setup.sh
status=0
for preset in release asan; do
  echo "== $preset: configure and build" >&2
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  echo "== $preset: tests" >&2
  ctest --preset "$preset" -j2 --output-on-failure || status=1
done
exit $status
