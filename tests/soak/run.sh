#!/usr/bin/env bash
# Crash soak: N times, a writer changes a gallery-shaped database and is
# killed at a random moment; then the verifier settles and checks every
# transaction the writer reported, and `dbtool check` checks the file.
# Usage: tests/soak/run.sh N [BIN_DIR]   (BIN_DIR defaults to build/release/bin)
set -euo pipefail
n=${1:-50}
root=$(cd "$(dirname "$0")/../.." && pwd)
bin=${2:-$root/build/release/bin}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
db=$work/soak.pmd
log=$work/soak.log
"$bin/soak" init "$db" "$log"
for ((i = 1; i <= n; i++)); do
    # Killed after 20-400 ms: long enough to commit a few transactions,
    # short enough to land anywhere inside one.
    status=0
    # (The braces keep the shell's "Killed" notice off the terminal.)
    { timeout -s KILL "0.$(printf '%03d' $((20 + RANDOM % 380)))" \
        "$bin/soak" write "$db" "$log" "$i" 2>"$work/writer.err"; } 2>/dev/null || status=$?
    if [ "$status" -ne 137 ]; then
        echo "round $i: the writer stopped by itself (status $status):" >&2
        cat "$work/writer.err" >&2
        exit 1
    fi
    if ! "$bin/soak" verify "$db" "$log" >"$work/verify.out" 2>&1; then
        echo "round $i: verification failed:" >&2
        cat "$work/verify.out" >&2
        cp "$db" "$log" "$root/build/" 2>/dev/null || true
        exit 1
    fi
    if ! "$bin/dbtool" check "$db" >"$work/check.out" 2>&1; then
        echo "round $i: dbtool check failed:" >&2
        cat "$work/check.out" >&2
        cp "$db" "$log" "$root/build/" 2>/dev/null || true
        exit 1
    fi
done
echo "soak: $n rounds; $(tail -n 1 "$work/verify.out")"
