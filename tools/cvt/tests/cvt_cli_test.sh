#!/usr/bin/env bash
# End-to-end checks of the cvt program with the DIF driver.
# usage: cvt_cli_test.sh CVT FIXTURE_DIR
set -u
cvt=$1
dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0

check() { # name, expected, actual
    if [ "$2" != "$3" ]; then
        echo "FAIL $1"
        echo "  expected: $(printf '%q' "$2")"
        echo "  actual:   $(printf '%q' "$3")"
        fails=$((fails + 1))
    fi
}

check formats "$(printf 'import: 800\nexport: 800')" "$("$cvt" formats difconv)"

check "import csv" "$(printf '"tea, green",2.5\r\ncup\r\n')" "$("$cvt" import difconv 800 "$dir/prices.dif" --csv)"

tokens=$("$cvt" import difconv 800 "$dir/prices.dif" --tokens)
check "import tokens" "$(printf '%s\n' 'text "tea, green"' "end of cell (0xDE '1')" 'token 0x0A sub 0x00' \
    'text "2.5"' "end of cell (0xDE '1')" 'token 0x0A sub 0x00' "end of row (0xDE '4')" \
    'token 0x0C sub 0x00' 'text "cup"' "end of cell (0xDE '1')" 'token 0x0A sub 0x00' \
    "end of row (0xDE '4')" 'token 0x0C sub 0x00')" "$tokens"

# A failed import: the tokens so far, the driver's status, exit 1.
out=$("$cvt" import difconv 800 "$dir/broken.dif" 2>"$work/err")
check "broken exit" 1 "$?"
check "broken status" "error 0x8202" "$(cat "$work/err")"
check "broken tokens" "$(printf 'text "a"\nend of cell (0xDE '"'"'1'"'"')\ntoken 0x0A sub 0x00')" "$out"

# CSV -> DIF -> CSV gives the cells back, the short row padded with 0.
printf 'name,qty\r\npen,12\r\nink\r\n' > "$work/in.csv"
"$cvt" export difconv 800 "$work/out.dif" --from-csv "$work/in.csv"
check "export exit" 0 "$?"
check "export head" "$(printf 'TABLE\r\n0,1\r\n"QL Data"\r\nVECTORS\r\n0,2\r\n""\r\nTUPLES\r\n0,3')" \
    "$(head -c 52 "$work/out.dif")"
check "csv round trip" "$(printf 'name,qty\r\npen,12\r\nink,0\r\n')" \
    "$("$cvt" import difconv 800 "$work/out.dif" --csv)"

# DIF -> DIF through another import.
"$cvt" export difconv 800 "$work/copy.dif" --from difconv 800 "$dir/prices.dif"
check "copy exit" 0 "$?"
check "copy cells" "$("$cvt" import difconv 800 "$dir/prices.dif" --csv | sed 's/^cup\r$/cup,0\r/')" \
    "$("$cvt" import difconv 800 "$work/copy.dif" --csv)"

# A failed source import writes nothing.
"$cvt" export difconv 800 "$work/never.dif" --from difconv 800 "$dir/broken.dif" 2>"$work/err"
check "failed source exit" 1 "$?"
check "failed source status" "error 0x8202" "$(cat "$work/err")"
check "failed source no file" no "$([ -e "$work/never.dif" ] && echo yes || echo no)"

# Usage errors exit 2 and name the problem.
"$cvt" import nosuchdriver 800 "$dir/prices.dif" 2>"$work/err"
check "missing driver exit" 2 "$?"
grep -q "nosuchdriver" "$work/err" || { echo "FAIL missing driver message"; fails=$((fails + 1)); }
"$cvt" import difconv 8x0 "$dir/prices.dif" 2>/dev/null
check "bad format exit" 2 "$?"

help=$("$cvt" --help)
for cmd in "cvt formats difconv" "cvt import difconv 800" "cvt export difconv 800"; do
    case "$help" in *"example: $cmd"*) ;; *) echo "FAIL help lacks example for $cmd"; fails=$((fails + 1)) ;; esac
done

[ "$fails" -eq 0 ] && echo "all cvt checks passed"
exit $((fails > 0))
