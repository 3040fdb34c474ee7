#!/usr/bin/env bash
# Remakes seeds/gallery_records_1k: a gallery-shaped database of 1 KB blocks
# with folders and media records (some long enough to take several elements)
# under a folder index and a size index. DBTOOL: the dbtool to use.
set -euo pipefail
cd "$(dirname "$0")"
dbtool=${DBTOOL:-../../build/release/bin/dbtool}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '%s\r\n' '0 @100@ container LargeBlobContainer' '0 @1@ field FolderRec' '  1 type context' \
  '0 @2@ field ParentFolderId' '  1 type context' '0 @3@ field Name' '  1 type text' \
  '0 @4@ field Attributes' '  1 type number' '0 @10@ field MediaRec' '  1 type context' \
  '0 @12@ field Keywords' '  1 type text' '0 @13@ field Size' '  1 type number' \
  '0 @18@ field TimeStamp' '  1 type tmstamp' '0 @30@ index FolderIx' '  1 type compound' \
  '  1 unique' '  1 field 2' '  1 field 3' '0 @31@ index SizeIx' '  1 field 13' '' >"$work/schema.txt"
printf '\r\n\x1a' >>"$work/schema.txt"
"$dbtool" create "$work/g.db" --block-size 1024 --dict "$work/schema.txt"
words=(tree house cat dog flower sun car)
{
  for f in 1 2 3; do
    printf '0 FolderRec\n  1 ParentFolderId 0\n  1 Name "folder%d"\n  1 Attributes 3\n' "$f"
  done
  for ((i = 0; i < 48; i++)); do
    kw=""
    for ((k = 0; k <= i % 4; k++)); do kw+="${kw:+ }${words[(i * 3 + k) % 7]}"; done
    if ((i % 11 == 5)); then kw+=" $(printf 'x%.0s' {1..300})"; fi
    printf '0 MediaRec\n  1 ParentFolderId %d\n  1 Name "item%04d"\n  1 Attributes 16\n' \
      $((1 + i % 3)) "$i"
    printf '  1 Keywords "%s"\n  1 Size %d\n  1 TimeStamp 2026-12-13 10:00:00.00\n' \
      "$kw" $((1000 + i * 37))
  done
} | "$dbtool" load "$work/g.db" >/dev/null
"$dbtool" check "$work/g.db" >/dev/null
cp "$work/g.db" seeds/gallery_records_1k
