#!/usr/bin/env bash
# Sets up what is missing, builds the release configuration and runs the main
# job: the database tool (arguments are passed on; without any it shows its help).
set -euo pipefail
cd "$(dirname "$0")"
./scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release
if [ $# -eq 0 ]; then set -- --help; fi
exec ./build/release/bin/dbtool "$@"
