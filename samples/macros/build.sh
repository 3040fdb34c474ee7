#!/usr/bin/env bash
# Builds the sample conversion database from its text description.
# usage: build.sh [OUTPUT]   (default: macros.db beside this script)
# The macroconv program is $MACROCONV, else the first one found under build/.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$here/macros.db}
tool=${MACROCONV:-}
if [ -z "$tool" ]; then
  for preset in release debug asan; do
    if [ -x "$here/../../build/$preset/bin/macroconv" ]; then
      tool="$here/../../build/$preset/bin/macroconv"
      break
    fi
  done
fi
if [ -z "$tool" ]; then
  echo "build.sh: no macroconv program; build it or set MACROCONV" >&2
  exit 1
fi
# Built beside the target and moved into place, so a failed build leaves the
# previous database as it was.
rm -f "$out.new"
"$tool" db "$out.new" import "$here/macros.txt"
mv -f "$out.new" "$out"
